// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "board/BoardCase.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "sim/FaultMatrix.h"
#include "sim/MirrorArea.h"
#include "sim/Platform.h"
#include "sim/Presets.h"

namespace board {

namespace {

// A PCI Express function's configuration space in the ECAM window.
constexpr std::uint64_t kFunctionConfigSize = 0x1000;

}  // namespace

std::optional<FunctionPlace> ParsePlace(const std::string &text) {
  const std::size_t dot = text.find('.');
  // There must be a dot with a device before it and exactly one character after it: "15.1" is
  // taken, "15.10" and ".1" are not.
  if (dot == std::string::npos || dot == 0 || dot + 2 != text.size()) return std::nullopt;
  char *end = nullptr;
  const unsigned long device = std::strtoul(text.substr(0, dot).c_str(), &end, 16);
  // The device is read in hex, must use the whole text before the dot, and must fit in five bits:
  // "1f.7" gives device 31, function 7, and "20.0" is refused.
  if (*end != '\0' || device > 0x1F) return std::nullopt;
  const char function = text[dot + 1];
  if (function < '0' || function > '7') return std::nullopt;
  return FunctionPlace{static_cast<std::uint8_t>(device), static_cast<std::uint8_t>(function - '0')};
}

std::optional<PciIds> ParseIds(const std::string &text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto half = [](const std::string &digits) -> std::optional<std::uint16_t> {
    if (digits.empty() || digits.size() > 4) return std::nullopt;
    char *end = nullptr;
    const unsigned long value = std::strtoul(digits.c_str(), &end, 16);
    // Checking the first character refuses a leading space or sign that strtoul would skip; at
    // most four digits keeps the value within 16 bits.
    if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(digits[0]))) return std::nullopt;
    return static_cast<std::uint16_t>(value);
  };
  const auto vendor = half(text.substr(0, colon)), device = half(text.substr(colon + 1));
  if (!vendor || !device) return std::nullopt;
  return PciIds{*vendor, *device};
}

std::optional<std::uint64_t> ParseClockHz(const std::string &text) {
  // At most 12 decimal digits keeps stoull far from overflow; 0 is refused since the case uses 0
  // to mean its own clock.
  if (text.empty() || text.size() > 12 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  const std::uint64_t hz = std::stoull(text);
  if (hz == 0) return std::nullopt;
  return hz;
}

std::string PlaceName(FunctionPlace place) {
  char text[16];
  // Device 0x15, function 1 gives "00:15.1".
  std::snprintf(text, sizeof text, "00:%02x.%u", place.device, place.function);
  return text;
}

std::optional<unsigned> ControllerAt(FunctionPlace place) {
  // The controller's index is its position among the eight places in sim::kControllerPlaces.
  for (unsigned index = 0; index < 8; ++index) {
    if (sim::kControllerPlaces[index].device == place.device &&
        sim::kControllerPlaces[index].function == place.function) {
      return index;
    }
  }
  return std::nullopt;
}

std::uint64_t EcamAddress(FunctionPlace place, std::uint32_t offset, const sim::PlatformValues &values) {
  return sim::FunctionEcamBase(values, place.device, place.function) + offset;
}

bool IsConfiguration(const sim::Access &access, const sim::PlatformValues &values) {
  const bool memory = access.op == sim::Op::Read || access.op == sim::Op::Write;
  return memory && sim::InEcam(values, access.address);
}

bool ReachesServedFunction(const sim::Access &access, const std::vector<FunctionPlace> &served,
                           const sim::PlatformValues &values) {
  if (access.op != sim::Op::Read && access.op != sim::Op::Write) return false;
  if (IsConfiguration(access, values)) {
    return std::any_of(served.begin(), served.end(), [&](FunctionPlace place) {
      // The unsigned subtraction wraps an address below the function's base to a large value, so
      // one comparison checks both ends of its 4 KiB space.
      return access.address - EcamAddress(place, 0, values) < kFunctionConfigSize;
    });
  }
  // Memory outside ECAM counts unless it falls in the mirror area.
  return !sim::InMirrorArea(values, access.address);
}

std::unique_ptr<sim::Platform> BuildCase(const BoardCase &boardCase, sim::Picoseconds now) {
  const sim::Preset *preset = sim::FindPreset(boardCase.preset);
  if (preset == nullptr) {
    throw std::invalid_argument("no preset \"" + boardCase.preset + "\" (see --list)");
  }
  const sim::NamedFault *fault = nullptr;
  for (const sim::NamedFault &candidate : sim::FaultMatrix()) {
    // The loop does not stop at a match, so if two faults shared a name the last would be used.
    if (boardCase.fault == candidate.name) fault = &candidate;
  }
  if (!boardCase.fault.empty() && fault == nullptr) {
    throw std::invalid_argument("no fault \"" + boardCase.fault + "\" (see --list)");
  }
  auto platform = std::make_unique<sim::Platform>(boardCase.values);
  // The models take the clock's present as their start.
  platform->clock().Advance(now);
  // The clock override is set before the preset and the fault are applied.
  if (boardCase.i2cClockHz != 0) platform->i2cClockHz = boardCase.i2cClockHz;
  preset->build(*platform);
  if (fault != nullptr) fault->apply(*platform);
  if (boardCase.presentedIds) {
    for (unsigned index = 0; index < 8; ++index) {
      if (sim::PciFunction *function = sim::Controller(*platform, index)) {
        // Every controller the platform has gets the presented IDs, served or not, written raw at
        // offsets 0 and 2, two bytes each.
        function->SetRaw(0x00, 2, boardCase.presentedIds->vendor);
        function->SetRaw(0x02, 2, boardCase.presentedIds->device);
      }
    }
  }
  return platform;
}

}  // namespace board
