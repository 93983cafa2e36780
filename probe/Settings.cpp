// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Settings.h"

#include "ReportHooks.h"

VOID ClearHidDeviceFlag(SettingsInterface *Settings) {
  // A warning from LocateProtocol counts as success but may leave the interface
  // pointer unset, and a publisher may not have set up its block: neither is a
  // place to write.
  if (Settings == nullptr) {
    HIDPROBE_REPORT(ReportFlagNotCleared(1));
    return;
  }
  // The block pointer is read afresh and the byte stored once per failing
  // entry; volatile keeps both from being merged across calls.
  UINT8 *Block = *static_cast<UINT8 *volatile *>(&Settings->SettingsBlock);
  if (Block == nullptr) {
    HIDPROBE_REPORT(ReportFlagNotCleared(0));
    return;
  }
  *static_cast<volatile UINT8 *>(Block + HidDeviceFlagOffset) = 0;
  HIDPROBE_REPORT(ReportFlagCleared());
}
