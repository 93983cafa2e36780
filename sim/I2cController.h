// SPDX-License-Identifier: BSD-2-Clause-Patent
// A behavioural model of a DesignWare I2C controller acting as bus master, as
// the hub's I2C functions carry it: the DesignWare registers in the first 256
// bytes of a 4 KiB window and a reset-control register at 0x204.
//
// The model runs lazily on the clock it is given: every register access first
// brings it up to the clock's present time, so what it reports (FIFO levels,
// activity, enable status, received bytes) is what the hardware would show at
// that moment. The bus it drives is kept in record(): line levels with their
// times, the conditions and bytes they form, and beside them whether the
// controller is held in reset and its enable, enable-status and activity bits
// as the registers show them.
//
// Timing follows the programmed counts and the controller clock (100 MHz by
// default): SCL is high for (HCNT + IC_FS_SPKLEN + 7) clocks and low for
// (LCNT + 1); START hold, repeated-START and STOP set-up each last one SCL high
// period, the bus stays free one SCL low period after a STOP, and SDA changes
// IC_SDA_HOLD clocks after SCL falls (the transmit hold for bits the master or
// a target sends, the receive hold for the master's acknowledge).
//
// Behaviour the driver depends on, as modelled:
// - commands queue in a transmit FIFO and are taken as the bus is ready; a
//   change of direction makes a repeated START (or STOP and START when restarts
//   are disabled in IC_CON); bit 9 ends the transaction with STOP; with the
//   FIFO empty and no STOP the master holds SCL low and stays active;
// - a read byte is acknowledged when the next queued command is a read, and
//   not acknowledged before STOP or a change of direction;
// - an address or data byte that no target acknowledges aborts: TX_ABRT and
//   its source are set, the transmit FIFO is flushed and STOP follows; the
//   FIFO stays flushed (writes to IC_DATA_CMD are dropped) until TX_ABRT is
//   cleared by reading IC_CLR_TX_ABRT or IC_CLR_INTR;
// - the ACTIVITY interrupt is latched while the master works; reading
//   IC_CLR_ACTIVITY clears it only once the bus is idle, and the hardware
//   clears it when the controller has become disabled;
// - IC_ENABLE_STATUS follows IC_ENABLE after a lag; disabling waits for the
//   byte in flight and a STOP, then flushes both FIFOs; IC_CON, IC_TAR, the
//   SCL counts, IC_SDA_HOLD and IC_FS_SPKLEN take writes only while IC_ENABLE
//   is 0;
// - held in reset (reset-control bits 1:0 not both set), the DesignWare
//   registers read 0 and ignore writes; entering reset lets go of the bus and
//   returns every DesignWare register to its reset value;
// - the function's private registers at 0x200 to 0x2FF (other than RESETS)
//   are kept through the block's reset.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "sim/Clock.h"
#include "sim/ControllerPrivateRegisters.h"
#include "sim/I2cBus.h"
#include "sim/MmioDevice.h"

namespace sim {

// Register offsets in the controller's window.
namespace dw {
constexpr std::uint32_t IC_CON = 0x00;
constexpr std::uint32_t IC_TAR = 0x04;
constexpr std::uint32_t IC_DATA_CMD = 0x10;
constexpr std::uint32_t IC_SS_SCL_HCNT = 0x14;
constexpr std::uint32_t IC_SS_SCL_LCNT = 0x18;
constexpr std::uint32_t IC_FS_SCL_HCNT = 0x1C;
constexpr std::uint32_t IC_FS_SCL_LCNT = 0x20;
constexpr std::uint32_t IC_INTR_STAT = 0x2C;
constexpr std::uint32_t IC_INTR_MASK = 0x30;
constexpr std::uint32_t IC_RAW_INTR_STAT = 0x34;
constexpr std::uint32_t IC_RX_TL = 0x38;
constexpr std::uint32_t IC_TX_TL = 0x3C;
constexpr std::uint32_t IC_CLR_INTR = 0x40;
constexpr std::uint32_t IC_CLR_RX_UNDER = 0x44;
constexpr std::uint32_t IC_CLR_RX_OVER = 0x48;
constexpr std::uint32_t IC_CLR_TX_OVER = 0x4C;
constexpr std::uint32_t IC_CLR_RD_REQ = 0x50;
constexpr std::uint32_t IC_CLR_TX_ABRT = 0x54;
constexpr std::uint32_t IC_CLR_RX_DONE = 0x58;
constexpr std::uint32_t IC_CLR_ACTIVITY = 0x5C;
constexpr std::uint32_t IC_CLR_STOP_DET = 0x60;
constexpr std::uint32_t IC_CLR_START_DET = 0x64;
constexpr std::uint32_t IC_CLR_GEN_CALL = 0x68;
constexpr std::uint32_t IC_ENABLE = 0x6C;
constexpr std::uint32_t IC_STATUS = 0x70;
constexpr std::uint32_t IC_TXFLR = 0x74;
constexpr std::uint32_t IC_RXFLR = 0x78;
constexpr std::uint32_t IC_SDA_HOLD = 0x7C;
constexpr std::uint32_t IC_TX_ABRT_SOURCE = 0x80;
constexpr std::uint32_t IC_ENABLE_STATUS = 0x9C;
constexpr std::uint32_t IC_FS_SPKLEN = 0xA0;
constexpr std::uint32_t IC_COMP_PARAM_1 = 0xF4;
constexpr std::uint32_t IC_COMP_VERSION = 0xF8;
constexpr std::uint32_t IC_COMP_TYPE = 0xFC;
// Reset control of the function, outside the DesignWare block: bits 1:0 both
// set release the controller, bit 2 its DMA.
constexpr std::uint32_t RESETS = 0x204;

// Interrupt bits (IC_RAW_INTR_STAT, IC_INTR_STAT, IC_INTR_MASK).
constexpr std::uint32_t RX_UNDER = 1u << 0;
constexpr std::uint32_t RX_OVER = 1u << 1;
constexpr std::uint32_t RX_FULL = 1u << 2;
constexpr std::uint32_t TX_OVER = 1u << 3;
constexpr std::uint32_t TX_EMPTY = 1u << 4;
constexpr std::uint32_t TX_ABRT = 1u << 6;
constexpr std::uint32_t ACTIVITY = 1u << 8;
constexpr std::uint32_t STOP_DET = 1u << 9;
constexpr std::uint32_t START_DET = 1u << 10;

// IC_STATUS bits.
constexpr std::uint32_t STATUS_ACTIVITY = 1u << 0;
constexpr std::uint32_t STATUS_TFNF = 1u << 1;
constexpr std::uint32_t STATUS_TFE = 1u << 2;
constexpr std::uint32_t STATUS_RFNE = 1u << 3;
constexpr std::uint32_t STATUS_RFF = 1u << 4;
constexpr std::uint32_t STATUS_MST_ACTIVITY = 1u << 5;

// IC_TX_ABRT_SOURCE bits.
constexpr std::uint32_t ABRT_7B_ADDR_NOACK = 1u << 0;
constexpr std::uint32_t ABRT_10ADDR1_NOACK = 1u << 1;
constexpr std::uint32_t ABRT_TXDATA_NOACK = 1u << 3;
constexpr std::uint32_t ARB_LOST = 1u << 12;

// IC_DATA_CMD command bits.
constexpr std::uint32_t CMD_READ = 1u << 8;
constexpr std::uint32_t CMD_STOP = 1u << 9;
constexpr std::uint32_t CMD_RESTART = 1u << 10;
}  // namespace dw

struct I2cControllerSetup {
  std::uint64_t clockHz = 100'000'000;  // the controller clock the counts divide
  unsigned txFifoDepth = 64;            // 2 to 256 entries
  unsigned rxFifoDepth = 64;
  // How long IC_ENABLE_STATUS takes to follow IC_ENABLE once the bus allows:
  // longer than one register read, so a poll right after the write misses it.
  Picoseconds enableLag = 400 * kNanosecond;
  std::uint32_t conAtReset = 0x7F;         // IC_CON as reset leaves it
  std::uint32_t fsSpikeLengthAtReset = 5;  // IC_FS_SPKLEN, which the SCL high time includes
  bool heldInReset = true;                 // as firmware leaves an unused controller
};

// Faults, read whenever they matter, so they may be changed at any time.
struct I2cControllerFaults {
  std::optional<std::uint32_t> conReadsAs;  // IC_CON always reads this
  bool activityNeverClears = false;         // IC_STATUS.ACTIVITY reads 1
  bool enableStatusNeverSet = false;        // the controller never comes up
  bool enableStatusNeverCleared = false;    // IC_ENABLE_STATUS.IC_EN stays 1 once set
  bool txFifoKeptFull = false;              // TFNF reads 0; commands are dropped
  bool rxFifoNeverFills = false;            // received bytes are lost; RFNE reads 0
  // Another master wins the bus once this many data bytes of a transaction
  // have gone with their ninth bit (0: right after the address): TX_ABRT with
  // ARB_LOST, then STOP.
  std::optional<unsigned> abortAfterBytes;
  // Bits of a register, by offset, that read as a fixed level whatever the
  // controller does (a status line stuck high or low): `mask` picks the bits,
  // `value` gives their level. Only what a read returns changes.
  struct StuckBits {
    std::uint32_t mask = 0;
    std::uint32_t value = 0;
  };
  std::map<std::uint32_t, StuckBits> stuck;
};

class I2cController : public MmioDevice {
 public:
  static constexpr std::uint64_t kWindowSize = 0x1000;

  explicit I2cController(const Clock &clock, const I2cControllerSetup &setup = {});

  std::uint64_t WindowSize() const override { return kWindowSize; }
  std::uint64_t Read(std::uint64_t offset, unsigned width) override;
  void Write(std::uint64_t offset, unsigned width, std::uint64_t value) override;

  I2cControllerFaults faults;
  I2cBus &bus() { return bus_; }
  const I2cControllerSetup &setup() const { return setup_; }

  // Brings the model up to the clock, e.g. before reading the record after a
  // run.
  void Sync() { CatchUp(); }
  // When the model next changes by itself (a bus act ends, the enable status
  // follows IC_ENABLE, a queued command is taken), or nothing while it waits
  // for a register access: for a caller whose clock runs on without
  // accesses and who must see a change, such as an interrupt, on time.
  std::optional<Picoseconds> NextChangeAt() const;
  const I2cBusRecord &record() const { return record_; }
  void ClearRecord() {
    record_.Clear();
    ShowLevels();
  }

  // As an earlier user left the controller: out of reset, disabled, with a
  // transmit abort pending (its target did not answer).
  void LeaveAbortPending();
  // As an earlier polled user left it: out of reset, disabled, with the
  // interrupt mask it wrote (such a driver commonly masks every interrupt).
  // Only entering reset brings the mask back to its reset value.
  void LeaveOutOfReset(std::uint32_t interruptMask);

  // What a read of `offset` would return now, without its side effects.
  std::uint32_t Peek(std::uint32_t offset);
  bool InReset() const { return (resets_ & 3) != 3; }
  bool Enabled() const { return enabled_; }  // IC_EN as the hardware has it

  // The bus timing the registers give now.
  Picoseconds ClockPeriod() const { return Cycles(1); }
  Picoseconds SclHighTime() const;
  Picoseconds SclLowTime() const;

 private:
  struct Command {
    std::uint16_t word;
    Picoseconds queuedAt;
  };
  enum class Act : std::uint8_t {
    None, Start, Restart, Stop, Address, WriteData, ReadData, Ack, Stuck
  };
  enum class Event : std::uint8_t { None, StatusChange, ActDone, Proceed };

  void Store(std::uint32_t reg, std::uint32_t value);
  void ShowLevels();  // records what the enable and status registers show now
  void ResetBlock();
  void EnterReset();
  void CatchUp();
  Event NextEvent(Picoseconds *at) const;
  bool ProceedTime(Picoseconds *at) const;
  void Proceed();
  void FinishAct();
  void StatusChange();

  void Begin(const Command &command);
  void Abort(std::uint32_t source);
  bool AbortInjected() const;
  bool TargetHoldsClock() const;
  bool Active() const;
  bool Disabling() const { return (enable_ & 1) == 0; }

  // Acts: each plans its line changes from t_ and sets act_ and actEnd_.
  void StartCondition();
  void RestartCondition();
  void StopCondition();
  void AddressByte();
  void WriteByte();
  void ReadByte();
  void AckBit(bool ack, bool thenStop);
  void Stick();
  Picoseconds Bits(Picoseconds from, std::uint32_t bits, unsigned count, Picoseconds hold);
  void Plan(Picoseconds time, bool scl, bool sda);
  void Commit(Picoseconds upTo);

  Picoseconds Cycles(std::uint64_t count) const;
  Picoseconds TxHold() const;
  Picoseconds RxHold() const;
  std::uint32_t RegisterValue(std::uint32_t offset) const;
  std::uint32_t RawInterrupts() const;

  const Clock &clock_;
  I2cControllerSetup setup_;
  I2cBus bus_;
  I2cBusRecord record_;
  Picoseconds t_ = 0;  // the model's own present, never ahead of the clock

  // Registers.
  std::uint32_t resets_ = 0;
  std::uint32_t con_ = 0, tar_ = 0;
  std::uint32_t ssHcnt_ = 0, ssLcnt_ = 0, fsHcnt_ = 0, fsLcnt_ = 0;
  std::uint32_t intrMask_ = 0, rxTl_ = 0, txTl_ = 0;
  std::uint32_t enable_ = 0, sdaHold_ = 0, fsSpikeLength_ = 0;
  std::uint32_t raw_ = 0;  // latched interrupt bits
  std::uint32_t abortSource_ = 0;
  ControllerPrivateRegisters private_;

  // Enable status and its pending change.
  bool enabled_ = false;
  bool everEnabled_ = false;
  std::optional<Picoseconds> statusChangeAt_;
  bool statusTarget_ = false;
  Picoseconds disableRequestedAt_ = 0;

  std::deque<Command> tx_;
  std::deque<std::uint8_t> rx_;

  // The master's state machine.
  Act act_ = Act::None;
  Picoseconds actBegin_ = 0, actEnd_ = 0;
  std::optional<Command> current_;  // the command being carried out
  bool owned_ = false;              // START sent, STOP not yet
  bool reading_ = false;            // direction of the addressed phase
  bool waitingAck_ = false;         // a read byte is in, its ninth bit undecided
  bool ackPlanned_ = false;         // the ninth bit of the act in flight
  bool stopAfterAck_ = false;
  std::uint8_t byte_ = 0;           // the byte of the act in flight
  Picoseconds readBegin_ = 0;
  Picoseconds lineFree_ = 0;        // SCL last fell (bus owned)
  Picoseconds busFree_ = 0;         // a new START may begin (bus not owned)
  Picoseconds idleSince_ = 0;
  unsigned bytesThisTransaction_ = 0;
  I2cTarget *target_ = nullptr;

  // Planned line changes not yet reached by the clock.
  std::vector<I2cLines> planned_;
  bool planScl_ = true, planSda_ = true;
};

}  // namespace sim
