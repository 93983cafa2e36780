// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "PlatformWindows.h"

#include "LoadedImage.h"

BOOLEAN WindowClearOfPlatform(UINT64 RegisterBase) {
  // Each region is aligned to at least a page (PlatformValuesUsable, and the
  // loader's section alignment), so a page-aligned window overlaps one
  // exactly when its base lies inside it. Without mirrors the area's test
  // covers the first 64 KiB, which is RAM below any window.
  const UINT64 Image = LoadedImageBase();
  return RegisterBase - EcamBase >= EcamSize && RegisterBase - MirrorAreaBase >= MirrorAreaBytes &&
         RegisterBase - Image >= LoadedImageEnd() - Image;
}

BOOLEAN PmTimerPortUsable() { return PmTimerPort % sizeof(UINT32) == 0; }

// Out of line: what it proves of the values would otherwise be taken into
// the code that uses them, which the compiler then writes longer.
__attribute__((noinline)) BOOLEAN PlatformValuesUsable() {
  const UINT64 Ecam = EcamBase;
  // ECAM: 1 MiB-aligned, not 0, and bus 0 below the address limit; at least
  // bus 0 decodes. Counted in MiB, the base less one lies below the limit's
  // MiB less one exactly when it is not 0 and bus 0 ends by the limit.
  const UINT64 Bus0 = Ecam >> 20;
  return (Ecam & (EcamBusBytes - 1)) == 0 && Bus0 - 1 < (PlatformAddressLimit >> 20) - 1 &&
         EcamSize >= EcamBusBytes && PmTimerPortUsable();
}
