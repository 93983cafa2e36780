// SPDX-License-Identifier: BSD-2-Clause-Patent
// A case of the simulator (a preset, and a fault of the fault matrix on it)
// as the board carries it: the same platform, built by the simulator's own
// presets and faults, of which the board serves the I2C controller functions
// and nothing else. Whatever else a case changes (the hub's Device ID, the
// mirrors, the PM timer, the firmware side, the processor) the board's QEMU
// and firmware decide, so such a case is refused, with the reason, rather
// than run as something it is not.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/Clock.h"
#include "sim/Platform.h"
#include "sim/Trace.h"

namespace board {

// A function's identification, as configuration offsets 0 and 2 hold it.
struct PciIds {
  std::uint16_t vendor;
  std::uint16_t device;

  bool operator==(const PciIds &) const = default;
};

struct BoardCase {
  std::string preset = "default";
  std::string fault;  // a fault of the matrix, applied on the preset's board; empty: none
  // The IDs every I2C controller function presents instead of the case's own:
  // for another driver of the controller, which binds by ID (the kernel's).
  // The probe, which checks the Vendor ID, then finds no function there.
  std::optional<PciIds> presentedIds = std::nullopt;
  // Where the board's firmware placed ECAM, the PM timer and the mirrors: the
  // values of the driver image it runs, as its firmware build patched them.
  sim::PlatformValues values = {};
  // The I2C controllers' input clock in Hz, for a board whose bus counts are
  // set for another clock than the simulated board's; 0: the case's own.
  std::uint64_t i2cClockHz = 0;
};

// "133000000": a clock in Hz, decimal digits, above 0; or nothing.
std::optional<std::uint64_t> ParseClockHz(const std::string &text);

// A function on bus 0, as QEMU's addr=DEVICE.FUNCTION names it.
struct FunctionPlace {
  std::uint8_t device;
  std::uint8_t function;

  bool operator==(const FunctionPlace &) const = default;
};

// "15.1" (QEMU's notation: the device in hex) or nothing.
std::optional<FunctionPlace> ParsePlace(const std::string &text);
// "8086:a0e9" (hex, as lspci and the kernel's aliases write IDs) or nothing.
std::optional<PciIds> ParseIds(const std::string &text);
// "00:15.1".
std::string PlaceName(FunctionPlace place);
// The I2C controller index at `place`, or nothing.
std::optional<unsigned> ControllerAt(FunctionPlace place);
// Where the function's configuration space lies in the ECAM window, as the
// simulator's traces give configuration accesses.
std::uint64_t EcamAddress(FunctionPlace place, std::uint32_t offset, const sim::PlatformValues &values);

// Whether `access` is a configuration access (the board logs each at its
// ECAM address, however the guest made it).
bool IsConfiguration(const sim::Access &access, const sim::PlatformValues &values);
// Whether an access of the image runner's trace reaches one of the functions
// `served` on the board: their configuration spaces, or any memory outside
// ECAM and the configuration mirrors, where a driver finds only the
// controllers' register windows. The board serves nothing else.
bool ReachesServedFunction(const sim::Access &access, const std::vector<FunctionPlace> &served,
                           const sim::PlatformValues &values);

// The case's platform with its clock at `now`. Throws std::invalid_argument
// for a name the simulator does not know.
std::unique_ptr<sim::Platform> BuildCase(const BoardCase &boardCase, sim::Picoseconds now = 0);

// Why the board cannot carry the case with `served` served through the
// proxy, one reason a line; empty when it can.
std::vector<std::string> WhyNotCarried(const BoardCase &boardCase,
                                       const std::vector<FunctionPlace> &served);

}  // namespace board
