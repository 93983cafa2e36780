// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Settings.h"

#include "HardwareAccess.h"
#include "ReportHooks.h"

VOID ClearHidDeviceFlag(SettingsInterface *Settings) {
  // A warning from LocateProtocol counts as success but may leave the interface
  // pointer unset, and a publisher may not have set up its block: neither is a
  // place to write.
  if (Settings == nullptr) {
    HIDPROBE_REPORT(ReportFlagNotCleared(FlagInterfaceNull));
    return;
  }
  // The block pointer is read afresh and the byte stored once per failing
  // entry; volatile keeps both from being merged across calls.
  UINT8 *Block = *static_cast<UINT8 *volatile *>(&Settings->SettingsBlock);
  // Boot services map memory one to one in the low half of the address
  // space: a block whose flag byte lies beyond it, or wraps around to low
  // memory (the real-mode interrupt vectors), is no block, and neither is a
  // null one. One comparison: the flag's address less the least it may be.
  const UINT64 Flag = reinterpret_cast<UINT64>(Block) + HidDeviceFlagOffset;
  constexpr UINT64 LeastFlag = HidDeviceFlagOffset + 1;
  if (Flag - LeastFlag >= (1ULL << CanonicalAddressBits) - LeastFlag) {
    HIDPROBE_REPORT(ReportFlagNotCleared(Block == nullptr ? FlagBlockNull : FlagBlockOutside));
    return;
  }
  *reinterpret_cast<volatile UINT8 *>(Flag) = 0;
  HIDPROBE_REPORT(ReportFlagCleared());
}
