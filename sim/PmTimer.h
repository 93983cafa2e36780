// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ACPI PM timer's counter register PM_TMR on its I/O port, counting at
// 3.579545 MHz against the simulated clock.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/Clock.h"

namespace sim {

class Platform;

constexpr std::uint64_t kPmTimerHz = 3'579'545;

struct PmTimerSetup {
  std::uint32_t valueAtZero = 0;  // the count at simulated time 0
  // From this time on the count no longer moves; 0 freezes it from the start.
  std::optional<Picoseconds> stopsAt;
  // A 32-bit timer counts through all 32 bits; a 24-bit one wraps at 2^24 and
  // reads `upperBits` in bits 24 to 31.
  bool thirtyTwoBit = false;
  std::uint32_t upperBits = 0;
  // Faults of a broken timer: a wrong counting rate (0 never moves), a count
  // that runs down, and bits that read inverted on every other reading (a
  // floating line), so that readings change while the count does not.
  std::uint64_t hz = kPmTimerHz;
  bool countsDown = false;
  std::uint32_t flickerMask = 0;
};

// Puts a PM timer at the board's port (PlatformValues::pmTimerPort),
// replacing the one there.
void AttachPmTimer(Platform &platform, const PmTimerSetup &setup = {});
// No timer at the port: reads return all ones, as on a platform whose timer
// lives elsewhere.
void RemovePmTimer(Platform &platform);

// Ticks of the timer between two readings, modulo the 24 bits the driver uses.
constexpr std::uint32_t PmTicksBetween(std::uint32_t first, std::uint32_t later) {
  return (later - first) & 0xFFFFFF;
}

}  // namespace sim
