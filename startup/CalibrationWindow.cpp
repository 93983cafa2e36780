#include "CalibrationWindow.h"

#include "HardwareAccess.h"

VOID CalibrationWindow() {
  const BOOLEAN InterruptsWereEnabled = (ReadEflags() & EFLAGS_IF) != 0;
  DisableInterrupts();
  const UINT32 Start = IoRead32(PmTimerPort) & PmTimerMask;
  (void)ReadTsc();

  UINT32 Previous = Start;
  UINT32 UnchangedReadings = 0;
  for (UINT32 Readings = 1;; ++Readings) {
    const UINT32 Current = IoRead32(PmTimerPort) & PmTimerMask;
    // Bit 23 of start + 363 - current is set once the 24-bit distance from
    // the start reaches 364 ticks, across the counter's wrap.
    if (((Start + (CalibrationWindowTicks - 1) - Current) & PmTimerBit23) != 0) {
      break;
    }
    if (Current != Previous) {
      Previous = Current;
      UnchangedReadings = 0;
    } else if (++UnchangedReadings == PmTimerStallReadings) {
      break;
    }
    if (Readings == PmTimerMaxReadings) {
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
