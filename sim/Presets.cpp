#include "sim/Presets.h"

#include "sim/I2cBoard.h"

namespace sim {

PciFunction *Controller(Platform &platform, unsigned index) {
  const ControllerPlace place = kControllerPlaces[index];
  return platform.pci.Find(place.device, place.function);
}

void BuildDefaultBoard(Platform &platform) {
  PciFunctionSetup hub;
  hub.vendorId = kSimVendorId;
  hub.deviceId = kHubSeries5DeviceId;
  hub.command = 0x0007;
  hub.bar0Low = 0;
  platform.pci.Add(kHubDevice, 0, hub);

  for (unsigned index = 0; index < 8; ++index) {
    PciFunctionSetup controller;
    controller.vendorId = kSimVendorId;
    controller.deviceId = kSeries5ControllerIds[index];
    controller.bar0Low = static_cast<std::uint32_t>(ControllerBar0AtBoot(index)) | 0x4;
    const ControllerPlace place = kControllerPlaces[index];
    platform.pci.Add(place.device, place.function, controller);
  }
  AttachI2cControllers(platform);
}

namespace {

void BuildNoSettings(Platform &platform) {
  BuildDefaultBoard(platform);
  platform.firmware.settingsPublished = false;
}

const std::vector<Preset> presets = {
    {"default", "series-5 hub, controllers mapped by firmware, settings protocol published",
     &BuildDefaultBoard},
    {"no-settings", "the settings protocol is not published", &BuildNoSettings},
    {"device-absent", "no device answers at the HID device's address", &BuildHidDeviceAbsent},
    {"bad-descriptor", "the HID device's descriptor says version 2.00",
     &BuildHidDeviceWrongDescriptor},
    {"bus-held-low", "the HID device holds SCL low after 12 bytes",
     &BuildHidDeviceHoldsClock},
    {"never-disables", "controller 1 never reports itself disabled",
     &BuildControllerNeverDisables},
};

}  // namespace

const std::vector<Preset> &Presets() { return presets; }

const Preset *FindPreset(std::string_view name) {
  for (const Preset &preset : presets) {
    if (name == preset.name) return &preset;
  }
  return nullptr;
}

}  // namespace sim
