// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "I2cWriteRead.h"

#include "HardwareAccess.h"
#include "PlatformValues.h"
#include "ReportHooks.h"

// DesignWare register offsets. Every access is one 32-bit access, made once:
// some reads clear interrupt state.
constexpr UINT64 IC_CON = 0x00;
constexpr UINT64 IC_TAR = 0x04;
constexpr UINT64 IC_DATA_CMD = 0x10;
constexpr UINT64 IC_FS_SCL_HCNT = 0x1C;
constexpr UINT64 IC_FS_SCL_LCNT = 0x20;
// The abort test reads the raw interrupt state: IC_INTR_STAT shows it only
// through IC_INTR_MASK, which an earlier polled user of a controller left out
// of reset may have cleared, and which releasing it from reset then leaves.
constexpr UINT64 IC_RAW_INTR_STAT = 0x34;
constexpr UINT64 IC_CLR_INTR = 0x40;
constexpr UINT64 IC_CLR_TX_ABRT = 0x54;
constexpr UINT64 IC_ENABLE = 0x6C;
constexpr UINT64 IC_STATUS = 0x70;
constexpr UINT64 IC_SDA_HOLD = 0x7C;
constexpr UINT64 IC_ENABLE_STATUS = 0x9C;

// Master in fast mode with 7-bit addresses, target mode off. Restarts must be
// enabled: the controller turns from the write phase to the read phase on its
// own, with a repeated start, when the command direction changes.
constexpr UINT32 IC_CON_MASTER_MODE = 1u << 0;
constexpr UINT32 IC_CON_SPEED_FAST = 2u << 1;
constexpr UINT32 IC_CON_RESTART_EN = 1u << 5;
constexpr UINT32 IC_CON_SLAVE_DISABLE = 1u << 6;
constexpr UINT32 TransferIcCon =
    IC_CON_MASTER_MODE | IC_CON_SPEED_FAST | IC_CON_RESTART_EN | IC_CON_SLAVE_DISABLE;
static_assert(TransferIcCon == 0x65);

// The hold time and the fast-mode SCL high and low periods are the
// platform's, in controller clocks (PlatformValues.h): the hold field applies
// both when transmitting (15:0) and receiving (23:16).

constexpr UINT32 IC_DATA_CMD_READ = 1u << 8;
constexpr UINT32 IC_DATA_CMD_STOP = 1u << 9;
constexpr UINT32 IC_RAW_INTR_STAT_TX_ABRT = 1u << 6;
constexpr UINT32 IC_STATUS_ACTIVITY = 1u << 0;
constexpr UINT32 IC_STATUS_TFNF = 1u << 1;
constexpr UINT32 IC_STATUS_RFNE = 1u << 3;
constexpr UINT32 IC_ENABLE_ENABLE = 1u << 0;
constexpr UINT32 IC_ENABLE_STATUS_IC_EN = 1u << 0;

// The transaction's one deadline, and the counter as last read.
struct TransferClock {
  UINT64 Deadline;
  UINT64 Previous;
  UINT32 StillReadings;
};

// An equal counter value has not passed the deadline. A counter that reads
// lower than before, or the same CounterStillReadings times in a row, is no
// processor's running counter, and would otherwise hold the transfer for ever.
// Out of line: the wait for enable and the loop share one copy.
__attribute__((noinline)) static bool DeadlinePassed(TransferClock *Clock) {
  const UINT64 Now = ReadTsc();
  if (Now > Clock->Deadline || Now < Clock->Previous) {
    HIDPROBE_REPORT(NoteCounterEnd(Now, Clock->Deadline, Clock->Previous));
    return true;
  }
  Clock->StillReadings = Now == Clock->Previous ? Clock->StillReadings + 1 : 0;
  Clock->Previous = Now;
  HIDPROBE_REPORT(NoteCounterStill(Clock->StillReadings));
  return Clock->StillReadings == CounterStillReadings;
}

// Clears IC_ENABLE bit 0 by read-modify-write and waits for the controller to
// confirm. It goes down only once the bus is idle, after the byte in flight
// and a STOP: some 36 us at the programmed counts, a few hundred register
// reads, a few thousand if the controller clock were a quarter as fast.
// DisableWaitPolls leaves a margin over that and bounds what a controller that
// never confirms (a stuck status bit, a target holding SCL low) can cost: a
// few milliseconds at the latency of an uncached read from the hub. The count
// lives in a register, so the wait makes exactly the reads it would make
// unbounded. The caller puts the controller into reset afterwards in any case.
static BOOLEAN DisableController(UINT64 RegisterBase) {
  const UINT32 Enable = MmioRead32(RegisterBase + IC_ENABLE);
  MmioWrite32(RegisterBase + IC_ENABLE, Enable & ~IC_ENABLE_ENABLE);
  UINT32 PollsLeft = DisableWaitPolls;
  do {
    if ((MmioRead32(RegisterBase + IC_ENABLE_STATUS) & IC_ENABLE_STATUS_IC_EN) == 0) {
      return 1;
    }
  } while (--PollsLeft != 0);
  HIDPROBE_REPORT(ReportDisableUnconfirmed(DisableWaitPolls));
  return 0;
}

// Out of line: inlined into the walk, the transfer's loop would share the
// walk's registers and spill them around every counter read, which costs the
// image more than the call.
__attribute__((noinline)) EFI_STATUS I2cWriteRead(UINT64 RegisterBase, UINT8 TargetAddress,
                                                  UINT16 WriteLength, const UINT8 *WriteBuffer,
                                                  UINT16 ReadLength, UINT8 *ReadBuffer) {
  if (WriteBuffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SEPARATE_TESTS();
  if (ReadBuffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  // All ones: nothing decodes the block. Zero: the controller is held in
  // reset or unclocked. Either way nothing may be written.
  if (MmioRead32(RegisterBase + IC_CON) == 0xFFFFFFFF) {
    HIDPROBE_REPORT(ReportNoRegisterBlock(0xFFFFFFFF));
    return EFI_DEVICE_ERROR;
  }
  if (MmioRead32(RegisterBase + IC_CON) == 0) {
    HIDPROBE_REPORT(ReportNoRegisterBlock(0));
    return EFI_DEVICE_ERROR;
  }

  // The timing, target and control registers take writes only while
  // IC_ENABLE is 0; the two clearing reads drop any abort an earlier user
  // left pending, which would otherwise keep the transmit FIFO flushed.
  MmioWrite32(RegisterBase + IC_ENABLE, 0);
  MmioRead32(RegisterBase + IC_CLR_INTR);
  MmioRead32(RegisterBase + IC_CLR_TX_ABRT);
  MmioWrite32(RegisterBase + IC_SDA_HOLD, SdaHold);
  MmioWrite32(RegisterBase + IC_FS_SCL_HCNT, FsSclHighCount);
  MmioWrite32(RegisterBase + IC_FS_SCL_LCNT, FsSclLowCount);
  MmioWrite32(RegisterBase + IC_TAR, TargetAddress);
  MmioWrite32(RegisterBase + IC_CON, TransferIcCon);
  MmioWrite32(RegisterBase + IC_ENABLE, IC_ENABLE_ENABLE);
  TransferClock Clock;
  Clock.Previous = ReadTsc();
  Clock.Deadline = Clock.Previous + TransferDeadlineTicks;
  Clock.StillReadings = 0;

  // A controller that never comes up is left as it is: nothing was queued.
  while ((MmioRead32(RegisterBase + IC_ENABLE_STATUS) & IC_ENABLE_STATUS_IC_EN) == 0) {
    if (DeadlinePassed(&Clock)) {
      HIDPROBE_REPORT(ReportNeverEnabled());
      return EFI_TIMEOUT;
    }
  }

  UINT16 WriteLeft = WriteLength;
  UINT16 ReadCommandsLeft = ReadLength;
  UINT16 ReadLeft = ReadLength;
  const UINT8 *WriteCursor = WriteBuffer;
  UINT8 *ReadCursor = ReadBuffer;
  EFI_STATUS Status;

  // One command and one received byte at most per pass, and every status bit
  // read afresh: the controller moves on between any two reads.
  for (;;) {
    if ((MmioRead32(RegisterBase + IC_RAW_INTR_STAT) & IC_RAW_INTR_STAT_TX_ABRT) != 0) {
      HIDPROBE_REPORT(ReportTransferAborted(RegisterBase, ReadLength - ReadLeft, ReadLength));
      MmioRead32(RegisterBase + IC_CLR_TX_ABRT);
      Status = EFI_DEVICE_ERROR;
      break;
    }

    // The write bytes go first, then the read commands; the last command
    // carries STOP. No read command is queued before the last write byte, so
    // that byte carries STOP exactly when there is nothing to read.
    if ((MmioRead32(RegisterBase + IC_STATUS) & IC_STATUS_TFNF) != 0 &&
        (WriteLeft | ReadCommandsLeft) != 0) {
      UINT32 Command;
      if (WriteLeft != 0) {
        Command = *WriteCursor;
        ++WriteCursor;
        --WriteLeft;
      } else {
        Command = IC_DATA_CMD_READ;
        --ReadCommandsLeft;
      }
      if (WriteLeft == 0 && ReadCommandsLeft == 0) {
        Command += IC_DATA_CMD_STOP;
      }
      MmioWrite32(RegisterBase + IC_DATA_CMD, Command);
    }

    if (ReadLeft != 0 && (MmioRead32(RegisterBase + IC_STATUS) & IC_STATUS_RFNE) != 0) {
      *ReadCursor = static_cast<UINT8>(MmioRead32(RegisterBase + IC_DATA_CMD));
      ++ReadCursor;
      --ReadLeft;
    }

    // Every command queued is part of success: a receive FIFO that claims
    // bytes it does not hold can make ReadLeft reach 0 before the last read
    // commands are sent.
    if (WriteLeft == 0 && ReadCommandsLeft == 0 && ReadLeft == 0 &&
        (MmioRead32(RegisterBase + IC_STATUS) & IC_STATUS_ACTIVITY) == 0) {
      Status = EFI_SUCCESS;
      break;
    }

    if (DeadlinePassed(&Clock)) {
      HIDPROBE_REPORT(
          ReportTransferTimedOut(WriteLength, WriteLeft, ReadLength, ReadCommandsLeft, ReadLeft));
      Status = EFI_TIMEOUT;
      break;
    }
  }

  // An abort or a time-out keeps its own status; a complete transfer whose
  // controller never confirmed it is off must not be reported as a success.
  if (!DisableController(RegisterBase) && Status == EFI_SUCCESS) {
    Status = EFI_TIMEOUT;
  }
  HIDPROBE_REPORT(ReportTransferEnd(Status, ReadLength - ReadLeft, ReadLength));
  return Status;
}
