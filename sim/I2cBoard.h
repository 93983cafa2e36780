// SPDX-License-Identifier: BSD-2-Clause-Patent
// The I2C side of the simulated board: a controller model behind BAR0 of each
// of the hub's I2C functions, the HID device on controller 1, and the ways a
// test or a preset reaches them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/HidI2cDevice.h"
#include "sim/I2cController.h"
#include "sim/Platform.h"

namespace sim {

constexpr unsigned kHidDeviceController = 1;
constexpr std::uint8_t kHidDeviceAddress = 0x10;

// Gives every I2C controller function on the board a controller model and
// puts the HID device at kHidDeviceAddress on controller kHidDeviceController.
void AttachI2cControllers(Platform &platform);

// Controller `index`'s model, or null when the board has none there. The
// model is reached from a board that is only being described too: bringing
// its record up to the clock changes nothing the board shows.
I2cController *ControllerModel(const Platform &platform, unsigned index);
// The HID device at `address` on controller `index`, or null.
HidI2cDevice *HidDevice(Platform &platform, unsigned index = kHidDeviceController,
                        std::uint8_t address = kHidDeviceAddress);
// Takes the HID device off its bus: its address is no longer acknowledged.
void RemoveHidDevice(Platform &platform);

// One line per controller whose bus carried anything: the bytes and the time
// from the first START to the last STOP.
std::vector<std::string> DescribeI2cBuses(const Platform &platform);
// One line per target on the board's buses, by controller and address: a HID
// device with its descriptor register and the descriptor it holds, which is
// what any driver of the controller must read from it, whatever a probe table
// asks.
std::vector<std::string> DescribeI2cTargets(const Platform &platform);

// Board variations for the presets.
void BuildHidDeviceAbsent(Platform &platform);
void BuildHidDeviceWrongDescriptor(Platform &platform);
void BuildHidDeviceHoldsClock(Platform &platform);
void BuildControllerNeverDisables(Platform &platform);
// A 256-byte serial memory at kMemoryAddress beside the HID device, for
// transfers longer than the probe's.
constexpr std::uint8_t kMemoryAddress = 0x50;
void BuildMemoryBesideHidDevice(Platform &platform);
// No device on controller 1; a HID device at 0x2C (register 0x0020) on
// controller 4 and at 0x15 on controller 6, as a three-entry table expects.
void BuildDevicesOnOtherControllers(Platform &platform);

}  // namespace sim
