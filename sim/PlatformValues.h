// SPDX-License-Identifier: BSD-2-Clause-Patent
// A board's platform values: where its firmware placed ECAM, the PM timer and
// the configuration-space mirrors, the MMIO free for the prepared
// controller's window, and the bus counts that suit its controllers' clock.
// The driver image carries them as patchable values (include/PlatformValues.h)
// under these names; a simulated board is built at the values of the image
// it runs, as a firmware build patches an image for its board.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct PlatformValues {
  std::uint64_t ecamBase = 0xC0000000;
  std::uint32_t ecamSize = 0x10000000;  // 256 buses
  std::uint16_t pmTimerPort = 0x1808;
  std::uint32_t mirrorAreaBase = 0xFE020000;  // 0: the board has no mirrors
  std::uint32_t probeBarAddress = 0xFE600000;
  std::uint16_t fsSclHighCount = 0x6E;
  std::uint16_t fsSclLowCount = 0xCF;
  std::uint32_t sdaHold = 0x002C002C;

  bool operator==(const PlatformValues &) const = default;
};

// Each value's name in the image's linker map (and, after "Pcd", its PCD's)
// and its size in bytes, in the order of the release's package declaration.
struct PlatformValueName {
  const char *name;
  unsigned bytes;
};
const std::vector<PlatformValueName> &PlatformValueNames();
// The entry of PlatformValueNames for the given name, or null for a name that
// is none.
const PlatformValueName *FindPlatformValue(std::string_view name);

// The value of the given name, or nothing for a name that is none.
std::optional<std::uint64_t> GetPlatformValue(const PlatformValues &values, std::string_view name);
// Sets the value of the given name, truncated to its size; false for a name
// that is none.
bool SetPlatformValue(PlatformValues &values, std::string_view name, std::uint64_t value);

// Values an integrator patched into the image, by name: applied by every
// target when it loads the driver, over the values the image was built with.
using PlatformValuesPatch = std::map<std::string, std::uint64_t>;
PlatformValues Patched(PlatformValues values, const PlatformValuesPatch &patch);

// The mirror area, 8 KiB a controller: each controller's mirror is the upper
// page of its slot.
constexpr std::uint64_t kMirrorAreaSize = 0x10000;
constexpr std::uint64_t kMirrorSlotSize = 0x2000;
constexpr std::uint64_t MirrorAddress(std::uint64_t areaBase, unsigned index) {
  return areaBase + kMirrorSlotSize * index + 0x1000;
}

// Where bus 0's device:function has its configuration space in the ECAM the
// values place. (Named apart from the driver's EcamAddress, which says the
// same from the image's side.)
constexpr std::uint64_t FunctionEcamBase(const PlatformValues &values, unsigned device,
                                         unsigned function) {
  return values.ecamBase + (std::uint64_t{device} << 15) + (std::uint64_t{function} << 12);
}

// Whether `address` is in ECAM as the values place it: the board decodes it
// from its base upward, so an ECAM that runs past 2^64 takes nothing below it.
constexpr bool InEcam(const PlatformValues &values, std::uint64_t address) {
  return address >= values.ecamBase && address - values.ecamBase < values.ecamSize;
}

// Whether `address` is in the mirror area; a board whose values put it at 0
// has none.
constexpr bool InMirrorArea(const PlatformValues &values, std::uint64_t address) {
  return values.mirrorAreaBase != 0 && address - values.mirrorAreaBase < kMirrorAreaSize;
}

}  // namespace sim
