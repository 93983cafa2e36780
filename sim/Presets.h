// SPDX-License-Identifier: BSD-2-Clause-Patent
// Named platforms: the default board and its variations, for the command-line
// tool and for tests that start from a known board.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "sim/MirrorArea.h"
#include "sim/Platform.h"

namespace sim {

// Where the hub's I2C controllers sit on bus 0, by controller index.
struct ControllerPlace {
  std::uint8_t device;
  std::uint8_t function;
};
constexpr ControllerPlace kControllerPlaces[8] = {
    {21, 0}, {21, 1}, {21, 2}, {21, 3}, {25, 0}, {25, 1}, {16, 0}, {16, 1},
};
constexpr std::uint8_t kHubDevice = 31;
constexpr std::uint16_t kSimVendorId = 0x1E5A;  // the model's own vendor ID

// A hub series: the hub's Device ID and its controllers' Device IDs.
struct HubModel {
  std::uint16_t hubDeviceId;
  std::uint16_t controllerIds[8];
};
constexpr HubModel kSeries5Hub = {0x5181, {0x51E8, 0x51E9, 0x51EA, 0x51EB, 0x51C5, 0x51C6, 0x51D8, 0x51D9}};
constexpr HubModel kSeries4Hub = {0x7A84, {0x43E8, 0x43E9, 0x43EA, 0x43EB, 0x43AD, 0x43AE, 0x43D8, 0x43D9}};
// A hub of no known series; its controllers carry the IDs the driver expects
// of such a hub.
constexpr HubModel kUnknownHub = {0x3482, {0xA0E8, 0xA0E9, 0xA0EA, 0xA0EB, 0xA0C5, 0xA0C6, 0xA0D8, 0xA0D9}};

// BAR0 as the platform firmware left it, before the driver moves it.
constexpr std::uint64_t ControllerBar0AtBoot(unsigned index) {
  return 0xFE700000ULL + 0x2000ULL * index;
}

PciFunction *Controller(Platform &platform, unsigned index);
MirrorArea &Mirrors(Platform &platform);
// Gives the hub and its eight controllers the Device IDs of `hub`.
void SetHub(Platform &platform, const HubModel &hub);

// An entry of the driver's probe table as an integrator may patch it into the
// binary: its slot, controller index and target address, with descriptor
// register 0x0001 (see Platform::probeTablePatch).
struct PatchedEntry {
  std::size_t slot;
  std::uint8_t controllerIndex;
  std::uint8_t targetAddress;
};
void PatchProbeTable(Platform &platform, const std::vector<PatchedEntry> &entries);
// Every slot of the table, however many the build gave it, holds `entry` (its
// slot is ignored).
void FillProbeTable(Platform &platform, const PatchedEntry &entry);

// The board every preset starts from: a series-5 hub and its eight I2C
// controllers, powered and mapped by the platform firmware, a running PM
// timer, and firmware that publishes the settings protocol and hands over a
// HOB list without the calibration marker; a processor with 39 physical
// address bits and 2 GiB of RAM (see Platform); QEMU's debug console and a
// UART, where the debug flavour may report (sim/ReportPorts.h).
void BuildDefaultBoard(Platform &platform);

struct Preset {
  const char *name;
  const char *description;
  void (*build)(Platform &platform);
};

const std::vector<Preset> &Presets();
const Preset *FindPreset(std::string_view name);

}  // namespace sim
