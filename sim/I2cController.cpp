// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/I2cController.h"

#include <algorithm>

namespace sim {

using namespace dw;

namespace {
// This is the largest Picoseconds value and the starting bound NextEvent compares against, so any
// real event time beats it.
constexpr Picoseconds kNever = ~Picoseconds{0};

// Bits of IC_CON the model acts on.
constexpr std::uint32_t kConMasterMode = 1u << 0;
// IC_CON bits 2:1 hold the speed. SclHighTime and SclLowTime use the standard-mode counters only
// when the value is 1 and the fast-mode counters for any other value.
constexpr std::uint32_t kConSpeedShift = 1;
constexpr std::uint32_t kCon10BitMaster = 1u << 4;
// When this is set, a change of direction or a restart bit sends a repeated START; when it is
// clear, Begin sends STOP and later a fresh START.
constexpr std::uint32_t kConRestartEn = 1u << 5;

// What IC_CLR_INTR clears: every latched interrupt.
constexpr std::uint32_t kLatched = RX_UNDER | RX_OVER | TX_OVER | (1u << 5) | TX_ABRT | (1u << 7) |
                                   ACTIVITY | STOP_DET | START_DET | (1u << 11);

// Register values after reset that the driver does not program.
constexpr std::uint32_t kTarAtReset = 0x055;
constexpr std::uint32_t kSsHcntAtReset = 0x190;
constexpr std::uint32_t kSsLcntAtReset = 0x1D6;
constexpr std::uint32_t kFsHcntAtReset = 0x3C;
constexpr std::uint32_t kFsLcntAtReset = 0x82;
constexpr std::uint32_t kIntrMaskAtReset = 0x8FF;
constexpr std::uint32_t kSdaHoldAtReset = 0x1;
constexpr std::uint32_t kCompVersion = 0x3230312A;
constexpr std::uint32_t kCompType = 0x44570140;
// The counters' smallest working values: the controller treats anything
// lower as these.
constexpr std::uint32_t kMinHcnt = 6;
constexpr std::uint32_t kMinLcnt = 8;

// Width is in bytes: 1 gives 0xFF, 2 gives 0xFFFF, 4 gives 0xFFFFFFFF. Widths of 8 and up return
// all ones directly, since a 64-bit shift would be undefined.
std::uint64_t WidthMask(unsigned width) {
  return width >= 8 ? ~0ULL : (1ULL << (8 * width)) - 1;
}
}  // namespace

// Depths are clamped to 2..256 so the threshold caps (depth - 1) stay at least 1, and clockHz is
// forced to at least 1 so Cycles never divides by zero.
I2cController::I2cController(const Clock &clock, const I2cControllerSetup &setup)
    : clock_(clock), setup_(setup) {
  setup_.txFifoDepth = std::clamp(setup_.txFifoDepth, 2u, 256u);
  setup_.rxFifoDepth = std::clamp(setup_.rxFifoDepth, 2u, 256u);
  setup_.clockHz = std::max<std::uint64_t>(setup_.clockHz, 1);
  // Starting at the clock's current time keeps the first CatchUp from replaying events from time
  // zero.
  t_ = clock_.Now();
  // resets_ starts at 0 when held in reset and at 7, the value LeaveOutOfReset and
  // LeaveAbortPending write, otherwise.
  resets_ = setup_.heldInReset ? 0 : 7;
  ResetBlock();
  ShowLevels();
}

void I2cController::ResetBlock() {
  con_ = setup_.conAtReset;
  tar_ = kTarAtReset;
  ssHcnt_ = kSsHcntAtReset;
  ssLcnt_ = kSsLcntAtReset;
  fsHcnt_ = kFsHcntAtReset;
  fsLcnt_ = kFsLcntAtReset;
  intrMask_ = kIntrMaskAtReset;
  rxTl_ = txTl_ = 0;
  enable_ = 0;
  sdaHold_ = kSdaHoldAtReset;
  fsSpikeLength_ = setup_.fsSpikeLengthAtReset;
  raw_ = abortSource_ = 0;
  enabled_ = everEnabled_ = false;
  statusChangeAt_.reset();
  tx_.clear();
  rx_.clear();
  act_ = Act::None;
  current_.reset();
  owned_ = waitingAck_ = stopAfterAck_ = false;
  target_ = nullptr;
  bytesThisTransaction_ = 0;
  // All bus timestamps restart at the current time, so no command waits on a bus-free time from
  // before the reset.
  lineFree_ = busFree_ = idleSince_ = t_;
}

// The bus is let go at once: line changes planned past this moment never
// happen.
void I2cController::EnterReset() {
  // Changes already due are committed first so they stay in the record; those planned later are
  // dropped. Planning then restarts from the recorded levels: SCL rises, then SDA rises. From SCL
  // low and SDA low this gives two entries at t_, (high, low) then (high, high), which looks like
  // a STOP.
  Commit(t_);
  planned_.clear();
  planScl_ = record_.Scl();
  planSda_ = record_.Sda();
  // The target is told of the STOP before ResetBlock clears target_, so its transaction state ends
  // too.
  if (owned_ && target_ != nullptr) target_->Stopped();
  Plan(t_, true, planSda_);
  Plan(t_, true, true);
  Commit(t_);
  ResetBlock();
}

// CatchUp runs first only to bring t_ up to the clock, since no events run while in reset. The
// block then comes out with TX_ABRT latched and a 7-bit address NACK as its source.
void I2cController::LeaveAbortPending() {
  CatchUp();
  resets_ = 7;
  raw_ |= TX_ABRT;
  abortSource_ |= ABRT_7B_ADDR_NOACK;
  ShowLevels();
}

void I2cController::LeaveOutOfReset(std::uint32_t interruptMask) {
  CatchUp();
  resets_ = 7;
  intrMask_ = interruptMask & 0xFFF;
  ShowLevels();
}

// --- Register accesses ---

std::uint64_t I2cController::Read(std::uint64_t offset, unsigned width) {
  // Catching up first makes the value reflect every event up to the clock. The register is
  // word-aligned and the requested bytes are shifted out: a 1-byte read at 0x12 returns byte 2 of
  // the register at 0x10.
  CatchUp();
  const auto reg = static_cast<std::uint32_t>(offset & ~3ULL);
  std::uint32_t value = RegisterValue(reg);
  // A stuck entry forces the masked bits only in the value returned; the read side effects below
  // still happen as normal.
  if (auto stuck = faults.stuck.find(reg); stuck != faults.stuck.end()) {
    value = (value & ~stuck->second.mask) | (stuck->second.value & stuck->second.mask);
  }
  // Side effects apply only to the block's own registers and only out of reset, so a read in reset
  // changes nothing.
  if (reg < 0x100 && !InReset()) {
    switch (reg) {
      case IC_DATA_CMD:
        // The front byte was already taken into value, so popping it here consumes it. An empty
        // FIFO returns 0 and latches RX_UNDER.
        if (rx_.empty()) {
          raw_ |= RX_UNDER;
        } else {
          rx_.pop_front();
        }
        break;
      case IC_CLR_INTR:
        raw_ &= ~kLatched;
        abortSource_ = 0;
        break;
      case IC_CLR_TX_ABRT:
        raw_ &= ~TX_ABRT;
        abortSource_ = 0;
        break;
      case IC_CLR_RX_UNDER: raw_ &= ~RX_UNDER; break;
      case IC_CLR_RX_OVER: raw_ &= ~RX_OVER; break;
      case IC_CLR_TX_OVER: raw_ &= ~TX_OVER; break;
      case IC_CLR_ACTIVITY:
        if (!Active()) raw_ &= ~ACTIVITY;  // still set while the bus is busy
        break;
      case IC_CLR_STOP_DET: raw_ &= ~STOP_DET; break;
      case IC_CLR_START_DET: raw_ &= ~START_DET; break;
      default: break;
    }
  }
  return (static_cast<std::uint64_t>(value) >> (8 * (offset & 3))) & WidthMask(width);
}

// A sub-word write is shifted into place and the register's other bytes are zero: a 1-byte write
// of 0xAB at offset 1 reaches Store as 0xAB00.
void I2cController::Write(std::uint64_t offset, unsigned width, std::uint64_t value) {
  CatchUp();
  Store(static_cast<std::uint32_t>(offset & ~3ULL),
        static_cast<std::uint32_t>((value & WidthMask(width)) << (8 * (offset & 3))));
  ShowLevels();
}

void I2cController::Store(std::uint32_t reg, std::uint32_t v) {
  // Only the low three bits are kept. EnterReset runs only on the change from out of reset to in
  // reset, so rewriting a reset value does nothing more; leaving reset needs no ResetBlock because
  // it already ran on entry.
  if (reg == RESETS) {
    const bool wasInReset = InReset();
    resets_ = v & 7;
    if (!wasInReset && InReset()) EnterReset();
    return;
  }
  // The private registers take writes even while the block is in reset.
  if (ControllerPrivateRegisters::Holds(reg)) {
    private_.Write(reg, v);
    return;
  }
  if (reg >= 0x100 || InReset()) return;

  // Configuration writes are gated on IC_ENABLE bit 0 as written, not on the lagging status. A
  // write while that bit is set is dropped without any flag.
  const bool configurable = (enable_ & 1) == 0;
  switch (reg) {
    case IC_CON: if (configurable) con_ = v & 0x3FF; break;
    case IC_TAR: if (configurable) tar_ = v & 0x1FFF; break;
    case IC_SS_SCL_HCNT: if (configurable) ssHcnt_ = v & 0xFFFF; break;
    case IC_SS_SCL_LCNT: if (configurable) ssLcnt_ = v & 0xFFFF; break;
    case IC_FS_SCL_HCNT: if (configurable) fsHcnt_ = v & 0xFFFF; break;
    case IC_FS_SCL_LCNT: if (configurable) fsLcnt_ = v & 0xFFFF; break;
    case IC_SDA_HOLD: if (configurable) sdaHold_ = v & 0xFFFFFF; break;
    case IC_FS_SPKLEN: if (configurable) fsSpikeLength_ = v & 0xFF; break;
    case IC_INTR_MASK: intrMask_ = v & 0xFFF; break;
    // Thresholds are capped at depth - 1: with a depth of 16, writing 40 keeps 15.
    case IC_RX_TL: rxTl_ = std::min(v & 0xFF, setup_.rxFifoDepth - 1); break;
    case IC_TX_TL: txTl_ = std::min(v & 0xFF, setup_.txFifoDepth - 1); break;
    case IC_ENABLE: {
      const bool was = (enable_ & 1) != 0, now = (v & 1) != 0;
      enable_ = v & 1;
      // Enabling while a drop of the status is still pending cancels that drop, so the status
      // never falls. Otherwise the status is scheduled to rise enableLag later, unless it is
      // already up.
      if (now && !was) {
        if (statusChangeAt_ && !statusTarget_) {
          statusChangeAt_.reset();  // re-enabled before it went down
        } else if (!enabled_ && !faults.enableStatusNeverSet) {
          statusChangeAt_ = t_ + setup_.enableLag;
          statusTarget_ = true;
        }
      } else if (!now && was) {
        // The request time lets ProceedTime finish bus activity before the status falls. A status
        // rise still pending is cancelled.
        disableRequestedAt_ = t_;
        if (statusChangeAt_ && statusTarget_) statusChangeAt_.reset();  // never came up
      }
      break;
    }
    case IC_DATA_CMD:
      // Disabled, the FIFO is held empty; after an abort it stays flushed.
      if (!enabled_ || (raw_ & TX_ABRT) != 0) break;
      // A word that does not fit is lost and latches TX_OVER.
      if (faults.txFifoKeptFull || tx_.size() >= setup_.txFifoDepth) {
        raw_ |= TX_OVER;
        break;
      }
      // Eleven bits are kept, the data byte plus command bits, along with the time of the write,
      // so the command cannot start before it was queued.
      tx_.push_back({static_cast<std::uint16_t>(v & 0x7FF), t_});
      break;
    default: break;
  }
}

// This catches up like Read but has none of its side effects and ignores stuck entries.
std::uint32_t I2cController::Peek(std::uint32_t offset) {
  CatchUp();
  return RegisterValue(offset & ~3u);
}

std::uint32_t I2cController::RawInterrupts() const {
  std::uint32_t raw = raw_;
  // RX_FULL is set once the level exceeds the threshold: with rxTl_ at 0, one byte is enough.
  // TX_EMPTY is set at or below its threshold.
  if (rx_.size() > rxTl_) raw |= RX_FULL;
  // Disabled, the flushed FIFO counts as empty only while the state machine
  // is still busy; once it is idle the bit drops.
  if (tx_.size() <= txTl_ && (enabled_ || Active())) raw |= TX_EMPTY;
  return raw;
}

std::uint32_t I2cController::RegisterValue(std::uint32_t reg) const {
  if (reg == RESETS) return resets_;
  if (ControllerPrivateRegisters::Holds(reg)) return private_.Read(reg);
  if (reg >= 0x100) return 0;
  // conReadsAs overrides IC_CON even in reset; every other block register reads 0 in reset.
  if (reg == IC_CON && faults.conReadsAs) return *faults.conReadsAs;
  if (InReset()) return 0;
  switch (reg) {
    case IC_CON: return con_;
    case IC_TAR: return tar_;
    case IC_DATA_CMD: return rx_.empty() ? 0 : rx_.front();
    case IC_SS_SCL_HCNT: return ssHcnt_;
    case IC_SS_SCL_LCNT: return ssLcnt_;
    case IC_FS_SCL_HCNT: return fsHcnt_;
    case IC_FS_SCL_LCNT: return fsLcnt_;
    case IC_INTR_STAT: return RawInterrupts() & intrMask_;
    case IC_INTR_MASK: return intrMask_;
    case IC_RAW_INTR_STAT: return RawInterrupts();
    case IC_RX_TL: return rxTl_;
    case IC_TX_TL: return txTl_;
    case IC_ENABLE: return enable_;
    case IC_STATUS: {
      std::uint32_t status = 0;
      if (Active()) status |= STATUS_ACTIVITY | STATUS_MST_ACTIVITY;
      if (faults.activityNeverClears) status |= STATUS_ACTIVITY;
      // With txFifoKeptFull, TFNF and TFE stay clear and IC_TXFLR reports the full depth.
      if (!faults.txFifoKeptFull) {
        if (tx_.size() < setup_.txFifoDepth) status |= STATUS_TFNF;
        if (tx_.empty()) status |= STATUS_TFE;
      }
      if (!rx_.empty()) status |= STATUS_RFNE;
      if (rx_.size() >= setup_.rxFifoDepth) status |= STATUS_RFF;
      return status;
    }
    case IC_TXFLR:
      return faults.txFifoKeptFull ? setup_.txFifoDepth : static_cast<std::uint32_t>(tx_.size());
    case IC_RXFLR: return static_cast<std::uint32_t>(rx_.size());
    case IC_SDA_HOLD: return sdaHold_;
    case IC_TX_ABRT_SOURCE: return abortSource_;
    case IC_ENABLE_STATUS:
      // With enableStatusNeverCleared, the status keeps reading 1 after the first time it came up.
      return enabled_ || (faults.enableStatusNeverCleared && everEnabled_) ? 1 : 0;
    case IC_FS_SPKLEN: return fsSpikeLength_;
    case IC_COMP_PARAM_1:
      // FIFO depths, encoded parameters, fast-mode maximum, 32-bit APB.
      return (setup_.txFifoDepth - 1) << 16 | (setup_.rxFifoDepth - 1) << 8 | 0x80 | 2u << 2 | 2;
    case IC_COMP_VERSION: return kCompVersion;
    case IC_COMP_TYPE: return kCompType;
    default: return 0;
  }
}

// Levels are read through RegisterValue, so the conReadsAs, activityNeverClears and
// enableStatusNeverCleared settings show in the record; stuck entries do not, because only Read
// applies them.
void I2cController::ShowLevels() {
  record_.Show({.time = t_,
                .inReset = InReset(),
                .enable = (RegisterValue(IC_ENABLE) & 1) != 0,
                .enableStatus = (RegisterValue(IC_ENABLE_STATUS) & 1) != 0,
                .activity = (RegisterValue(IC_STATUS) & STATUS_ACTIVITY) != 0});
}

// --- Timing ---

// Rounded up to the picosecond where a clock period is no whole number of
// them: a time the counts make never reads shorter than it is, so a bus at
// exactly a limit of the I2C-bus specification does not read past it.
Picoseconds I2cController::Cycles(std::uint64_t count) const {
  // (count * kSecond + clockHz - 1) / clockHz is the ceiling of count * kSecond / clockHz.
  return (count * kSecond + setup_.clockHz - 1) / setup_.clockHz;
}

Picoseconds I2cController::SclHighTime() const {
  const bool standard = ((con_ >> kConSpeedShift) & 3) == 1;
  // High time is HCNT (at least 6) plus the spike length (at least 1) plus 7 cycles. For example,
  // HCNT 0x3C (60) with a spike length of 5 gives 72 cycles.
  const std::uint32_t hcnt = std::max(standard ? ssHcnt_ : fsHcnt_, kMinHcnt);
  return Cycles(hcnt + std::max<std::uint32_t>(fsSpikeLength_, 1) + 7);
}

Picoseconds I2cController::SclLowTime() const {
  const bool standard = ((con_ >> kConSpeedShift) & 3) == 1;
  // Low time is LCNT (at least 8) plus one cycle: LCNT 0x82 gives 131 cycles, and LCNT 3 gives 9.
  return Cycles(std::max(standard ? ssLcnt_ : fsLcnt_, kMinLcnt) + 1);
}

// SDA must settle before SCL rises again: a hold longer than the low period
// is cut short.
Picoseconds I2cController::TxHold() const {
  // The transmit hold comes from bits 15:0 of IC_SDA_HOLD, with a minimum of one cycle.
  return std::min(Cycles(std::max<std::uint32_t>(sdaHold_ & 0xFFFF, 1)),
                  SclLowTime() - Cycles(1));
}

Picoseconds I2cController::RxHold() const {
  // The receive hold, used only for the master's ack bit, comes from bits 23:16.
  return std::min(Cycles(std::max<std::uint32_t>((sdaHold_ >> 16) & 0xFF, 1)),
                  SclLowTime() - Cycles(1));
}

// --- The state machine, brought up to the clock event by event ---

void I2cController::CatchUp() {
  // Events run one at a time in time order, because each can schedule the next; NextEvent is asked
  // again after each. The loop stops at the clock's time or on entering reset, then line changes
  // due by then are committed.
  const Picoseconds now = clock_.Now();
  while (!InReset()) {
    Picoseconds at = kNever;
    const Event event = NextEvent(&at);
    if (event == Event::None || at > now) break;
    // The max keeps t_ from moving back when an event's time, such as a queue time, is already
    // past.
    t_ = std::max(t_, at);
    switch (event) {
      case Event::StatusChange: StatusChange(); break;
      case Event::ActDone: FinishAct(); break;
      case Event::Proceed: Proceed(); break;
      case Event::None: break;
    }
    // Showing the levels after each event records them at the event's own time rather than at the
    // time of the access.
    ShowLevels();
  }
  t_ = std::max(t_, now);
  Commit(t_);
}

// This returns nothing in reset, when idle, or while a target holds the clock, since a stuck act
// has no end.
std::optional<Picoseconds> I2cController::NextChangeAt() const {
  Picoseconds at = kNever;
  if (InReset() || NextEvent(&at) == Event::None) return std::nullopt;
  return at;
}

I2cController::Event I2cController::NextEvent(Picoseconds *at) const {
  Event event = Event::None;
  const auto consider = [&](Event candidate, Picoseconds when) {
    // The comparison is strict, so on a tie the earlier candidate wins: status change, then act
    // end, then proceed.
    if (when < *at) {
      *at = when;
      event = candidate;
    }
  };
  if (statusChangeAt_) consider(Event::StatusChange, *statusChangeAt_);
  if (act_ != Act::None && act_ != Act::Stuck) consider(Event::ActDone, actEnd_);
  Picoseconds ready = 0;
  if (ProceedTime(&ready)) consider(Event::Proceed, ready);
  return event;
}

// When the machine, between acts, next has something to do.
bool I2cController::ProceedTime(Picoseconds *at) const {
  // New work is taken only between acts and only while the enable status is up.
  if (!enabled_ || act_ != Act::None) return false;
  if (Disabling()) {
    if (statusChangeAt_) return false;  // already on its way down
    *at = std::max(disableRequestedAt_, owned_ ? lineFree_ : idleSince_);
    return true;
  }
  if (current_) {  // STOP sent for lack of restarts; START again
    *at = busFree_;
    return true;
  }
  // A command needs a queued word and the IC_CON master bit.
  if (tx_.empty() || (con_ & kConMasterMode) == 0) return false;
  *at = std::max(owned_ ? lineFree_ : busFree_, tx_.front().queuedAt);
  return true;
}

void I2cController::Proceed() {
  // Disabling finishes the bus work first: a read byte awaiting its ack gets a NACK and a STOP, a
  // held bus gets a STOP, and only an idle bus schedules the status to fall.
  if (Disabling()) {
    if (waitingAck_) {
      waitingAck_ = false;
      AckBit(false, true);
    } else if (owned_) {
      StopCondition();
    } else {
      current_.reset();
      statusChangeAt_ = t_ + setup_.enableLag;
      statusTarget_ = false;
    }
    return;
  }
  if (current_) {
    StartCondition();
    return;
  }
  // ProceedTime waits for a queued word, so the ninth bit of a read is held until the next command
  // arrives.
  if (waitingAck_) {
    // The byte just read is acknowledged only if another read follows
    // without a restart.
    const std::uint16_t next = tx_.front().word;
    waitingAck_ = false;
    AckBit((next & CMD_READ) != 0 && (next & CMD_RESTART) == 0, false);
    return;
  }
  // The word leaves the FIFO when it starts, so IC_TXFLR drops at that point rather than when the
  // byte ends.
  const Command command = tx_.front();
  tx_.pop_front();
  Begin(command);
}

// A rise sets the status, unless enableStatusNeverSet is set. A fall flushes both FIFOs, drops any
// pending command and clears ACTIVITY.
void I2cController::StatusChange() {
  statusChangeAt_.reset();
  if (statusTarget_) {
    if (faults.enableStatusNeverSet) return;
    enabled_ = everEnabled_ = true;
    return;
  }
  enabled_ = false;
  tx_.clear();
  rx_.clear();
  current_.reset();
  waitingAck_ = false;
  idleSince_ = t_;
  raw_ &= ~ACTIVITY;  // the hardware clears it once disabled and idle
}

// A free bus gets a START. A change of direction or a restart bit gets a repeated START, or a STOP
// when restarts are off; in that case current_ stays set so the command starts again once the bus
// is free. Any other command moves its byte at once.
void I2cController::Begin(const Command &command) {
  current_ = command;
  raw_ |= ACTIVITY;
  const bool read = (command.word & CMD_READ) != 0;
  if (!owned_) {
    // The byte count restarts with each START, for abortAfterBytes.
    bytesThisTransaction_ = 0;
    StartCondition();
  } else if (read != reading_ || (command.word & CMD_RESTART) != 0) {
    if ((con_ & kConRestartEn) != 0) {
      RestartCondition();
    } else {
      StopCondition();
    }
  } else if (read) {
    ReadByte();
  } else {
    WriteByte();
  }
}

// Each act's end records its symbol and, where the transaction goes on, starts the next act in the
// same event.
void I2cController::FinishAct() {
  const Act done = act_;
  act_ = Act::None;
  switch (done) {
    case Act::Start:
    case Act::Restart:
      owned_ = true;
      raw_ |= START_DET;
      record_.Add({done == Act::Start ? I2cSymbolKind::Start : I2cSymbolKind::RepeatedStart,
                   actBegin_, t_});
      AddressByte();
      break;
    case Act::Address:
      // The ack was decided when the address act began, so the SDA waveform already matches it.
      record_.Add({I2cSymbolKind::Address, actBegin_, t_, byte_, ackPlanned_, false});
      // lineFree_ marks the end of the ninth bit; the next command on the held bus waits for it.
      lineFree_ = t_;
      if (!ackPlanned_) {
        // A 10-bit header is never acknowledged, so 10-bit mode always aborts with
        // ABRT_10ADDR1_NOACK.
        Abort((con_ & kCon10BitMaster) != 0 ? ABRT_10ADDR1_NOACK : ABRT_7B_ADDR_NOACK);
      } else if (AbortInjected()) {
        Abort(ARB_LOST);
      } else if ((current_->word & CMD_READ) != 0) {
        ReadByte();
      } else {
        WriteByte();
      }
      break;
    case Act::WriteData: {
      record_.Add({I2cSymbolKind::Data, actBegin_, t_, byte_, ackPlanned_, false});
      lineFree_ = t_;
      ++bytesThisTransaction_;
      if (!ackPlanned_) {
        Abort(ABRT_TXDATA_NOACK);
        break;
      }
      if (AbortInjected()) {
        Abort(ARB_LOST);
        break;
      }
      // Without the STOP bit the bus stays held until the next command.
      const bool stop = (current_->word & CMD_STOP) != 0;
      current_.reset();
      if (stop) StopCondition();
      break;
    }
    case Act::ReadData: {
      // The byte is in the receive FIFO once its eighth bit is; the ninth is
      // the master's to send.
      lineFree_ = t_;
      ++bytesThisTransaction_;
      // With rxFifoNeverFills the byte is dropped without RX_OVER.
      if (!faults.rxFifoNeverFills) {
        if (rx_.size() < setup_.rxFifoDepth) {
          rx_.push_back(byte_);
        } else {
          raw_ |= RX_OVER;
        }
      }
      const bool stop = (current_->word & CMD_STOP) != 0;
      current_.reset();
      // The STOP bit makes the master NACK the byte and then send STOP; otherwise the ack waits
      // for the next command.
      if (stop) {
        AckBit(false, true);
      } else {
        waitingAck_ = true;
      }
      break;
    }
    case Act::Ack:
      // The read byte's symbol runs from its first bit to the end of the ack bit, so it is
      // recorded only now.
      record_.Add({I2cSymbolKind::Data, readBegin_, t_, byte_, ackPlanned_, true});
      lineFree_ = t_;
      if (target_ != nullptr) target_->Acknowledged(ackPlanned_);
      if (stopAfterAck_) {
        stopAfterAck_ = false;
        StopCondition();
      } else if (AbortInjected()) {
        Abort(ARB_LOST);
      }
      break;
    case Act::Stop:
      record_.Add({I2cSymbolKind::Stop, actBegin_, t_});
      owned_ = false;
      raw_ |= STOP_DET;
      if (target_ != nullptr) target_->Stopped();
      target_ = nullptr;
      // The next START waits one SCL low period past the STOP.
      busFree_ = t_ + SclLowTime();
      idleSince_ = t_;
      break;
    case Act::None:
    case Act::Stuck:
      break;
  }
}

// The transmit FIFO is flushed and stays so until the abort is cleared; the
// master lets go of the bus with a STOP.
void I2cController::Abort(std::uint32_t source) {
  // While TX_ABRT is latched, Store drops data writes, until a read of IC_CLR_TX_ABRT or
  // IC_CLR_INTR clears it.
  raw_ |= TX_ABRT;
  abortSource_ |= source;
  tx_.clear();
  current_.reset();
  waitingAck_ = false;
  StopCondition();
}

bool I2cController::AbortInjected() const {
  // This is checked after the address and after each write or ack. A value of 0 aborts right after
  // an acknowledged address; a value of 2 aborts after the second byte.
  return faults.abortAfterBytes && bytesThisTransaction_ == *faults.abortAfterBytes;
}

bool I2cController::TargetHoldsClock() const {
  return target_ != nullptr && target_->HoldsClock();
}

bool I2cController::Active() const {
  // The block is active while an act runs, the bus is held, a command is under way, or an enabled
  // master has words queued and no disable pending.
  return act_ != Act::None || owned_ || current_.has_value() ||
         (enabled_ && !Disabling() && !tx_.empty() && (con_ & kConMasterMode) != 0);
}

// --- Acts ---

void I2cController::StartCondition() {
  actBegin_ = t_;
  // A START drops SDA while SCL is high, then drops SCL after one high period.
  Plan(t_, true, false);  // SDA falls while SCL is high
  actEnd_ = t_ + SclHighTime();
  Plan(actEnd_, false, false);
  act_ = Act::Start;
}

void I2cController::RestartCondition() {
  // A repeated START releases SDA a hold time into the low period, raises SCL, drops SDA after one
  // high period and drops SCL after another.
  if (TargetHoldsClock()) return Stick();
  actBegin_ = t_;
  const Picoseconds low = SclLowTime(), high = SclHighTime();
  Plan(t_ + TxHold(), false, true);
  Plan(t_ + low, true, true);
  Plan(t_ + low + high, true, false);
  actEnd_ = t_ + low + 2 * high;
  Plan(actEnd_, false, false);
  act_ = Act::Restart;
}

void I2cController::StopCondition() {
  if (TargetHoldsClock()) return Stick();
  actBegin_ = t_;
  const Picoseconds low = SclLowTime();
  // A STOP pulls SDA low a hold time into the low period, raises SCL, then raises SDA after one
  // high period; SDA rising ends the act.
  Plan(t_ + TxHold(), false, false);
  Plan(t_ + low, true, false);
  actEnd_ = t_ + low + SclHighTime();
  Plan(actEnd_, true, true);
  act_ = Act::Stop;
}

void I2cController::AddressByte() {
  const bool read = (current_->word & CMD_READ) != 0;
  reading_ = read;
  if ((con_ & kCon10BitMaster) != 0) {
    // The targets on the model's buses answer 7-bit addresses only.
    byte_ = static_cast<std::uint8_t>(0xF0 | ((tar_ >> 7) & 0x6));
    target_ = nullptr;
    ackPlanned_ = false;
  } else {
    // For example, IC_TAR 0x10 for a write gives 0x20.
    byte_ = static_cast<std::uint8_t>((tar_ & 0x7F) << 1 | (read ? 1 : 0));
    target_ = bus_.Find(static_cast<std::uint8_t>(tar_ & 0x7F));
    ackPlanned_ = target_ != nullptr && target_->Addressed(read);
  }
  actBegin_ = t_;
  // Nine bits go out MSB first: the address byte, then the target's ack bit, where 0 means ACK.
  actEnd_ = Bits(t_, static_cast<std::uint32_t>(byte_) << 1 | (ackPlanned_ ? 0 : 1), 9, TxHold());
  act_ = Act::Address;
}

void I2cController::WriteByte() {
  if (TargetHoldsClock()) return Stick();
  byte_ = static_cast<std::uint8_t>(current_->word);
  ackPlanned_ = target_ != nullptr && target_->Written(byte_);
  actBegin_ = t_;
  actEnd_ = Bits(t_, static_cast<std::uint32_t>(byte_) << 1 | (ackPlanned_ ? 0 : 1), 9, TxHold());
  act_ = Act::WriteData;
}

void I2cController::ReadByte() {
  if (TargetHoldsClock()) return Stick();
  // With no target SDA stays high, so the byte reads 0xFF.
  byte_ = target_ != nullptr ? target_->Read() : 0xFF;
  actBegin_ = readBegin_ = t_;
  // Only eight bits go out here; the ninth is the master's and comes from AckBit.
  actEnd_ = Bits(t_, byte_, 8, TxHold());
  act_ = Act::ReadData;
}

void I2cController::AckBit(bool ack, bool thenStop) {
  ackPlanned_ = ack;
  stopAfterAck_ = thenStop;
  actBegin_ = t_;
  actEnd_ = Bits(t_, ack ? 0 : 1, 1, RxHold());
  act_ = Act::Ack;
}

// A target holds SCL low: nothing moves on the bus until the controller is
// reset.
void I2cController::Stick() {
  // NextEvent skips a stuck act and Active stays true, so only a reset ends it.
  actBegin_ = t_;
  act_ = Act::Stuck;
}

// Each bit: SDA changes a hold time after SCL fell, SCL rises after the low
// period and falls after the high period.
Picoseconds I2cController::Bits(Picoseconds from, std::uint32_t bits, unsigned count,
                                Picoseconds hold) {
  // Each bit takes low + high: for example, 131 + 72 = 203 cycles per bit.
  const Picoseconds low = SclLowTime(), high = SclHighTime();
  for (unsigned i = 0; i < count; ++i) {
    const bool bit = ((bits >> (count - 1 - i)) & 1) != 0;
    // Plan drops repeats, so a bit equal to the one before adds only the SCL edges.
    Plan(from + hold, false, bit);
    Plan(from + low, true, bit);
    Plan(from + low + high, false, bit);
    from += low + high;
  }
  return from;
}

void I2cController::Plan(Picoseconds time, bool scl, bool sda) {
  // planScl_ and planSda_ track the last planned levels, which can be ahead of the record until
  // Commit.
  if (scl == planScl_ && sda == planSda_) return;
  planned_.push_back({time, scl, sda});
  planScl_ = scl;
  planSda_ = sda;
}

// Plans are appended in time order, so committing a prefix keeps the record in order. Later
// changes stay planned, where EnterReset can discard them.
void I2cController::Commit(Picoseconds upTo) {
  std::size_t reached = 0;
  while (reached < planned_.size() && planned_[reached].time <= upTo) {
    record_.Drive(planned_[reached].time, planned_[reached].scl, planned_[reached].sda);
    ++reached;
  }
  planned_.erase(planned_.begin(), planned_.begin() + static_cast<std::ptrdiff_t>(reached));
}

}  // namespace sim
