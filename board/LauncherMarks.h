// SPDX-License-Identifier: BSD-2-Clause-Patent
// On firmware that enumerates the bus before the driver runs (the stock
// firmware's boot manager starts the launcher, tests/firmware/ProbeLauncher.cpp,
// which starts the driver itself), neither the driver's first access nor an
// enumerator's first read tells where the driver's part of the server's log
// begins and ends: the enumerator came first, and the launcher makes the
// driver's own first reads just before it starts it. So the launcher marks
// both moments on every controller function with a configuration read that
// neither the driver nor the firmware makes: one byte of the two at the top
// of the header's device-specific area. Reading configuration space changes
// nothing, so a mark leaves the function as it was.
#pragma once

#include <cstdint>

#include "sim/Trace.h"

namespace board {

// Where ProbeLauncher.cpp reads its marks; the two must agree.
constexpr std::uint16_t kDriverStartMark = 0xFE;
constexpr std::uint16_t kDriverEndMark = 0xFF;

enum class LauncherMark : std::uint8_t { None, DriverStart, DriverEnd };

// What `access`, a configuration access at its ECAM address, marks.
inline LauncherMark MarkOf(const sim::Access &access) {
  if (access.op != sim::Op::Read || access.width != 1) return LauncherMark::None;
  switch (access.address & 0xFFF) {
    case kDriverStartMark:
      return LauncherMark::DriverStart;
    case kDriverEndMark:
      return LauncherMark::DriverEnd;
    default:
      return LauncherMark::None;
  }
}

}  // namespace board
