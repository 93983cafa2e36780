#include "CalibrationGate.h"

// PLACEHOLDER until the HOB lookup and the calibration window exist.
VOID RunCalibrationGate() {}
