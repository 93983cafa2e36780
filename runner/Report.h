// Turns a run into a few readable lines: what the driver did, in order, and
// how it ended.
#pragma once

#include <string>
#include <vector>

#include "runner/Target.h"
#include "sim/Platform.h"

namespace runner {

// One line per step the driver took, derived from the platform's trace.
std::vector<std::string> Narrate(const sim::Platform &platform);

// The calibration window that opens a run, in one line: PM-timer readings,
// ticks waited, simulated time with interrupts masked, or that it was
// skipped. `*end` is set to the index of the first entry after it.
std::string DescribeCalibration(const std::vector<sim::Access> &entries, std::size_t *end);

// The outcome: status, HidDeviceFlag before and after, other settings bytes,
// simulated time.
std::vector<std::string> Summarise(const sim::Platform &platform, const RunResult &result);

}  // namespace runner
