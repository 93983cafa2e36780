// SPDX-License-Identifier: BSD-2-Clause-Patent
// The module pointers to the firmware's tables, kept for every part of the
// driver to read. The entry point writes them once, before anything reads
// them, taken as the firmware hands them over; nothing clears them.
#pragma once

#include "Uefi.h"

extern EFI_SYSTEM_TABLE *SystemTable;
extern EFI_BOOT_SERVICES *BootServices;
