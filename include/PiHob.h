// SPDX-License-Identifier: BSD-2-Clause-Patent
// Hand-off blocks (HOBs) of the PI specification: the generic header that every
// HOB begins with, and the GUID-extension HOB.
#pragma once

#include "Uefi.h"

constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);

struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
};
static_assert(__builtin_offsetof(EFI_HOB_GUID_TYPE, Name) == 8);
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);
