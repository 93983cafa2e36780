// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "DriverEntry.h"

#include "CalibrationGate.h"
#include "ReportHooks.h"
#include "probe/ProbeHidDevices.h"

// Both stay null until DriverStartup stores them.
EFI_SYSTEM_TABLE *SystemTable = nullptr;
EFI_BOOT_SERVICES *BootServices = nullptr;

VOID DriverStartup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *GivenSystemTable) {
  (void)ImageHandle;
  BootServices = GivenSystemTable->BootServices;
  // HobList's lookup reads SystemTable, so this store must come before the calibration gate runs.
  SystemTable = GivenSystemTable;
  // Reads SystemTable, so it comes after the pointer is stored.
  RunCalibrationGate();
}

extern "C" EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle,
                                         EFI_SYSTEM_TABLE *GivenSystemTable) {
  HIDPROBE_REPORT(ReportStart());
  // The calibration gate finishes before the probe starts, and the probe's status is reported and
  // returned unchanged as the image's.
  DriverStartup(ImageHandle, GivenSystemTable);
  const EFI_STATUS Status = ProbeHidDevices();
  HIDPROBE_REPORT(ReportImageStatus(Status));
  return Status;
}
