// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/I2cBoard.h"

#include <cstdio>
#include <memory>

#include "sim/I2cMemory.h"
#include "sim/Presets.h"

namespace sim {

// This walks the eight controller places and skips those with no PCI function. Each present one
// gets a fresh controller on the platform's clock at i2cClockHz, and the HID device is attached
// only when its controller exists.
void AttachI2cControllers(Platform &platform) {
  for (unsigned index = 0; index < 8; ++index) {
    PciFunction *function = Controller(platform, index);
    if (function == nullptr) continue;
    function->AttachWindow(
        std::make_shared<I2cController>(platform.clock(), I2cControllerSetup{.clockHz = platform.i2cClockHz}));
  }
  if (I2cController *controller = ControllerModel(platform, kHidDeviceController)) {
    controller->bus().Attach(kHidDeviceAddress, std::make_shared<HidI2cDevice>());
  }
}

// This returns null for an index past 7, for a missing function, or when the function's window is
// not an I2cController.
I2cController *ControllerModel(const Platform &platform, unsigned index) {
  if (index >= 8) return nullptr;
  const PciFunction *function =
      platform.pci.Find(kControllerPlaces[index].device, kControllerPlaces[index].function);
  return function == nullptr ? nullptr : dynamic_cast<I2cController *>(function->Window());
}

// This returns null when the controller is missing or when the target at the address is not a HID
// device.
HidI2cDevice *HidDevice(Platform &platform, unsigned index, std::uint8_t address) {
  I2cController *controller = ControllerModel(platform, index);
  return controller == nullptr ? nullptr
                               : dynamic_cast<HidI2cDevice *>(controller->bus().Find(address));
}

// Does nothing when the HID device's controller is absent.
void RemoveHidDevice(Platform &platform) {
  if (I2cController *controller = ControllerModel(platform, kHidDeviceController)) {
    controller->bus().Detach(kHidDeviceAddress);
  }
}

std::vector<std::string> DescribeI2cBuses(const Platform &platform) {
  std::vector<std::string> lines;
  for (unsigned index = 0; index < 8; ++index) {
    I2cController *controller = ControllerModel(platform, index);
    if (controller == nullptr) continue;
    // Its record brought up to date first, which describing the board does
    // not change.
    controller->Sync();
    const auto &symbols = controller->record().Symbols();
    // Buses that carried no traffic are left out of the description.
    if (symbols.empty()) continue;
    char text[96];
    // The time runs from the first symbol's start to the last symbol's end, in microseconds. A
    // record that ends without a STOP is reported as ending at its last byte.
    std::snprintf(text, sizeof text, "I2C bus %u      %.3f us from START to %s: ", index,
                  static_cast<double>(symbols.back().end - symbols.front().begin) / kMicrosecond,
                  symbols.back().kind == I2cSymbolKind::Stop ? "STOP" : "its last byte");
    lines.push_back(text + DescribeBytes(symbols));
  }
  return lines;
}

std::vector<std::string> DescribeI2cTargets(const Platform &platform) {
  std::vector<std::string> lines;
  for (unsigned index = 0; index < 8; ++index) {
    I2cController *controller = ControllerModel(platform, index);
    if (controller == nullptr) continue;
    // Every attached address is listed, whatever kind of target it holds.
    for (const std::uint8_t address : controller->bus().Addresses()) {
      const I2cTarget *target = controller->bus().Find(address);
      char text[96];
      std::snprintf(text, sizeof text, "I2C bus %u      0x%02x ", index, address);
      std::string line = text;
      if (const auto *device = dynamic_cast<const HidI2cDevice *>(target)) {
        std::snprintf(text, sizeof text, "HID device, descriptor register 0x%04x, descriptor",
                      device->descriptorRegister);
        line += text;
        for (const std::uint8_t byte : device->descriptor) {
          std::snprintf(text, sizeof text, " %02x", byte);
          line += text;
        }
        // The stop condition is added only when one is set, and the held clock is named only in
        // HoldClock mode.
        if (device->stopAfterBytes) {
          line += "; stops after " + std::to_string(*device->stopAfterBytes) + " bytes" +
                  (device->stopMode == HidI2cDevice::StopMode::HoldClock ? ", holding SCL low" : "");
        }
      } else if (const auto *memory = dynamic_cast<const I2cMemory *>(target)) {
        line += "serial memory of " + std::to_string(memory->Bytes().size()) + " bytes";
      } else {
        line += "a target of another kind";
      }
      lines.push_back(line);
    }
  }
  return lines;
}

// Each builder below starts from the default board and changes one thing.
void BuildHidDeviceAbsent(Platform &platform) {
  BuildDefaultBoard(platform);
  RemoveHidDevice(platform);
}

void BuildHidDeviceWrongDescriptor(Platform &platform) {
  BuildDefaultBoard(platform);
  // The default board attaches this device, and the code uses the returned pointer without a
  // check.
  HidI2cDevice *device = HidDevice(platform);
  device->descriptor[2] = 0x00;  // bcdVersion 2.00
  device->descriptor[3] = 0x02;
}

void BuildHidDeviceHoldsClock(Platform &platform) {
  BuildDefaultBoard(platform);
  HidI2cDevice *device = HidDevice(platform);
  device->stopAfterBytes = 12;  // the register address and ten descriptor bytes
  device->stopMode = HidI2cDevice::StopMode::HoldClock;
}

void BuildControllerNeverDisables(Platform &platform) {
  BuildDefaultBoard(platform);
  // The controller is changed so that its enable status never clears.
  ControllerModel(platform, kHidDeviceController)->faults.enableStatusNeverCleared = true;
}

void BuildMemoryBesideHidDevice(Platform &platform) {
  BuildDefaultBoard(platform);
  // A serial memory sits at kMemoryAddress on the same bus, beside the HID device.
  ControllerModel(platform, kHidDeviceController)->bus().Attach(kMemoryAddress, std::make_shared<I2cMemory>());
}

void BuildDevicesOnOtherControllers(Platform &platform) {
  BuildDefaultBoard(platform);
  // With the default device gone, HID devices remain only on controllers 4 and 6, at 0x2C and
  // 0x15, with descriptor registers 0x0020 and 0x0001.
  RemoveHidDevice(platform);
  const struct {
    unsigned controller;
    std::uint8_t address;
    std::uint16_t reg;
  } devices[] = {{4, 0x2C, 0x0020}, {6, 0x15, 0x0001}};
  for (const auto &d : devices) {
    auto device = std::make_shared<HidI2cDevice>();
    device->descriptorRegister = d.reg;
    ControllerModel(platform, d.controller)->bus().Attach(d.address, device);
  }
}

}  // namespace sim
