// The start-up calibration gate: a timed wait before the probe, skipped when
// the firmware hands over the marker HOB.
#pragma once

#include "BaseTypes.h"

VOID RunCalibrationGate();
