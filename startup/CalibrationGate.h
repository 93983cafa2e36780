// SPDX-License-Identifier: BSD-2-Clause-Patent
// The start-up calibration gate: a timed wait before the probe, skipped when
// the firmware hands over the marker HOB.
#pragma once

#include "Uefi.h"

// 3FCA54F6-E1A2-4B20-BE76-926B4B48BFAA: the Name of the GUID-extension HOB
// whose presence skips the window. Its data is not read.
constexpr EFI_GUID CalibrationHobGuid = {
    0x3FCA54F6, 0xE1A2, 0x4B20, {0xBE, 0x76, 0x92, 0x6B, 0x4B, 0x48, 0xBF, 0xAA}};

VOID RunCalibrationGate();
