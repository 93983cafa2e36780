// SPDX-License-Identifier: BSD-2-Clause-Patent
// The host build's platform values: the driver reads them as constants of the
// image, the host build defines them writable, so that a run patches them as
// a firmware build patches the image.
#pragma once

#include "sim/PlatformValues.h"

namespace runner {

// The values the host build was built with.
const sim::PlatformValues &HostBuiltPlatformValues();
// Sets the driver's values to `values`.
void SetHostPlatformValues(const sim::PlatformValues &values);

}  // namespace runner
