// SPDX-License-Identifier: BSD-2-Clause-Patent
// Files of the volume that the launcher itself was loaded from.
#pragma once

#include "LauncherUefi.h"

// Reads the whole of Path into pool memory the caller owns. Path is absolute
// on the launcher's own volume, with backslashes.
EFI_STATUS ReadVolumeFile(EFI_HANDLE ImageHandle, EFI_BOOT_SERVICES *BootServices,
                          const CHAR16 *Path, UINT8 **Contents, UINTN *Size);
