// The driver's module state in the host build. A firmware image starts every
// load with fresh data; the host build reaches the same start by putting every
// module variable back to its value at load before each run.
#pragma once

#include <vector>

#include "probe/ProbeTable.h"

namespace runner {

void ResetHostModuleState();

// The probe table as the build defined it, up to and including the terminator.
const std::vector<ProbeEntry> &ProbeTableAtLoad();

}  // namespace runner
