// SPDX-License-Identifier: BSD-2-Clause-Patent
// The controller model on its own clock: the bus timing its registers imply,
// the line record a logic analyser would decode, and the register behaviour
// the transfer relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sim/HidI2cDevice.h"
#include "sim/I2cController.h"
#include "sim/I2cMemory.h"

using namespace sim::dw;
using sim::I2cSymbol;
using sim::I2cSymbolKind;
using sim::Picoseconds;

namespace {

// A controller on a clock of its own, out of reset, with the HID device at
// 0x10.
struct Bench {
  explicit Bench(sim::I2cControllerSetup setup = {}) : controller(clock, Released(setup)) {
    controller.bus().Attach(0x10, device);
  }
  static sim::I2cControllerSetup Released(sim::I2cControllerSetup setup) {
    setup.heldInReset = false;
    return setup;
  }

  void Write(std::uint32_t reg, std::uint32_t value) { controller.Write(reg, 4, value); }
  std::uint32_t Read(std::uint32_t reg) { return static_cast<std::uint32_t>(controller.Read(reg, 4)); }
  void Wait(Picoseconds time) {
    clock.Advance(time);
    controller.Sync();
  }

  // Programs the controller and enables it, as the driver's set-up does.
  void SetUp(std::uint32_t con, std::uint32_t hcnt, std::uint32_t lcnt, bool standard = false) {
    Write(IC_ENABLE, 0);
    Write(standard ? IC_SS_SCL_HCNT : IC_FS_SCL_HCNT, hcnt);
    Write(standard ? IC_SS_SCL_LCNT : IC_FS_SCL_LCNT, lcnt);
    Write(IC_SDA_HOLD, 0x002C002C);
    Write(IC_TAR, 0x10);
    Write(IC_CON, con);
    Write(IC_ENABLE, 1);
    Wait(controller.setup().enableLag);
  }

  void QueueProbe() {
    for (std::uint32_t word : {0x01u, 0x00u}) Write(IC_DATA_CMD, word);
    for (int i = 0; i < 29; ++i) Write(IC_DATA_CMD, 0x100);
    Write(IC_DATA_CMD, 0x300);
  }

  sim::Clock clock;
  sim::I2cController controller;
  std::shared_ptr<sim::HidI2cDevice> device = std::make_shared<sim::HidI2cDevice>();
};

// What a logic analyser's I2C decoder makes of the line record: START when SDA
// falls with SCL high, STOP when it rises with SCL high, data bits sampled on
// SCL rising, nine to a byte. Returns the same text DescribeBytes gives.
std::string DecodeLines(const std::vector<sim::I2cLines> &lines) {
  std::string text;
  bool scl = true, sda = true, addressNext = false;
  unsigned bits = 0, value = 0;
  const auto add = [&](const std::string &s) { text += (text.empty() ? "" : " ") + s; };
  for (const sim::I2cLines &l : lines) {
    if (scl && l.scl && sda != l.sda) {
      if (!l.sda) {
        add(text.empty() || text.back() == 'P' ? "S" : "Sr");
        addressNext = true;
      } else {
        add("P");
      }
      bits = value = 0;
    } else if (!scl && l.scl) {
      value = value << 1 | (l.sda ? 1 : 0);
      if (++bits == 9) {
        char byte[8];
        const unsigned data = value >> 1;
        const char ack = (value & 1) ? '-' : '+';
        if (addressNext) {
          std::snprintf(byte, sizeof byte, "%02x%c%c", data >> 1, (data & 1) ? 'R' : 'W', ack);
        } else {
          std::snprintf(byte, sizeof byte, "%02x%c", data, ack);
        }
        add(byte);
        addressNext = false;
        bits = value = 0;
      }
    }
    scl = l.scl;
    sda = l.sda;
  }
  return text;
}

TEST(I2cControllerModelTest, BusTimeFollowsTheCountsAndTheControllerClock) {
  const struct {
    const char *name;
    std::uint64_t clockHz;
    std::uint32_t con, hcnt, lcnt, spikeLength;
    bool standard;
  } cases[] = {
      {"fast mode as the probe programs it", 100'000'000, 0x65, 110, 207, 5, false},
      {"a faster controller clock", 133'000'000, 0x65, 110, 207, 5, false},
      {"no spike suppression", 100'000'000, 0x65, 110, 207, 1, false},
      {"standard mode uses its own counts", 100'000'000, 0x63, 400, 470, 5, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench({.clockHz = c.clockHz, .fsSpikeLengthAtReset = c.spikeLength});
    bench.SetUp(c.con, c.hcnt, c.lcnt, c.standard);
    bench.QueueProbe();
    bench.Wait(5 * sim::kMillisecond);

    const auto cycles = [&](std::uint64_t n) { return (n * sim::kSecond + c.clockHz - 1) / c.clockHz; };
    const Picoseconds high = cycles(c.hcnt + c.spikeLength + 7), low = cycles(c.lcnt + 1);
    EXPECT_EQ(bench.controller.SclHighTime(), high);
    EXPECT_EQ(bench.controller.SclLowTime(), low);

    const auto &symbols = bench.controller.record().Symbols();
    ASSERT_EQ(symbols.size(), 2u + 34u + 1u);
    EXPECT_EQ(symbols.front().kind, I2cSymbolKind::Start);
    EXPECT_EQ(symbols.back().kind, I2cSymbolKind::Stop);
    // 34 bytes of nine bits; START hold, repeated START (a low period and
    // two high ones) and STOP (a low and a high period).
    const Picoseconds busTime = symbols.back().end - symbols.front().begin;
    EXPECT_EQ(busTime, 306 * (low + high) + high + (low + 2 * high) + (low + high));
    // Within 10 % of what the counts alone imply.
    const double implied = 306.0 * static_cast<double>(cycles(c.hcnt + c.lcnt));
    EXPECT_NEAR(static_cast<double>(busTime) / implied, 1.0, 0.10);

    // The lines decode to the bytes the record names, and every SCL high
    // period is exactly one high time.
    const auto &lines = bench.controller.record().Lines();
    EXPECT_EQ(DecodeLines(lines), sim::DescribeBytes(symbols));
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (!lines[i - 1].scl && lines[i].scl) {
        const auto fall = std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end(),
                                       [](const sim::I2cLines &l) { return !l.scl; });
        if (fall != lines.end()) {
          const bool stretchedByCondition = fall->time - lines[i].time == 2 * high;  // repeated START
          EXPECT_TRUE(fall->time - lines[i].time == high || stretchedByCondition) << "edge " << i;
        }
      }
    }
  }
}

TEST(I2cControllerModelTest, RestartsDisabledTurnTheDirectionWithStopAndStart) {
  Bench bench;
  bench.SetUp(0x45, 110, 207);
  bench.Write(IC_DATA_CMD, 0x01);
  bench.Write(IC_DATA_CMD, 0x00);
  bench.Write(IC_DATA_CMD, 0x100);
  bench.Write(IC_DATA_CMD, 0x300);
  bench.Wait(sim::kMillisecond);
  // The device forgets its register address at STOP, so the read is not of
  // the descriptor.
  EXPECT_EQ(sim::DescribeBytes(bench.controller.record().Symbols()),
            "S 10W+ 01+ 00+ P S 10R+ 00+ 00- P");
  EXPECT_EQ(DecodeLines(bench.controller.record().Lines()), "S 10W+ 01+ 00+ P S 10R+ 00+ 00- P");
}

TEST(I2cControllerModelTest, EnableStatusFollowsAfterTheLagAndTheBusGoingIdle) {
  Bench bench;
  const Picoseconds lag = bench.controller.setup().enableLag;
  bench.Write(IC_CON, 0x65);
  bench.Write(IC_TAR, 0x10);
  bench.Write(IC_ENABLE, 1);
  bench.Wait(lag - 1);
  EXPECT_EQ(bench.Read(IC_ENABLE_STATUS), 0u);
  bench.Wait(1);
  EXPECT_EQ(bench.Read(IC_ENABLE_STATUS), 1u);

  // Disabled in the middle of a read, it finishes the byte and sends STOP.
  for (int i = 0; i < 10; ++i) bench.Write(IC_DATA_CMD, 0x100);
  bench.Wait(50 * sim::kMicrosecond);
  EXPECT_EQ(bench.Read(IC_STATUS) & STATUS_ACTIVITY, STATUS_ACTIVITY);
  bench.Write(IC_ENABLE, 0);
  bench.Wait(lag);
  EXPECT_EQ(bench.Read(IC_ENABLE_STATUS), 1u) << "disabled with the bus still busy";
  bench.Wait(100 * sim::kMicrosecond);
  EXPECT_EQ(bench.Read(IC_ENABLE_STATUS), 0u);
  EXPECT_EQ(bench.Read(IC_STATUS), STATUS_TFNF | STATUS_TFE) << "idle, both FIFOs flushed";
  const auto &symbols = bench.controller.record().Symbols();
  ASSERT_FALSE(symbols.empty());
  EXPECT_EQ(symbols.back().kind, I2cSymbolKind::Stop);
  EXPECT_FALSE(symbols[symbols.size() - 2].acknowledged) << "the last byte read before STOP";
}

TEST(I2cControllerModelTest, ConfigurationTakesWritesOnlyWhileDisabled) {
  Bench bench;
  bench.SetUp(0x65, 110, 207);
  for (std::uint32_t reg : {IC_CON, IC_TAR, IC_FS_SCL_HCNT, IC_FS_SCL_LCNT, IC_SDA_HOLD}) {
    const std::uint32_t before = bench.Read(reg);
    bench.Write(reg, 0x33);
    EXPECT_EQ(bench.Read(reg), before) << std::hex << reg;
  }
  bench.Write(IC_ENABLE, 0);
  bench.Write(IC_TAR, 0x33);
  EXPECT_EQ(bench.Read(IC_TAR), 0x33u) << "IC_ENABLE 0 is enough, whatever the status says";
}

TEST(I2cControllerModelTest, FifosAndReadToClearInterrupts) {
  Bench bench({.txFifoDepth = 4});
  bench.SetUp(0x65, 110, 207);
  EXPECT_EQ(bench.Read(IC_COMP_PARAM_1) >> 16 & 0xFF, 3u);

  // The first command goes on the bus at once; four more fill the FIFO.
  for (int i = 0; i < 5; ++i) bench.Write(IC_DATA_CMD, 0x100);
  EXPECT_EQ(bench.Read(IC_TXFLR), 4u);
  EXPECT_EQ(bench.Read(IC_STATUS) & (STATUS_TFNF | STATUS_ACTIVITY), STATUS_ACTIVITY);
  bench.Write(IC_DATA_CMD, 0x100);
  EXPECT_EQ(bench.Read(IC_RAW_INTR_STAT) & TX_OVER, TX_OVER);
  bench.Read(IC_CLR_TX_OVER);
  EXPECT_EQ(bench.Read(IC_RAW_INTR_STAT) & TX_OVER, 0u);

  // A byte arrives after its eighth bit: nine bit times after the address.
  bench.Wait(2 * 9 * (bench.controller.SclHighTime() + bench.controller.SclLowTime()));
  EXPECT_EQ(bench.Read(IC_STATUS) & STATUS_RFNE, STATUS_RFNE);
  EXPECT_EQ(bench.Read(IC_DATA_CMD), 0x00u);
  EXPECT_EQ(bench.Read(IC_RXFLR), 0u);
  bench.Read(IC_DATA_CMD);
  EXPECT_EQ(bench.Read(IC_RAW_INTR_STAT) & RX_UNDER, RX_UNDER);
}

TEST(I2cControllerModelTest, AnAbortFlushesTheFifoUntilItIsCleared) {
  Bench bench;
  bench.SetUp(0x65, 110, 207);
  bench.Write(IC_TAR, 0x11);  // ignored: enabled
  bench.Write(IC_ENABLE, 0);
  bench.Write(IC_TAR, 0x11);  // nobody there
  bench.Write(IC_ENABLE, 1);
  bench.Wait(bench.controller.setup().enableLag);
  bench.Write(IC_DATA_CMD, 0x01);
  bench.Wait(100 * sim::kMicrosecond);
  EXPECT_EQ(sim::DescribeBytes(bench.controller.record().Symbols()), "S 11W- P");
  EXPECT_EQ(bench.Read(IC_INTR_STAT) & TX_ABRT, TX_ABRT);
  EXPECT_EQ(bench.Read(IC_TX_ABRT_SOURCE), ABRT_7B_ADDR_NOACK);

  bench.Write(IC_DATA_CMD, 0x02);
  EXPECT_EQ(bench.Read(IC_TXFLR), 0u) << "dropped while the abort is pending";
  bench.Read(IC_CLR_TX_ABRT);
  EXPECT_EQ(bench.Read(IC_INTR_STAT) & TX_ABRT, 0u);
  EXPECT_EQ(bench.Read(IC_TX_ABRT_SOURCE), 0u);

  // IC_CLR_INTR clears an abort as well.
  bench.controller.LeaveAbortPending();
  bench.Read(IC_CLR_INTR);
  EXPECT_EQ(bench.Read(IC_RAW_INTR_STAT) & TX_ABRT, 0u);
}

TEST(I2cControllerModelTest, HeldInResetTheBlockReadsZeroAndForgetsEverything) {
  Bench bench;
  bench.SetUp(0x65, 110, 207);
  bench.QueueProbe();
  bench.Wait(100 * sim::kMicrosecond);  // in the middle of the transfer
  ASSERT_FALSE(bench.controller.record().Lines().back().scl && bench.controller.record().Lines().back().sda);

  bench.Write(RESETS, 0);
  EXPECT_EQ(bench.Read(RESETS), 0u);
  const auto &last = bench.controller.record().Lines().back();
  EXPECT_TRUE(last.scl && last.sda) << "the bus is let go";
  EXPECT_EQ(last.time, bench.clock.Now());
  for (std::uint32_t reg : {IC_CON, IC_ENABLE_STATUS, IC_STATUS, IC_COMP_TYPE}) {
    EXPECT_EQ(bench.Read(reg), 0u) << std::hex << reg;
  }
  bench.Write(IC_TAR, 0x22);
  bench.Wait(sim::kMillisecond);
  EXPECT_EQ(bench.controller.record().Lines().back().time, last.time) << "nothing moves in reset";

  bench.Write(RESETS, 7);
  EXPECT_EQ(bench.Read(RESETS), 7u);
  EXPECT_EQ(bench.Read(IC_CON), 0x7Fu);
  EXPECT_EQ(bench.Read(IC_TAR), 0x55u) << "the write in reset was ignored";
  EXPECT_EQ(bench.Read(IC_FS_SCL_HCNT), 0x3Cu);
  EXPECT_EQ(bench.Read(IC_INTR_MASK), 0x8FFu);
  EXPECT_EQ(bench.Read(IC_ENABLE_STATUS), 0u);
  EXPECT_EQ(bench.Read(IC_RXFLR), 0u);
  EXPECT_EQ(bench.Read(IC_COMP_TYPE), 0x44570140u);
}

// TX_EMPTY follows the FIFO's level against IC_TX_TL while the controller is
// enabled, and while a disabled one still finishes on the bus (its flushed
// FIFO counts as empty); once disabled and idle it reads 0, so that a
// controller just out of reset raises no interrupt.
TEST(I2cControllerModelTest, TxEmptyOnlyWhileEnabledOrStillBusy) {
  Bench bench;
  EXPECT_EQ(bench.Read(IC_RAW_INTR_STAT) & TX_EMPTY, 0u) << "out of reset, disabled, idle";
  EXPECT_EQ(bench.Read(IC_INTR_STAT), 0u) << "with every interrupt unmasked";

  bench.Write(IC_TX_TL, 2);
  bench.SetUp(0x65, 110, 207);
  EXPECT_EQ(bench.Read(IC_RAW_INTR_STAT) & TX_EMPTY, TX_EMPTY) << "enabled, the FIFO empty";
  // The first command goes on the bus at once; three more stay queued.
  for (int i = 0; i < 4; ++i) bench.Write(IC_DATA_CMD, 0x100);
  EXPECT_EQ(bench.Read(IC_TXFLR), 3u);
  EXPECT_EQ(bench.Read(IC_RAW_INTR_STAT) & TX_EMPTY, 0u) << "above the threshold";
  // The first byte read, the second command is taken.
  for (int i = 0; i < 100 && bench.Read(IC_TXFLR) > 2; ++i) bench.Wait(sim::kMicrosecond);
  ASSERT_EQ(bench.Read(IC_TXFLR), 2u);
  EXPECT_EQ(bench.Read(IC_RAW_INTR_STAT) & TX_EMPTY, TX_EMPTY) << "at the threshold";

  bench.Write(IC_ENABLE, 0);  // the read in flight ends with a STOP first
  EXPECT_EQ(bench.Read(IC_RAW_INTR_STAT) & TX_EMPTY, TX_EMPTY) << "disabled, still on the bus";
  bench.Wait(sim::kMillisecond);
  ASSERT_EQ(bench.Read(IC_ENABLE_STATUS), 0u);
  EXPECT_EQ(bench.Read(IC_RAW_INTR_STAT) & TX_EMPTY, 0u) << "disabled and idle";
}

// ACTIVITY says the master worked since it was last cleared: a read of
// IC_CLR_ACTIVITY cannot clear it while the bus is busy, and the hardware
// clears it once the controller is disabled.
TEST(I2cControllerModelTest, ActivityIsLatchedUntilIdleOrDisabled) {
  Bench bench;
  bench.SetUp(0x65, 110, 207);
  bench.QueueProbe();
  bench.Wait(100 * sim::kMicrosecond);  // in the middle of the transfer
  bench.Read(IC_CLR_ACTIVITY);
  EXPECT_EQ(bench.Read(IC_RAW_INTR_STAT) & ACTIVITY, ACTIVITY) << "still busy";
  bench.Wait(5 * sim::kMillisecond);
  ASSERT_EQ(bench.Read(IC_STATUS) & STATUS_ACTIVITY, 0u);
  EXPECT_EQ(bench.Read(IC_RAW_INTR_STAT) & ACTIVITY, ACTIVITY) << "latched after the STOP";
  bench.Read(IC_CLR_ACTIVITY);
  EXPECT_EQ(bench.Read(IC_RAW_INTR_STAT) & ACTIVITY, 0u) << "cleared once idle";

  bench.Write(IC_DATA_CMD, 0x300);
  bench.Wait(sim::kMillisecond);
  ASSERT_EQ(bench.Read(IC_RAW_INTR_STAT) & (ACTIVITY | STOP_DET), ACTIVITY | STOP_DET);
  bench.Write(IC_ENABLE, 0);
  bench.Wait(sim::kMillisecond);
  ASSERT_EQ(bench.Read(IC_ENABLE_STATUS), 0u);
  EXPECT_EQ(bench.Read(IC_RAW_INTR_STAT) & (ACTIVITY | STOP_DET), STOP_DET)
      << "disabled: ACTIVITY cleared by the hardware, STOP_DET kept for software";
}

// The function's own registers beside the block: what it is, and values
// software keeps there, none of which the block's reset touches.
TEST(I2cControllerModelTest, PrivateRegistersOutliveTheBlocksReset) {
  Bench bench;
  EXPECT_EQ(bench.Read(CAPABILITIES), CAPABILITIES_NO_DMA) << "an I2C block without a DMA engine";
  bench.Write(CAPABILITIES, 0x20);
  EXPECT_EQ(bench.Read(CAPABILITIES), CAPABILITIES_NO_DMA) << "read-only";

  const std::uint32_t kept[] = {CLOCK_PARAMS, ACTIVELTR_VALUE, IDLELTR_VALUE, REMAP_ADDR_LO, REMAP_ADDR_HI};
  for (std::uint32_t reg : kept) bench.Write(reg, 0xFE600000 | reg);
  bench.Write(0x208, 0x1234);
  bench.Write(RESETS, 0);
  bench.Write(RESETS, 7);
  for (std::uint32_t reg : kept) EXPECT_EQ(bench.Read(reg), 0xFE600000 | reg) << std::hex << reg;
  EXPECT_EQ(bench.Read(0x208), 0u) << "reserved";
  EXPECT_EQ(bench.controller.Read(REMAP_ADDR_LO + 2, 2), 0xFE60u) << "narrower reads of the same register";
}

// A transfer longer than the FIFO, fed as it drains: the master holds SCL low
// while the FIFO is empty and carries on when it is filled again; the memory
// beside the HID device keeps what it was written and reads it back.
TEST(I2cControllerModelTest, ALongWriteAndReadBackThroughASmallFifo) {
  Bench bench({.txFifoDepth = 8, .rxFifoDepth = 8});
  auto memory = std::make_shared<sim::I2cMemory>();
  bench.controller.bus().Attach(0x50, memory);
  bench.SetUp(0x65, 110, 207);
  bench.Write(IC_ENABLE, 0);
  bench.Write(IC_TAR, 0x50);
  bench.Write(IC_ENABLE, 1);
  bench.Wait(bench.controller.setup().enableLag);

  constexpr unsigned kLength = 40;
  const auto byteAt = [](unsigned i) { return static_cast<std::uint32_t>((i * 37 + 11) & 0xFF); };
  // The word address 0xF0, then bytes that run past the memory's end.
  std::vector<std::uint32_t> words{0xF0};
  for (unsigned i = 0; i < kLength; ++i) words.push_back(byteAt(i) | (i + 1 == kLength ? CMD_STOP : 0));
  // The word address again, then the reads, the last with STOP.
  words.push_back(0xF0);
  for (unsigned i = 0; i < kLength; ++i) words.push_back(CMD_READ | (i + 1 == kLength ? CMD_STOP : 0));

  std::vector<std::uint32_t> received;
  std::size_t next = 0;
  for (int round = 0; round < 1000 && received.size() < kLength; ++round) {
    while (next < words.size() && (bench.Read(IC_STATUS) & STATUS_TFNF) != 0 &&
           bench.Read(IC_TXFLR) + bench.Read(IC_RXFLR) < 8) {
      bench.Write(IC_DATA_CMD, words[next++]);
    }
    while (bench.Read(IC_RXFLR) > 0) received.push_back(bench.Read(IC_DATA_CMD));
    bench.Wait(50 * sim::kMicrosecond);
  }
  EXPECT_EQ(bench.Read(IC_RAW_INTR_STAT) & (TX_ABRT | RX_OVER | TX_OVER), 0u);
  ASSERT_EQ(received.size(), kLength);
  for (unsigned i = 0; i < kLength; ++i) EXPECT_EQ(received[i], byteAt(i)) << i;
  EXPECT_EQ(memory->Bytes()[0x00], byteAt(16)) << "the address wrapped at the end";

  const std::string bytes = sim::DescribeBytes(bench.controller.record().Symbols());
  EXPECT_EQ(bytes.substr(0, 11), "S 50W+ f0+ ");
  EXPECT_NE(bytes.find("P S 50W+ f0+ Sr 50R+"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.substr(bytes.size() - 3), "- P") << "the last byte read is not acknowledged";
}

}  // namespace
