// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "HobList.h"

#include "ModulePointers.h"

VOID *HobList = nullptr;

VOID *FindHobList() {
  if (HobList != nullptr) {
    return HobList;
  }
  // An empty configuration table may come with any pointer: it is not read.
  const UINTN Entries = SystemTable->NumberOfTableEntries;
  if (Entries == 0) {
    return nullptr;
  }
  const EFI_CONFIGURATION_TABLE *Table = SystemTable->ConfigurationTable;
  for (UINTN Index = 0; Index < Entries; ++Index) {
    if (GuidsEqual(&Table[Index].VendorGuid, &HobListGuid)) {
      // The first entry under the GUID decides, even with a null table: then
      // the cache stays unset and the next call searches again.
      HobList = Table[Index].VendorTable;
      return HobList;
    }
  }
  return nullptr;
}

namespace {
// In a list that keeps the PI rules every HOB is 8-byte aligned; a HobLength
// that is no multiple of 8 puts the next header anywhere, so header fields are
// read without assuming any alignment.
typedef UINT16 __attribute__((may_alias, aligned(1))) UNALIGNED_UINT16;

UINT16 HeaderField(const UINT8 *Hob, UINTN FieldOffset) {
  return *reinterpret_cast<const UNALIGNED_UINT16 *>(Hob + FieldOffset);
}
}  // namespace

const EFI_HOB_GUID_TYPE *FindGuidExtensionHob(const VOID *HobStart, const EFI_GUID *Name) {
  const UINT8 *List = static_cast<const UINT8 *>(HobStart);
  UINTN Offset = 0;
  while (Offset < MaxHobListBytes) {
    const UINT8 *Hob = List + Offset;
    const UINT16 HobType = HeaderField(Hob, __builtin_offsetof(EFI_HOB_GENERIC_HEADER, HobType));
    if (HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return nullptr;
    }
    if (HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
        GuidsEqual(reinterpret_cast<const EFI_GUID *>(Hob + __builtin_offsetof(EFI_HOB_GUID_TYPE, Name)),
                   Name)) {
      return reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Hob);
    }
    // A length shorter than the header cannot lead to a next HOB (a length of
    // 0 would examine this one for ever): the list is broken here, and what
    // follows is not taken for HOBs.
    const UINT16 HobLength = HeaderField(Hob, __builtin_offsetof(EFI_HOB_GENERIC_HEADER, HobLength));
    if (HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return nullptr;
    }
    Offset += HobLength;
  }
  return nullptr;
}
