#include "CalibrationGate.h"

#include "CalibrationWindow.h"
#include "HobList.h"

// Without a HOB list there is no marker to find, and the window runs.
VOID RunCalibrationGate() {
  const VOID *List = FindHobList();
  if (List != nullptr && FindGuidExtensionHob(List, &CalibrationHobGuid) != nullptr) {
    return;
  }
  CalibrationWindow();
}
