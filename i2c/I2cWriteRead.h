// SPDX-License-Identifier: BSD-2-Clause-Patent
// One polled write-then-read transaction on a DesignWare I2C controller acting
// as bus master: the write and read phases are joined by a repeated start and
// the transaction ends with a STOP.
#pragma once

#include "Uefi.h"

// The whole transaction, from the enabling write on, must end within this many
// time-stamp-counter ticks. A fixed count: the counter's rate is not measured.
constexpr UINT64 TransferDeadlineTicks = 1600000000;

// A counter reading that finds the counter where the one before left it, for
// the 1,024th time in a row, ends the transfer as the deadline does
// (EFI_TIMEOUT); a reading lower than the one before ends it at once. A
// processor's counter only counts up, and never stands still for a
// microsecond: where it advances in steps of a slow reference clock, they come
// every few tens of nanoseconds. Each reading follows at least one uncached
// read of a controller register, so 1,024 of them take microseconds even at a
// nanosecond each, and a running counter always meets the deadline first. A
// counter that stops ends the transfer within 1,024 passes of the loop
// (1.3 ms at 250 ns a register read); one that only crawls forward is waited
// for.
constexpr UINT32 CounterStillReadings = 1024;

// IC_ENABLE_STATUS reads allowed while waiting for the controller to confirm
// that it is disabled (see DisableController for the figure).
constexpr UINT32 DisableWaitPolls = 10000;

// RegisterBase: the controller's register block, mapped and out of reset for
// the whole call. TargetAddress: the 7-bit address in bits 6:0, written to
// IC_TAR as given. At most ReadLength bytes are stored at ReadBuffer.
//
// EFI_SUCCESS: every write byte and read command queued, ReadLength bytes read,
//   controller idle and disabled.
// EFI_INVALID_PARAMETER: a buffer is NULL; no register was touched.
// EFI_DEVICE_ERROR: the register block does not answer (nothing written), or
//   the controller aborted the transfer (it has been disabled).
// EFI_TIMEOUT: the deadline passed, or the counter stopped or went back, before
//   the controller came up (it is left enabled) or during the transfer (it has
//   been disabled); also a transfer that completed but whose controller never
//   confirmed it was disabled.
EFI_STATUS I2cWriteRead(UINT64 RegisterBase, UINT8 TargetAddress, UINT16 WriteLength,
                        const UINT8 *WriteBuffer, UINT16 ReadLength, UINT8 *ReadBuffer);
