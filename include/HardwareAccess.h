// SPDX-License-Identifier: BSD-2-Clause-Patent
// The hardware-access seam. Driver code reaches devices and the processor only
// through these functions. The image links the real ones (platform/x64); host
// builds link ones that forward to the simulated platform and record each call.
//
// Each memory-mapped access is one load or store of exactly the named width,
// made when called: never merged, split, widened, repeated or left out, because
// device registers may change state when read or written.
#pragma once

#include "BaseTypes.h"

UINT8 MmioRead8(UINT64 Address);
UINT16 MmioRead16(UINT64 Address);
UINT32 MmioRead32(UINT64 Address);
VOID MmioWrite8(UINT64 Address, UINT8 Value);
VOID MmioWrite16(UINT64 Address, UINT16 Value);
VOID MmioWrite32(UINT64 Address, UINT32 Value);

UINT32 IoRead32(UINT16 Port);
// 8-bit port accesses: the debug flavour's report port (a debug console or a
// UART). The release image makes none, and does not contain them.
UINT8 IoRead8(UINT16 Port);
VOID IoWrite8(UINT16 Port, UINT8 Value);

// RDTSC: high half from EDX, low half from EAX.
UINT64 ReadTsc();

VOID CpuPause();

// CPUID: what EAX holds for `Leaf`, a leaf without subleaves (ECX is not set).
UINT32 CpuidEax(UINT32 Leaf);
// Leaf 0x80000008 gives the physical-address width (MAXPHYADDR) in EAX bits
// 7:0, but only on a processor whose extended leaves reach it, as leaf
// 0x80000000 says: a hypervisor may cap them, and a leaf past the maximum
// answers something else (on some processors, the highest basic leaf's
// data). Without it, the width is the architectural minimum.
constexpr UINT32 CPUID_MAX_EXTENDED_LEAF = 0x80000000;
constexpr UINT32 CPUID_ADDRESS_SIZES = 0x80000008;
constexpr UINT8 MinimumPhysicalAddressBits = 36;
constexpr UINT8 MaximumPhysicalAddressBits = 52;
// Boot-time memory is mapped one to one with 4-level paging, where an address
// from bit 47 up is non-canonical: any access to it raises #GP.
constexpr UINT8 CanonicalAddressBits = 47;

constexpr UINT64 EFLAGS_IF = 1ULL << 9;
UINT64 ReadEflags();
VOID DisableInterrupts();
VOID EnableInterrupts();
