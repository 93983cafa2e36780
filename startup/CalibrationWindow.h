// SPDX-License-Identifier: BSD-2-Clause-Patent
// The calibration window: a wait of at least CalibrationWindowTicks ticks of
// the ACPI PM timer with interrupts masked, between two reads of the
// time-stamp counter.
#pragma once

#include "PlatformValues.h"

// PM_TMR, the ACPI PM timer's counter register, is read at PmTimerPort, where
// the platform placed it. It counts at 3.579545 MHz; only its low 24 bits are
// used, so a 24-bit and a 32-bit timer behave alike.
constexpr UINT32 PmTimerMask = 0x00FFFFFF;
constexpr UINT32 PmTimerBit23 = 1u << 23;

// About 101.7 microseconds.
constexpr UINT32 CalibrationWindowTicks = 364;

// The window's two bounds both follow from the least time one reading can
// take, a port read and a PAUSE. No x86 port read takes less than about
// 100 ns (an uncached I/O transaction; in a virtual machine, an exit of
// microseconds); the bounds hold for readings 23 times faster than that.
constexpr UINT32 PmTimerTickPicoseconds = 279366;  // 10^12 / 3,579,545, rounded up
constexpr UINT32 FastestPmTimerReadingPicoseconds = 4400;

// A running timer holds each value for one tick, and readings at least
// 4.4 ns apart span more than a tick after 64 of them: a timer that reads the
// same value 64 more times is not running (frozen, or absent and reading all
// ones), and ends the window instead of holding the boot with interrupts
// masked. Absent, it costs 65 port reads: the start reading and 64 more.
constexpr UINT32 PmTimerStallReadings =
    (PmTimerTickPicoseconds + FastestPmTimerReadingPicoseconds - 1) /
    FastestPmTimerReadingPicoseconds;
static_assert(PmTimerStallReadings == 64);
static_assert(UINT64{PmTimerStallReadings} * FastestPmTimerReadingPicoseconds >=
              PmTimerTickPicoseconds);

// For the same reason a running timer passes CalibrationWindowTicks within
// this many readings. Readings that keep changing without the count going up
// (a floating bit, a count running down) would otherwise keep the window
// going for ever, or for seconds, with interrupts masked.
constexpr UINT32 PmTimerMaxReadings = CalibrationWindowTicks * PmTimerStallReadings;
static_assert(PmTimerMaxReadings == 23296);

VOID CalibrationWindow();
