// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "support/I2cTransferSteps.h"

#include <cstdio>
#include <optional>

namespace testsupport {

namespace {

// Offsets that Walker adds to TransferCall::registerBase to get each expected address.
constexpr std::uint64_t IC_CON = 0x00, IC_TAR = 0x04, IC_DATA_CMD = 0x10;
constexpr std::uint64_t IC_FS_SCL_HCNT = 0x1C, IC_FS_SCL_LCNT = 0x20, IC_RAW_INTR_STAT = 0x34;
constexpr std::uint64_t IC_CLR_INTR = 0x40, IC_CLR_TX_ABRT = 0x54, IC_ENABLE = 0x6C;
constexpr std::uint64_t IC_STATUS = 0x70, IC_SDA_HOLD = 0x7C, IC_ENABLE_STATUS = 0x9C;

// Walks the trace; the first mismatch stops every later expectation.
class Walker {
 public:
  // The walker keeps `accesses` by reference, so the vector must outlive it; `start` is the index
  // of the first access the steps expect.
  Walker(const std::vector<sim::Access> &accesses, std::size_t start, std::uint64_t base)
      : accesses_(accesses), at_(start), base_(base) {}

  bool ok() const { return mismatch_.empty(); }
  const std::string &mismatch() const { return mismatch_; }
  std::size_t at() const { return at_; }

  std::uint32_t Read(std::uint64_t reg) {
    return static_cast<std::uint32_t>(Take(sim::Op::Read, base_ + reg, nullptr, "read"));
  }
  void Write(std::uint64_t reg, std::uint32_t value) {
    const std::uint64_t v = value;
    Take(sim::Op::Write, base_ + reg, &v, "write");
  }
  std::uint64_t Counter() { return Take(sim::Op::Tsc, 0, nullptr, "counter read"); }

 private:
  std::uint64_t Take(sim::Op op, std::uint64_t address, const std::uint64_t *value,
                     const char *what) {
    // After the first mismatch, each call returns 0 without consuming anything. Later branches see
    // zeros, so every loop must also check ok().
    if (!ok()) return 0;
    char expected[96];
    std::snprintf(expected, sizeof expected, "%s of 0x%llx%s", what,
                  static_cast<unsigned long long>(address), value ? " with a value" : "");
    if (at_ >= accesses_.size()) {
      mismatch_ = std::string("trace ended; expected a ") + expected;
      return 0;
    }
    const sim::Access &a = accesses_[at_];
    // Counter reads carry no width; every memory access must be 32 bits.
    const bool widthOk = op == sim::Op::Tsc || a.width == 4;
    // A value is compared only for writes; for reads, the traced value is returned and steers the
    // steps.
    if (a.op != op || a.address != address || !widthOk || (value && a.value != *value)) {
      char text[200];
      std::snprintf(text, sizeof text, "access %zu: expected a 32-bit %s 0x%llx, got %s", at_,
                    expected, value ? static_cast<unsigned long long>(*value) : 0ULL,
                    sim::Describe(a).c_str());
      mismatch_ = text;
      return 0;
    }
    ++at_;
    return a.value;
  }

  const std::vector<sim::Access> &accesses_;
  std::size_t at_;
  std::uint64_t base_;
  std::string mismatch_;
};

}  // namespace

std::vector<sim::Access> TransferAccesses(const sim::Trace &trace) {
  std::vector<sim::Access> accesses;
  for (const sim::Access &a : trace.Entries()) {
    // Only reads, writes and counter reads are kept, so indices such as `start` and `end` refer to
    // this filtered vector.
    if (a.op == sim::Op::Read || a.op == sim::Op::Write || a.op == sim::Op::Tsc) {
      accesses.push_back(a);
    }
  }
  return accesses;
}

TransferReplay ReplayTransfer(const std::vector<sim::Access> &accesses, std::size_t start,
                              const TransferCall &call) {
  TransferReplay r;
  Walker w(accesses, start, call.registerBase);
  // `end` is the index just past the last access consumed, or the index of the mismatching access.
  const auto finish = [&](EFI_STATUS status) {
    r.status = status;
    r.followed = w.ok();
    r.mismatch = w.mismatch();
    r.end = w.at();
    return r;
  };

  // IC_CON is read twice. An all-ones reading, or a zero on the second, fails with a device error
  // before any write.
  if (w.Read(IC_CON) == 0xFFFFFFFF) return finish(EFI_DEVICE_ERROR);
  if (w.Read(IC_CON) == 0) return finish(EFI_DEVICE_ERROR);
  w.Write(IC_ENABLE, 0);
  w.Read(IC_CLR_INTR);
  w.Read(IC_CLR_TX_ABRT);
  w.Write(IC_SDA_HOLD, 0x002C002C);
  w.Write(IC_FS_SCL_HCNT, 110);
  w.Write(IC_FS_SCL_LCNT, 207);
  w.Write(IC_TAR, call.targetAddress);
  w.Write(IC_CON, 0x65);
  w.Write(IC_ENABLE, 1);
  // The deadline, and a counter that stands still 1,024 readings in a row or
  // reads lower than before.
  std::uint64_t previous = w.Counter();
  unsigned still = 0;
  // The deadline is 1,600,000,000 ticks past the first counter read, for example 1.6 ms at
  // 1,000,000,000,000 Hz.
  r.deadline = previous + 1'600'000'000;
  // `still` counts consecutive equal readings and resets on any change; the 1,024th repeat in a
  // row ends the wait.
  const auto timeIsUp = [&] {
    const std::uint64_t now = w.Counter();
    if (now > r.deadline || now < previous) return true;
    still = now == previous ? still + 1 : 0;
    previous = now;
    return still == 1024;
  };
  while (w.ok() && (w.Read(IC_ENABLE_STATUS) & 1) == 0) {
    // A timeout here returns at once: the disable sequence below is never replayed.
    if (timeIsUp()) {
      r.enabledLeft = true;
      return finish(EFI_TIMEOUT);
    }
  }

  std::size_t writeAt = 0;
  // `readCommands` counts read commands not yet queued, and `readLeft` counts bytes not yet
  // received.
  unsigned readCommands = call.readLength, readLeft = call.readLength;
  EFI_STATUS status = EFI_SUCCESS;
  while (w.ok()) {
    if ((w.Read(IC_RAW_INTR_STAT) & 0x40) != 0) {
      w.Read(IC_CLR_TX_ABRT);
      status = EFI_DEVICE_ERROR;
      break;
    }
    // Writes are queued first. The last write byte gets 0x200 only when no read follows. Each read
    // command is 0x100, except the last, which is 0x300. For example, writing {0x01, 0x00} and
    // reading 30 gives 0x01, 0x00, twenty-nine 0x100 and one 0x300.
    if ((w.Read(IC_STATUS) & 0x02) != 0) {
      std::optional<std::uint32_t> command;
      const std::size_t writeLeft = call.write.size() - writeAt;
      if (writeLeft > 0) {
        command = call.write[writeAt++];
        if (writeLeft == 1 && readCommands == 0) *command |= 0x200;
      } else if (readCommands > 0) {
        command = readCommands == 1 ? 0x300 : 0x100;
        --readCommands;
      }
      if (command) {
        w.Write(IC_DATA_CMD, *command);
        r.commands.push_back(*command);
      }
    }
    // IC_STATUS is read again here, so the trace must show a separate read.
    if (readLeft != 0 && (w.Read(IC_STATUS) & 0x08) != 0) {
      r.stored.push_back(static_cast<std::uint8_t>(w.Read(IC_DATA_CMD)));
      --readLeft;
    }
    // Because of short-circuiting, the final IC_STATUS read happens only once everything has been
    // queued and received.
    if (writeAt == call.write.size() && readCommands == 0 && readLeft == 0 &&
        (w.Read(IC_STATUS) & 0x01) == 0) {
      status = EFI_SUCCESS;
      break;
    }
    if (timeIsUp()) {
      status = EFI_TIMEOUT;
      break;
    }
  }

  // Bit 0 is cleared by a read-modify-write however the loop ended, including on an abort or a
  // timeout.
  const std::uint32_t enable = w.Read(IC_ENABLE);
  w.Write(IC_ENABLE, enable & ~1u);
  // The wait is bounded at 10,000 status reads, stated here rather than taken
  // from the driver's constant.
  bool disabled = false;
  while (w.ok() && !disabled && r.disablePolls < 10'000) {
    ++r.disablePolls;
    disabled = (w.Read(IC_ENABLE_STATUS) & 1) == 0;
  }
  // A controller that never disables turns success into a timeout but keeps an earlier error.
  if (!disabled && status == EFI_SUCCESS) status = EFI_TIMEOUT;
  return finish(status);
}

}  // namespace testsupport
