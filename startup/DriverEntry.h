// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image entry point: it keeps the module pointers (ModulePointers.h), runs
// the start-up and then the probe. Nothing below it includes this header.
#pragma once

#include "ModulePointers.h"

extern "C" EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID DriverStartup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
