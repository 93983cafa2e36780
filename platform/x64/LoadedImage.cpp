// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image's own extent, as the linker laid it out and the loader placed it:
// the linker names the image's first byte, and a byte of its own ends the
// image's data (the linker sorts grouped sections by name, and the probe
// table's, .data$z, comes before it). Relative addresses, so they follow the
// image wherever it was loaded.
#include "LoadedImage.h"

extern "C" const UINT8 __ImageBase;
__attribute__((section(".data$zz"))) UINT8 LoadedImageDataEnd;

UINT64 LoadedImageBase() { return reinterpret_cast<UINT64>(&__ImageBase); }
UINT64 LoadedImageEnd() { return reinterpret_cast<UINT64>(&LoadedImageDataEnd + 1); }
