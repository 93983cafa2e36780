// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "CalibrationGate.h"

#include "CalibrationWindow.h"
#include "HobList.h"
#include "ReportHooks.h"
#include "probe/PlatformWindows.h"

// Without a HOB list there is no marker to find, and the window runs.
VOID RunCalibrationGate() {
  const VOID *List = FindHobList();
  if (List != nullptr && FindGuidExtensionHob(List, &CalibrationHobGuid) != nullptr) {
    HIDPROBE_REPORT(ReportCalibrationSkipped());
    return;
  }
  // A port that holds no PM timer is not read: the probe refuses the
  // platform in any case.
  if (!PmTimerPortUsable()) {
    HIDPROBE_REPORT(ReportCalibrationPortRefused());
    return;
  }
  CalibrationWindow();
  HIDPROBE_REPORT(ReportCalibrationWindow(List != nullptr));
}
