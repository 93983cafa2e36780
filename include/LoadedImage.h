// SPDX-License-Identifier: BSD-2-Clause-Patent
// Where the firmware loaded this image: from its first byte (the headers) to
// the end of its last section, in memory as the firmware placed it. No
// register window may lie there: a store through it would change the driver's
// own code or data. The image takes both from the linker; a host build from
// the simulated platform.
#pragma once

#include "BaseTypes.h"

UINT64 LoadedImageBase();
UINT64 LoadedImageEnd();
