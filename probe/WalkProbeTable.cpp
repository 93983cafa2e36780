#include "ProbeTable.h"

// PLACEHOLDER until the I2C transfer exists: probes nothing, clears nothing and
// reports every table as unsupported.
EFI_STATUS WalkProbeTable(SettingsInterface *Settings) {
  (void)Settings;
  return EFI_UNSUPPORTED;
}
