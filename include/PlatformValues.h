// SPDX-License-Identifier: BSD-2-Clause-Patent
// What a board of the hub's family chooses and the driver must know: where its
// firmware placed PCI Express configuration space (ECAM), the ACPI PM timer and
// the configuration-space mirrors, which MMIO range is free for the prepared
// controller's window, and the bus timing that suits the controllers' clock.
// The hub fixes the rest (controller numbering, Device IDs, register layouts),
// and that stays in code.
//
// Each value is a patchable value of the image: a constant of its own in
// read-only data, named so in the linker map, which the build gives its
// default and a platform's firmware build may patch into the binary at its
// offset (the module description's [PatchPcd] section). The code reads each
// from memory, never as a folded constant, and so takes a patched image as it
// was patched. Read-only data lies ahead of the probe table, which ends the
// image's data, so a patched table longer than its slots cannot reach them.
//
// A patched binary is an input like the table: the image checks ECAM and the
// port before it uses them (PlatformValuesUsable) and refuses a platform they
// do not fit; the walk keeps every register window clear of ECAM, the mirror
// area, the image and the probe window (WindowClearOfPlatform).
#pragma once

#include "BaseTypes.h"

// ECAM: bus 0's configuration space begins at EcamBase, and EcamSize bytes
// decode (1 MiB a bus, up to 256 buses): a register window there would be
// configuration space.
extern "C" const UINT64 EcamBase;
extern "C" const UINT32 EcamSize;

// The I/O port of the ACPI PM timer's counter, PM_TMR: the ACPI I/O block's
// base + 8. A 32-bit register, so dword-aligned.
extern "C" const UINT16 PmTimerPort;

// The 64 KiB area of the configuration-space mirrors, or 0 where the platform
// has none: the driver then reaches every controller through ECAM.
extern "C" const UINT32 MirrorAreaBase;

// BAR0 of the prepared controller while the table is walked: 4 KiB of MMIO
// space that nothing else decodes meanwhile.
extern "C" const UINT32 ProbeBarAddress;

// Fast-mode SCL high and low counts and SDA hold time, in controller clocks:
// the controllers' input clock decides what rate they give.
extern "C" const UINT16 FsSclHighCount;
extern "C" const UINT16 FsSclLowCount;
extern "C" const UINT32 SdaHold;

// Every address the driver uses lies below this, the least physical-address
// width of any x86-64 processor: canonical, and reached by every processor's
// one-to-one map, whatever CPUID says.
constexpr UINT64 PlatformAddressLimit = 1ULL << 36;
// The driver forms addresses of bus 0 alone: the first MiB of ECAM.
constexpr UINT32 EcamBusBytes = 1u << 20;
constexpr UINT32 MirrorAreaBytes = 0x10000;
constexpr UINT32 NoMirrors = 0;
constexpr UINT32 RegisterWindowBytes = 0x1000;
