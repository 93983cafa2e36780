// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fixed-width types of the UEFI style. The image is freestanding and has no C
// library headers, so these are spelled out and pinned here.
#pragma once

typedef unsigned char UINT8;
typedef unsigned short UINT16;
typedef unsigned int UINT32;
typedef unsigned long long UINT64;
typedef signed long long INT64;
typedef UINT64 UINTN;
typedef unsigned char BOOLEAN;
typedef void VOID;

static_assert(sizeof(UINT8) == 1 && sizeof(UINT16) == 2);
static_assert(sizeof(UINT32) == 4 && sizeof(UINT64) == 8);
static_assert(sizeof(void *) == 8, "the driver is built for x86-64 alone");

// Firmware calls the entry point, and is called back, in the Microsoft x64
// convention. The image is built for a Windows target, where that is already
// the default; the host build needs the attribute to match it.
#define EFIAPI __attribute__((ms_abi))

// Between two tests, keeps them two branches. Left to itself the compiler
// folds neighbouring tests into one computation of flags, which takes the
// image more bytes than the branches; this emits no instruction.
#define SEPARATE_TESTS() __asm__ __volatile__("")
