// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ProbeHidDevices.h"

#include "ModulePointers.h"
#include "PlatformWindows.h"
#include "ProbeTable.h"
#include "ReportHooks.h"
#include "pci/I2cControllers.h"

// The controller is powered down before its BAR moves and decodes memory only
// once it is back in D0 at the new address; nothing is read back or awaited.
VOID PrepareController(ConfigAddress Address, SavedControllerConfig *Saved) {
  Saved->PmcsrLow = ConfigRead8(Address, PCI_PMCSR);
  Saved->Command = ConfigRead16(Address, PCI_COMMAND);
  Saved->Bar0Low = ConfigRead32(Address, PCI_BAR0_LOW);
  Saved->Bar0High = ConfigRead32(Address, PCI_BAR0_HIGH);
  EnterD3Hot(Address);
  ConfigAnd16(Address, PCI_COMMAND, static_cast<UINT16>(~PCI_COMMAND_MEMORY_SPACE));
  ConfigWrite32(Address, PCI_BAR0_LOW, 0);
  ConfigWrite32(Address, PCI_BAR0_HIGH, 0);
  ConfigWrite32(Address, PCI_BAR0_LOW, ProbeBarAddress);
  ConfigWrite32(Address, PCI_BAR0_HIGH, 0);
  EnterD0(Address);
  ConfigOr16(Address, PCI_COMMAND, PCI_COMMAND_MEMORY_SPACE);
}

// BAR0 goes back while the controller still decodes at the temporary address;
// the power state follows and the Command register comes last.
VOID RestoreController(ConfigAddress Address, const SavedControllerConfig *Saved) {
  ConfigWrite32(Address, PCI_BAR0_LOW, Saved->Bar0Low);
  ConfigWrite32(Address, PCI_BAR0_HIGH, Saved->Bar0High);
  ConfigWrite8(Address, PCI_PMCSR, Saved->PmcsrLow);
  ConfigWrite16(Address, PCI_COMMAND, Saved->Command);
}

EFI_STATUS ProbeHidDevices() {
  SettingsInterface *Settings = nullptr;
  EFI_STATUS Status = BootServices->LocateProtocol(&SettingsProtocolGuid, nullptr,
                                                   reinterpret_cast<VOID **>(&Settings));
  HIDPROBE_REPORT(ReportSettingsLookup(Status, Settings));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A patched value the driver cannot use leaves it no device it may touch:
  // the device is not known to answer.
  if (!PlatformValuesUsable()) {
    HIDPROBE_REPORT(ReportPlatformRefused());
    ClearHidDeviceFlag(Settings);
    return EFI_UNSUPPORTED;
  }

  // The prepared controller is always reached through ECAM, never its mirror.
  const ConfigAddress Address = EcamAddress(I2cControllerDevice(PreparedControllerIndex),
                                            I2cControllerFunction(PreparedControllerIndex));
  SavedControllerConfig Saved;
  PrepareController(Address, &Saved);
  HIDPROBE_REPORT(ReportPreparedController(&Saved));
  if (ProbeTable[0].ControllerIndex != ProbeTableEnd) {
    Status = WalkProbeTable(Settings);
  }
  RestoreController(Address, &Saved);
  HIDPROBE_REPORT(ReportRestoredController(&Saved));
  return Status;
}
