// The driver's module state in the host build. A firmware image starts every
// load with fresh data; the host build reaches the same start by putting every
// module variable back to its value at load before each run.
#pragma once

namespace runner {

void ResetHostModuleState();

}  // namespace runner
