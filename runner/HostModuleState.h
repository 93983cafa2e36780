// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's module state in the host build. A firmware image starts every
// load with fresh data; the host build reaches the same start by putting every
// module variable back to its value at load before each run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "probe/ProbeTable.h"

namespace runner {

// With the probe table patched as `everySlot` and `probeTablePatch` say (see
// sim::Platform::probeTableEverySlot and probeTablePatch).
void ResetHostModuleState(const std::map<std::size_t, std::uint8_t> &probeTablePatch = {},
                          const std::vector<std::uint8_t> &everySlot = {});

// The probe table as the build defined it, up to and including the terminator.
const std::vector<ProbeEntry> &ProbeTableAtLoad();
// The probe table now: its slots up to and including the terminator, or all
// of them.
std::vector<ProbeEntry> ProbeTableNow();

}  // namespace runner
