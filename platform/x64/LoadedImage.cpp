// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image's own extent, as the linker laid it out and the loader placed it:
// the linker names the image's first byte, and a byte of its own ends the
// image's data (the linker sorts grouped sections by name, and the probe
// table's, .data$z, comes before this one's). The base is an address relative
// to the code, so it follows the image wherever it was loaded.
#include "LoadedImage.h"

extern "C" const UINT8 __ImageBase;
extern "C" {
__attribute__((section(".data$zz"), used)) UINT8 LoadedImageDataEnd;
}
// The image's size in memory up to the end of its data: the RVA just past the
// end marker, which the linker writes as a constant of the link.
extern "C" const UINT32 LoadedImageBytes;
__asm__(".section .rdata,\"dr\"\n"
        ".p2align 2\n"
        ".globl LoadedImageBytes\n"
        "LoadedImageBytes:\n"
        ".rva LoadedImageDataEnd + 1\n"
        ".text\n");

UINT64 LoadedImageBase() { return reinterpret_cast<UINT64>(&__ImageBase); }
UINT64 LoadedImageEnd() { return reinterpret_cast<UINT64>(&__ImageBase) + LoadedImageBytes; }
