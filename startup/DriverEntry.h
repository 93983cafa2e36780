// The image entry point and the module pointers it keeps for the other parts.
#pragma once

#include "Uefi.h"

// Written once by DriverStartup, taken as the firmware hands them over, never
// cleared.
extern EFI_SYSTEM_TABLE *SystemTable;
extern EFI_BOOT_SERVICES *BootServices;

extern "C" EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID DriverStartup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
