// The calibration window: a wait of at least CalibrationWindowTicks ticks of
// the ACPI PM timer with interrupts masked, between two reads of the
// time-stamp counter.
#pragma once

#include "BaseTypes.h"

// PM_TMR, the ACPI PM timer's counter register, at the port the platform fixes
// it at. It counts at 3.579545 MHz; only its low 24 bits are used, so a 24-bit
// and a 32-bit timer behave alike.
constexpr UINT16 PmTimerPort = 0x1808;
constexpr UINT32 PmTimerMask = 0x00FFFFFF;
constexpr UINT32 PmTimerBit23 = 1u << 23;

// About 101.7 microseconds.
constexpr UINT32 CalibrationWindowTicks = 364;

// A running timer ticks every 279 ns, and no port read with the PAUSE after it
// takes less than a 1024th of that, so a running timer never reads the same
// this many times in a row. A timer that does (frozen, or absent and reading
// all ones) ends the window instead of holding the boot with interrupts
// masked.
constexpr UINT32 PmTimerStallReadings = 1024;

// A running timer moves at least once in every PmTimerStallReadings readings,
// so it has passed CalibrationWindowTicks within this many readings. Readings
// that keep changing without the count going up (a floating bit, a count
// running down) would otherwise keep the window going for ever, or for
// seconds, with interrupts masked.
constexpr UINT32 PmTimerMaxReadings = CalibrationWindowTicks * PmTimerStallReadings;

VOID CalibrationWindow();
