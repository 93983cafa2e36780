#include "HobList.h"

#include "DriverEntry.h"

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

const EFI_HOB_GUID_TYPE *FindGuidExtensionHob(const VOID *HobStart, const EFI_GUID *Name) {
  const UINT8 *List = static_cast<const UINT8 *>(HobStart);
  UINTN Offset = 0;
  while (Offset < MaxHobListBytes) {
    const EFI_HOB_GENERIC_HEADER *Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(List + Offset);
    if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return nullptr;
    }
    if (Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
      const EFI_HOB_GUID_TYPE *GuidHob = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Hob);
      if (GuidsEqual(&GuidHob->Name, Name)) {
        return GuidHob;
      }
    }
    // A length shorter than the header cannot lead to a next HOB (a length of
    // 0 would examine this one for ever): the list is broken here, and what
    // follows is not taken for HOBs.
    if (Hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return nullptr;
    }
    Offset += Hob->HobLength;
  }
  return nullptr;
}
