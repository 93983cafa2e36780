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

// The outcome: status, HidDeviceFlag before and after, other settings bytes,
// simulated time.
std::vector<std::string> Summarise(const sim::Platform &platform, const RunResult &result);

}  // namespace runner
