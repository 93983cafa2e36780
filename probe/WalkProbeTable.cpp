#include "ProbeTable.h"

// PLACEHOLDER until the I2C transfer exists: probes nothing and treats every
// entry as failed, so the flag is cleared as it would be for a device that
// does not answer.
EFI_STATUS WalkProbeTable(SettingsInterface *Settings) {
  for (const ProbeEntry *Entry = ProbeTable; Entry->ControllerIndex != ProbeTableEnd; ++Entry) {
    ClearHidDeviceFlag(Settings);
  }
  return EFI_UNSUPPORTED;
}
