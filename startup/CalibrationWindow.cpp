// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "CalibrationWindow.h"

#include "HardwareAccess.h"
#include "ReportHooks.h"

VOID CalibrationWindow() {
  const BOOLEAN InterruptsWereEnabled = (ReadEflags() & EFLAGS_IF) != 0;
  DisableInterrupts();
  const UINT16 Port = PmTimerPort;
  const UINT32 Start = IoRead32(Port) & PmTimerMask;
  (void)ReadTsc();

  UINT32 Previous = Start;
  UINT32 UnchangedReadings = 0;
  for (UINT32 Readings = 1;; ++Readings) {
    const UINT32 Current = IoRead32(Port) & PmTimerMask;
    // Bit 23 of start + 363 - current is set once the 24-bit distance from
    // the start reaches 364 ticks, across the counter's wrap.
    if (((Start + (CalibrationWindowTicks - 1) - Current) & PmTimerBit23) != 0) {
      HIDPROBE_REPORT(NoteCalibrationEnd(CalibrationReached, Readings, Start, Current));
      break;
    }
    if (Current != Previous) {
      Previous = Current;
      UnchangedReadings = 0;
    } else if (++UnchangedReadings == PmTimerStallReadings) {
      HIDPROBE_REPORT(NoteCalibrationEnd(CalibrationStalled, Readings, Start, Current));
      break;
    }
    if (Readings == PmTimerMaxReadings) {
      HIDPROBE_REPORT(NoteCalibrationEnd(CalibrationReadingBound, Readings, Start, Current));
      break;
    }
    CpuPause();
  }

  (void)ReadTsc();
  // Put back as found: STI only if interrupts were enabled on the way in.
  if (InterruptsWereEnabled) {
    EnableInterrupts();
  } else {
    DisableInterrupts();
  }
}
