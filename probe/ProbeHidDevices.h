// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's main sequence: locate the settings interface, prepare I2C
// controller 1, walk the probe table, restore the controller.
#pragma once

#include "Uefi.h"
#include "pci/PciConfig.h"

// Its BAR0 is ProbeBarAddress (PlatformValues.h) while the table is walked.
constexpr UINT8 PreparedControllerIndex = 1;

struct SavedControllerConfig {
  UINT8 PmcsrLow;
  UINT16 Command;
  UINT32 Bar0Low;
  UINT32 Bar0High;
};

EFI_STATUS ProbeHidDevices();
VOID PrepareController(ConfigAddress Address, SavedControllerConfig *Saved);
VOID RestoreController(ConfigAddress Address, const SavedControllerConfig *Saved);
