// SPDX-License-Identifier: BSD-2-Clause-Patent
// The comparison of the board's driver with the image runner's: what it lets
// real time decide (how long a wait lasts, how the commands and the received
// bytes interleave, how far the commands ran ahead of an abort) and what it
// does not (any other access, the value that ends a wait, the bytes). The
// two drivers below make one transfer as the image runner's and the board's
// do: the first queues every command before the bus has carried a byte, the
// second one command and one byte a pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "board/AccessLog.h"
#include "board/BoardCase.h"
#include "board/ComparedSequence.h"
#include "board/DriverSpan.h"
#include "sim/I2cController.h"

namespace board {
namespace {

// The default board's platform values.
const sim::PlatformValues kBoard;

constexpr sim::Op R = sim::Op::Read, W = sim::Op::Write;
constexpr std::uint64_t kRegisters = 0xFE600000;
constexpr FunctionPlace kController1{0x15, 1};

sim::Access Register(sim::Op op, std::uint32_t offset, std::uint64_t value) {
  return {op, 4, kRegisters + offset, value, 0};
}

sim::Access Config(sim::Op op, std::uint16_t offset, std::uint8_t width, std::uint64_t value) {
  return {op, width, EcamAddress(kController1, offset, kBoard), value, 0};
}

struct Transfer {
  std::vector<std::uint64_t> commands = {0x01, 0x00, 0x100, 0x300};
  std::vector<std::uint64_t> bytes = {0x1E, 0x00};
  bool aborted = false;
  std::uint64_t disabledAt = 0;  // IC_ENABLE_STATUS when the disable wait ends
};

// Around the loop: the preparation's write, the enable, the waits, the
// disable and the reset.
std::vector<sim::Access> Around(const Transfer &transfer, std::size_t enableReads, std::size_t disableReads,
                                const std::vector<sim::Access> &loop) {
  std::vector<sim::Access> run = {Config(W, 0x04, 2, 0x0006), Register(W, sim::dw::RESETS, 7),
                                  Register(W, sim::dw::IC_ENABLE, 1)};
  for (std::size_t i = 1; i <= enableReads; ++i) run.push_back(Register(R, sim::dw::IC_ENABLE_STATUS, i == enableReads));
  run.insert(run.end(), loop.begin(), loop.end());
  if (transfer.aborted) run.push_back(Register(R, sim::dw::IC_CLR_TX_ABRT, 0));
  run.push_back(Register(R, sim::dw::IC_ENABLE, 1));
  run.push_back(Register(W, sim::dw::IC_ENABLE, 0));
  for (std::size_t i = 1; i <= disableReads; ++i) {
    run.push_back(Register(R, sim::dw::IC_ENABLE_STATUS, i == disableReads ? transfer.disabledAt : 1));
  }
  run.push_back(Register(W, sim::dw::RESETS, 0));
  return run;
}

// Every command queued first, then the bytes as they come, with status reads
// between: the image runner's driver, far faster than the bus.
std::vector<sim::Access> FastDriver(const Transfer &transfer) {
  std::vector<sim::Access> loop;
  for (const std::uint64_t command : transfer.commands) {
    loop.push_back(Register(R, sim::dw::IC_RAW_INTR_STAT, 0x10));
    loop.push_back(Register(R, sim::dw::IC_STATUS, 0x06));
    loop.push_back(Register(W, sim::dw::IC_DATA_CMD, command));
  }
  for (const std::uint64_t byte : transfer.bytes) {
    for (int idle = 0; idle < 3; ++idle) loop.push_back(Register(R, sim::dw::IC_STATUS, 0x01));
    loop.push_back(Register(R, sim::dw::IC_STATUS, 0x0B));
    loop.push_back(Register(R, sim::dw::IC_DATA_CMD, byte));
  }
  return Around(transfer, 2, 13, loop);
}

// A command and a byte a pass: the board's driver, slower than a byte.
std::vector<sim::Access> SlowDriver(const Transfer &transfer) {
  std::vector<sim::Access> loop;
  for (std::size_t i = 0; i < std::max(transfer.commands.size(), transfer.bytes.size()); ++i) {
    loop.push_back(Register(R, sim::dw::IC_RAW_INTR_STAT, 0x10));
    loop.push_back(Register(R, sim::dw::IC_STATUS, 0x27));
    if (i < transfer.commands.size()) loop.push_back(Register(W, sim::dw::IC_DATA_CMD, transfer.commands[i]));
    if (i < transfer.bytes.size()) loop.push_back(Register(R, sim::dw::IC_DATA_CMD, transfer.bytes[i]));
  }
  return Around(transfer, 1, 1, loop);
}

std::vector<ComparedStep> Reduce(const std::vector<sim::Access> &run) {
  ComparedSequence sequence(kBoard);
  for (const sim::Access &access : run) sequence.Add(access);
  return sequence.Steps();
}

std::string Verdict(const std::vector<sim::Access> &board, const std::vector<sim::Access> &runner) {
  const auto difference = FirstDifference(Reduce(board), Reduce(runner));
  return difference ? "step " + std::to_string(difference->index + 1) + ": " + difference->why : "same";
}

TEST(ComparedSequenceTest, ReducesAWaitToItsEndAndTheLoopToItsCommandsAndBytes) {
  const Transfer transfer;
  const std::vector<ComparedStep> steps = Reduce(FastDriver(transfer));
  std::vector<std::string> described;
  for (const ComparedStep &step : steps) described.push_back(Describe(step));
  EXPECT_EQ(described, (std::vector<std::string>{
                           "W16 0x00000000c00a9004 <- 0x0006",
                           "W32 0x00000000fe600204 <- 0x00000007",
                           "W32 0x00000000fe60006c <- 0x00000001",
                           "R32 0x00000000fe60009c -> 0x00000001 (a wait of 2 reads)",
                           "IC_DATA_CMD 0x00000000fe600010: 4 commands [1 0 100 300], 2 bytes [1e 0]",
                           "R32 0x00000000fe60006c -> 0x00000001",
                           "W32 0x00000000fe60006c <- 0x00000000",
                           "R32 0x00000000fe60009c -> 0x00000000 (a wait of 13 reads)",
                           "W32 0x00000000fe600204 <- 0x00000000",
                       }));
}

// What real time decides on the board passes; anything else the drivers do
// differently is found at its step.
TEST(ComparedSequenceTest, LeavesToTimeOnlyWhatTimeDecides) {
  Transfer aborted;
  aborted.commands = {0x01};
  aborted.bytes = {};
  aborted.aborted = true;
  Transfer queuedAll = aborted;
  queuedAll.commands = Transfer().commands;
  Transfer otherBytes;
  otherBytes.bytes = {0x1E, 0x01};
  Transfer stillEnabled;
  stillEnabled.disabledAt = 1;
  Transfer shortOfStop;
  shortOfStop.commands = {0x01, 0x00, 0x100};
  Transfer otherCommands = queuedAll;
  otherCommands.commands[0] = 0x02;

  const struct {
    const char *what;
    std::vector<sim::Access> board, runner;
    std::string verdict;
  } cases[] = {
      {"waits of other lengths, other interleaving, other status reads", SlowDriver(Transfer()),
       FastDriver(Transfer()), "same"},
      {"an abort seen after one command, or after all", SlowDriver(aborted), FastDriver(queuedAll), "same"},
      {"other bytes received", SlowDriver(otherBytes), FastDriver(Transfer()), "step 5: different bytes received"},
      {"a wait ended by another value", SlowDriver(stillEnabled), FastDriver(Transfer()),
       "step 8: a different access"},
      {"fewer commands with no abort", SlowDriver(shortOfStop), FastDriver(Transfer()),
       "step 5: different commands written, in a transfer that no abort ended"},
      {"other commands before an abort", SlowDriver(aborted), FastDriver(otherCommands),
       "step 5: commands that part before the abort"},
  };
  for (const auto &c : cases) EXPECT_EQ(Verdict(c.board, c.runner), c.verdict) << c.what;

  std::vector<sim::Access> otherValue = SlowDriver(Transfer());
  otherValue[0].value = 0x0002;
  EXPECT_EQ(Verdict(otherValue, FastDriver(Transfer())), "step 1: a different access");
  std::vector<sim::Access> oneMore = SlowDriver(Transfer());
  oneMore.push_back(Config(R, 0x84, 1, 0x08));
  EXPECT_EQ(Verdict(oneMore, FastDriver(Transfer())), "step 10: the board's driver made more");
}

// The run with `extra` made just before (or after) the first access that
// `at` picks.
std::vector<sim::Access> With(std::vector<sim::Access> run, const sim::Access &at, bool after,
                              const sim::Access &extra) {
  const auto found = std::find(run.begin(), run.end(), at);
  EXPECT_NE(found, run.end()) << Untimed(at);
  run.insert(after ? found + 1 : found, extra);
  return run;
}

// Status reads are left to time only in the transfer's loop, while the
// controller is enabled: one before the enabling write, after the disabling
// write, or of another controller's registers is compared like any other
// access.
TEST(ComparedSequenceTest, LeavesOutStatusReadsOnlyWhileTheControllerIsEnabled) {
  const sim::Access enable = Register(W, sim::dw::IC_ENABLE, 1), disable = Register(W, sim::dw::IC_ENABLE, 0),
                    enabled = Register(R, sim::dw::IC_ENABLE_STATUS, 1);
  sim::Access otherController = Register(R, sim::dw::IC_STATUS, 0x06);
  otherController.address += 0x1000;
  const struct {
    const char *what;
    std::vector<sim::Access> board;
    std::string verdict;
  } cases[] = {
      {"IC_STATUS before the enabling write",
       With(SlowDriver(Transfer()), enable, false, Register(R, sim::dw::IC_STATUS, 0x06)),
       "step 3: a different access"},
      {"IC_INTR_STAT before the enabling write",
       With(SlowDriver(Transfer()), enable, false, Register(R, sim::dw::IC_INTR_STAT, 0)),
       "step 3: a different access"},
      {"IC_RAW_INTR_STAT after the disabling write",
       With(SlowDriver(Transfer()), disable, true, Register(R, sim::dw::IC_RAW_INTR_STAT, 0x10)),
       "step 8: a different access"},
      {"another controller's IC_STATUS in the loop", With(SlowDriver(Transfer()), enabled, true, otherController),
       "step 5: a different access"},
  };
  for (const auto &c : cases) EXPECT_EQ(Verdict(c.board, FastDriver(Transfer())), c.verdict) << c.what;
}

// The log as the server writes it, read back: every form of access it
// serves, its time to the nanosecond; events and other lines are none.
TEST(AccessLogTest, ReadsBackWhatItWrites) {
  const sim::Access accesses[] = {
      {sim::Op::Read, 1, 0xC00A9084, 0x08, 1'234'567'000},
      {sim::Op::Write, 2, 0xC00A9004, 0x0006, 5'000},
      {sim::Op::Read, 4, 0xFE600010, 0x1E, 1'383'928'280'000},
      {sim::Op::Write, 8, 0xFE600000, 0x0123456789ABCDEF, 0},
      {sim::Op::PortRead, 4, 0x6000, 0xFFFFFFFF, 7'000},
      {sim::Op::PortWrite, 1, 0x6004, 0x5A, 8'000},
  };
  for (const sim::Access &access : accesses) {
    EXPECT_EQ(ParseAccess(sim::Describe(access)), access) << sim::Describe(access);
  }
  for (const char *line : {"# 00:15.1 device reset: the case's function anew        @ 69614.918us",
                           "R32 0x00000000c00a9010 -> 0xfe702004",
                           "R12 0x00000000c00a9010 -> 0xfe702004 @ 1.000us", ""}) {
    EXPECT_EQ(ParseAccess(line), std::nullopt) << line;
  }
}

// The driver's part of a log: after QEMU's sizing and the reset, from its
// first access to controller 1 (the publisher's write-back of another
// function before it) to the enumerator's first ID read.
TEST(DriverSpanTest, BeginsAtControllerOneAndEndsWhereTheEnumerationBegins) {
  const FunctionPlace controller4{0x19, 0};
  const auto line = [](const sim::Access &access) { return sim::Describe(access) + "\n"; };
  std::string log = line({R, 4, EcamAddress(kController1, 0x10, kBoard), 0xFE702004, 1}) +
                    "# 00:15.1 device reset: the case's function anew @ 2.000us\n"
                    "# 00:19.0 device reset: the case's function anew @ 2.000us\n" +
                    line({R, 4, EcamAddress(controller4, 0x10, kBoard), 0xFE708004, 3}) +
                    line({W, 4, EcamAddress(controller4, 0x10, kBoard), 0xFE708004, 4}) +
                    line({R, 1, EcamAddress(kController1, 0x84, kBoard), 0x08, 5}) +
                    "# 00:15.1 INTx asserted @ 6.000us\n" +
                    line({R, 4, kRegisters, 0x7F, 7}) +
                    line({R, 4, EcamAddress(kController1, 0x00, kBoard), 0x51E91E5A, 8}) +
                    line({R, 2, EcamAddress(kController1, 0x04, kBoard), 0x0006, 9});
  std::istringstream in(log);
  const DriverSpan span = ReadDriverSpan(in, kController1, kBoard);
  EXPECT_EQ(span.before, 2u);
  EXPECT_EQ(span.firstLine, 6u);
  EXPECT_EQ(span.endLine, 9u);
  ASSERT_EQ(span.accesses.size(), 2u);
  EXPECT_EQ(span.accesses[1].address, kRegisters);
}

TEST(ReachesServedFunctionTest, TheServedConfigurationSpacesAndEveryRegisterWindow) {
  const std::vector<FunctionPlace> served = {kController1};
  const struct {
    sim::Access access;
    bool reaches;
  } cases[] = {
      {Config(R, 0x84, 1, 0x08), true},
      {{R, 2, EcamAddress({0x1F, 0}, 0x02, kBoard), 0x5181, 0}, false},  // the hub
      {{R, 2, EcamAddress({0x19, 0}, 0x00, kBoard), 0x1E5A, 0}, false},  // a controller not served
      {{R, 2, 0xFE023002, 0xFFFF, 0}, false},                    // a configuration mirror
      {Register(R, sim::dw::IC_CON, 0x7F), true},
      {{sim::Op::PortRead, 4, 0x1808, 0x3A5C13, 0}, false},      // the PM timer
  };
  for (const auto &c : cases) EXPECT_EQ(ReachesServedFunction(c.access, served, kBoard), c.reaches) << Untimed(c.access);
}

}  // namespace
}  // namespace board
