// SPDX-License-Identifier: BSD-2-Clause-Patent
// The calibration window against the PM timer: its steps and their order, the
// 364-tick wait across the counter's wrap, the interrupt flag, and the end of
// the wait when the timer does not advance.
#include <gtest/gtest.h>

#include <vector>

#include "sim/PmTimer.h"
#include "startup/CalibrationWindow.h"
#include "support/Scenario.h"
#include "support/StartUpTrace.h"

using namespace testsupport;

namespace {

constexpr std::uint32_t kLow24 = 0xFFFFFF;

PlatformSetup WithTimer(sim::PmTimerSetup timer, sim::Picoseconds portRead = 0) {
  return [=](sim::Platform &platform) {
    sim::AttachPmTimer(platform, timer);
    if (portRead) platform.timing.portRead = portRead;
  };
}

sim::PmTimerSetup StartingAt(std::uint32_t value) {
  sim::PmTimerSetup timer;
  timer.valueAtZero = value;
  return timer;
}

// Ticks from the first reading to each later one, in the low 24 bits.
std::vector<std::uint32_t> Elapsed(const std::vector<std::uint32_t> &readings) {
  std::vector<std::uint32_t> elapsed;
  for (std::size_t i = 1; i < readings.size(); ++i) {
    elapsed.push_back(sim::PmTicksBetween(readings.front(), readings[i]));
  }
  return elapsed;
}

std::vector<sim::Op> Ops(const std::vector<sim::Access> &accesses) {
  std::vector<sim::Op> ops;
  for (const sim::Access &a : accesses) ops.push_back(a.op);
  return ops;
}

// FLAGS, CLI, IN, RDTSC, IN, then PAUSE and IN in turn (no PAUSE before the
// first test), RDTSC, and the flag put back.
std::vector<sim::Op> WindowOps(std::size_t loopReadings, sim::Op restore) {
  using sim::Op;
  std::vector<Op> ops = {Op::Flags, Op::Cli, Op::PortRead, Op::Tsc, Op::PortRead};
  for (std::size_t i = 1; i < loopReadings; ++i) {
    ops.push_back(Op::Pause);
    ops.push_back(Op::PortRead);
  }
  ops.push_back(Op::Tsc);
  ops.push_back(restore);
  return ops;
}

class CalibrationWindowTest : public ScenarioTest {};

TEST_P(CalibrationWindowTest, RunsItsStepsInOrderOnTheDefaultBoardBeforeAnythingElse) {
  const Outcome run = Run();
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  const auto window = StartUpAccesses(run.trace());
  const auto readings = PortReadings(window);
  ASSERT_GE(readings.size(), 2u);
  EXPECT_EQ(Ops(window), WindowOps(readings.size() - 1, sim::Op::Sti));
  for (const sim::Access &a : window) {
    if (a.op == sim::Op::PortRead) EXPECT_EQ(a.address, sim::PlatformValues{}.pmTimerPort);
    if (a.op == sim::Op::PortRead) EXPECT_EQ(a.width, 4);
  }
  // The wait ends at the first reading 364 ticks or more after the start.
  const auto elapsed = Elapsed(readings);
  EXPECT_GE(elapsed.back(), 364u);
  for (std::size_t i = 0; i + 1 < elapsed.size(); ++i) EXPECT_LT(elapsed[i], 364u) << i;
  // The probe's first act, LocateProtocol, follows the window directly.
  ASSERT_GT(run.trace().Entries().size(), window.size());
  EXPECT_EQ(run.trace().Entries()[window.size()].op, sim::Op::Service);
}

TEST_P(CalibrationWindowTest, RunsEvenWhenTheSettingsProtocolIsMissing) {
  const Outcome run = Run([](sim::Platform &platform) { platform.firmware.settingsPublished = false; });
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  EXPECT_EQ(run.result.status, EFI_NOT_FOUND);
  EXPECT_GE(PortReadings(StartUpAccesses(run.trace())).size(), 2u);
}

// With port reads of 100 ns the timer is read at least twice in each of its
// 279 ns ticks, so every count is seen and the last two readings show
// exactly where the wait ends.
TEST_P(CalibrationWindowTest, EndsAtTheFirstReading364TicksAfterTheStartAndNot363) {
  constexpr sim::Picoseconds kFastPort = 100 * sim::kNanosecond;
  sim::PmTimerSetup highBits = StartingAt(0xFFFF00);
  highBits.upperBits = 0xFF000000;
  sim::PmTimerSetup thirtyTwoBit = StartingAt(0xFFFFFF00);
  thirtyTwoBit.thirtyTwoBit = true;
  const struct {
    const char *name;
    sim::PmTimerSetup timer;
    std::uint32_t lastLow24;
  } cases[] = {
      {"from 0", StartingAt(0), 0x00016C},
      {"from 0x123456", StartingAt(0x123456), 0x1235C2},
      {"across bit 23", StartingAt(0x7FFF00), 0x80006C},
      {"across the 24-bit wrap", StartingAt(0xFFFF00), 0x00006C},
      {"to the wrap exactly", StartingAt(0xFFFE94), 0x000000},
      {"bits 24 to 31 set", highBits, 0x00006C},
      {"32-bit timer across its wrap", thirtyTwoBit, 0x00006C},
  };
  for (const auto &c : cases) {
    const Outcome run = Run(WithTimer(c.timer, kFastPort));
    ASSERT_TRUE(run.result.returned) << c.name << ": " << run.result.failure;
    const auto readings = PortReadings(StartUpAccesses(run.trace()));
    ASSERT_GE(readings.size(), 3u) << c.name;
    EXPECT_EQ(readings.front() & kLow24, c.timer.valueAtZero & kLow24) << c.name;
    EXPECT_EQ(readings.back() & kLow24, c.lastLow24) << c.name;
    EXPECT_EQ(readings[readings.size() - 2] & kLow24, (c.lastLow24 - 1) & kLow24) << c.name;
    const auto elapsed = Elapsed(readings);
    for (std::size_t i = 0; i + 1 < elapsed.size(); ++i) {
      ASSERT_LT(elapsed[i], 364u) << c.name << ": reading " << i + 1;
    }
  }
}

TEST_P(CalibrationWindowTest, BitsAboveTheLow24ChangeNothing) {
  sim::PmTimerSetup plain = StartingAt(0xFFFF80);
  sim::PmTimerSetup highBits = plain;
  highBits.upperBits = 0xA5000000;
  const Outcome reference = Run(WithTimer(plain));
  const Outcome withHighBits = Run(WithTimer(highBits));
  const auto a = StartUpAccesses(reference.trace());
  const auto b = StartUpAccesses(withHighBits.trace());
  ASSERT_EQ(Ops(a), Ops(b));
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].time, b[i].time) << i;
    if (a[i].op == sim::Op::PortRead) {
      EXPECT_EQ(b[i].value, a[i].value | 0xA5000000) << i;
    }
  }
}

TEST_P(CalibrationWindowTest, PutsTheInterruptFlagBackAsFoundAndNeverUnmasksMaskedInterrupts) {
  for (const bool enabled : {true, false}) {
    const Outcome run = Run([&](sim::Platform &platform) { platform.interruptsEnabled = enabled; });
    ASSERT_TRUE(run.result.returned) << run.result.failure;
    const auto window = StartUpAccesses(run.trace());
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(window.front().value & (1u << 9), enabled ? 1u << 9 : 0u);
    EXPECT_EQ(window.back().op, enabled ? sim::Op::Sti : sim::Op::Cli) << enabled;
    EXPECT_EQ(CountOf(run.trace().Entries(), sim::Op::Sti), enabled ? 1 : 0);
    EXPECT_EQ(run.result.interruptsEnabledAtReturn, enabled);
  }
}

// A timer that does not advance ends the window after it has read the same
// PmTimerStallReadings times in a row; the boot goes on with the probe.
TEST_P(CalibrationWindowTest, ATimerThatDoesNotAdvanceEndsTheWaitAfter64UnchangedReadings) {
  sim::PmTimerSetup frozenAtZero = StartingAt(0);
  frozenAtZero.stopsAt = 0;
  sim::PmTimerSetup frozenAtWrap = StartingAt(0xFFFFFF);
  frozenAtWrap.stopsAt = 0;
  sim::PmTimerSetup frozenHigh = StartingAt(0x123456);
  frozenHigh.stopsAt = 0;
  frozenHigh.upperBits = 0xFF000000;
  sim::PmTimerSetup stopsHalfway = StartingAt(0x400000);
  stopsHalfway.stopsAt = 50 * sim::kMicrosecond;
  const struct {
    const char *name;
    PlatformSetup setup;
    bool stoppedFromTheStart;
  } cases[] = {
      {"absent, reads all ones", [](sim::Platform &platform) { sim::RemovePmTimer(platform); }, true},
      {"frozen at 0", WithTimer(frozenAtZero), true},
      {"frozen at 0xFFFFFF", WithTimer(frozenAtWrap), true},
      {"frozen with bits 24 to 31 set", WithTimer(frozenHigh), true},
      {"stops 50 us into the window", WithTimer(stopsHalfway), false},
  };
  for (const auto &c : cases) {
    const Outcome run = Run(c.setup);
    ASSERT_TRUE(run.result.returned) << c.name << ": " << run.result.failure;
    const auto window = StartUpAccesses(run.trace());
    const auto readings = PortReadings(window);
    ASSERT_GT(readings.size(), PmTimerStallReadings) << c.name;
    // The last reading that changed, then PmTimerStallReadings more like it.
    std::size_t same = 1;
    while (same < readings.size() && readings[readings.size() - 1 - same] == readings.back()) ++same;
    EXPECT_EQ(same, PmTimerStallReadings + 1) << c.name;
    if (c.stoppedFromTheStart) {
      // The start reading and 64 more: every boot of a machine without a
      // timer at the port pays these.
      EXPECT_EQ(readings.size(), 65u) << c.name;
      // 65 reads of 1 us and 64 pauses: about 67.6 us of simulated time.
      EXPECT_LT(window.back().time - window.front().time, 70 * sim::kMicrosecond) << c.name;
    }
    EXPECT_LT(sim::PmTicksBetween(readings.front(), readings.back()), 364u) << c.name;
    EXPECT_EQ(Ops(window), WindowOps(readings.size() - 1, sim::Op::Sti)) << c.name;
    EXPECT_TRUE(run.result.interruptsEnabledAtReturn) << c.name;
  }
}

// Read as fast as the bounds allow (each reading, port read and PAUSE
// together, FastestPmTimerReadingPicoseconds apart: 64 readings to a tick), a
// running timer still gets its full 364 ticks, from every phase of a tick at
// which the window may begin; and it needs no more readings than the cap.
TEST_P(CalibrationWindowTest, ARunningTimerReadAtTheFastestReadingTimeIsWaitedOutInFull) {
  for (const sim::Picoseconds phase : {0, 1, 100 * 1000, 279 * 1000}) {
    const Outcome run = Run([&](sim::Platform &platform) {
      sim::PmTimerSetup timer;
      // The count at time 0 is exact; starting `phase` into a tick moves
      // every later reading against the tick edges.
      platform.clock().Advance(phase);
      sim::AttachPmTimer(platform, timer);
      platform.timing.portRead = FastestPmTimerReadingPicoseconds;
      platform.timing.pause = 0;
    });
    ASSERT_TRUE(run.result.returned) << run.result.failure;
    const auto readings = PortReadings(StartUpAccesses(run.trace()));
    EXPECT_GT(readings.size(), 364u * 60) << phase;
    EXPECT_LE(readings.size(), 1 + std::size_t{PmTimerMaxReadings}) << phase;
    EXPECT_EQ(sim::PmTicksBetween(readings.front(), readings.back()), 364u) << phase;
  }
}

HIDPROBE_SCENARIOS_ON_ALL_TARGETS(CalibrationWindowTest);

}  // namespace
