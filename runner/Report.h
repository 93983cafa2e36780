// SPDX-License-Identifier: BSD-2-Clause-Patent
// Turns a run into a few readable lines: what the driver did, phase by phase,
// and how it ended. Everything is read from the platform's trace (and, when
// the target observed them, the driver's stores to memory), so the narrator
// knows the driver only by what it does to the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runner/Target.h"
#include "sim/Platform.h"

namespace runner {

// A stretch of the trace with one purpose: start-up (with the calibration
// window), the settings lookup, preparation of the controller, each probe
// entry of the walk, the restore.
struct Phase {
  std::string title;  // "start-up", "settings", "prepare", "entry 1", "walk", "restore",
                      // "cut" (where a cut trace ends)
  std::size_t first = 0, end = 0;  // trace entries [first, end)
  std::vector<std::string> lines;  // what happened, in a few words each
  std::string failure = {};        // for a probe entry that failed: why, in a few words
  // For a probe entry: the register window it formed from its function's
  // BAR0, through which its accesses from trace entry `windowFrom` on are
  // register accesses, wherever the window lies (over ECAM too).
  std::optional<std::uint64_t> window = {};
  std::size_t windowFrom = 0;
};

std::vector<Phase> Phases(const sim::Platform &platform, const RunResult &result);

// The phases as lines: the title, then what happened.
std::vector<std::string> Narrate(const sim::Platform &platform, const RunResult &result);

// Every access, with the register it reached by name, under a heading per
// phase; line by line to `emit` (a long run makes millions).
void TraceLines(const sim::Platform &platform, const RunResult &result,
                const std::function<void(const std::string &)> &emit);
std::vector<std::string> TraceLines(const sim::Platform &platform, const RunResult &result);

// The outcome: status (with the failing entry's reason), HidDeviceFlag before
// and after, other settings bytes, interrupts, stores outside the stack,
// simulated time and the counter rate, whether the trace was cut, the buses.
std::vector<std::string> Summarise(const sim::Platform &platform, const RunResult &result);

}  // namespace runner
