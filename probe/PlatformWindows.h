// SPDX-License-Identifier: BSD-2-Clause-Patent
// Where a register window may not lie, and whether the platform's values
// (PlatformValues.h) describe a platform the driver can work on.
#pragma once

#include "PlatformValues.h"

// Whether a 4 KiB register window at `RegisterBase` (4 KiB-aligned) lies
// clear of the platform's configuration space, as ECAM decodes it and as the
// mirror area shows it, and of this image's own pages: a store there would
// change a function's configuration, or the driver itself, not a controller's
// registers. The driver cannot tell a window over RAM from one over MMIO; it
// can tell these, which it knows.
BOOLEAN WindowClearOfPlatform(UINT64 RegisterBase);

// The platform's values as patched into the image, before the driver touches
// anything through them: ECAM aligned to 1 MiB, not at 0, decoding at least
// bus 0, below PlatformAddressLimit; the PM timer's port dword-aligned. The
// mirrors are only read, and a mirror that does not show the expected Device
// ID sends the driver to ECAM. The probe window needs no
// check here: the walk takes the prepared controller's window only where a
// window may lie. The bus counts need none: the controller takes any 16-bit
// count, and raises one below its least to that least.
BOOLEAN PlatformValuesUsable();

// The PM timer's port alone, which the calibration window reads before the
// probe checks the rest.
BOOLEAN PmTimerPortUsable();
