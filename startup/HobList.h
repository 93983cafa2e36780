// SPDX-License-Identifier: BSD-2-Clause-Patent
// The PI HOB list as the firmware hands it over in the UEFI configuration
// table, and the search of the list for a GUID-extension HOB.
#pragma once

#include "PiHob.h"

// 7739F24C-93D7-11D4-9A3A-0090273FC14D: the configuration-table entry that the
// PI specification has the DXE foundation install for the HOB list.
constexpr EFI_GUID HobListGuid = {
    0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

// The first HOB of the list, once FindHobList has found it; null until then.
// Found once, kept for the life of the image: a later change to the
// configuration table is not seen.
extern VOID *HobList;

// The walk looks only at HOBs that begin within this many bytes of the list's
// start. Real lists are far shorter; the bound only matters for a list that
// has lost its end-of-list HOB, which would otherwise lead the walk through
// whatever memory follows.
constexpr UINTN MaxHobListBytes = 16 * 1024 * 1024;

VOID *FindHobList();
const EFI_HOB_GUID_TYPE *FindGuidExtensionHob(const VOID *HobStart, const EFI_GUID *Name);
