// SPDX-License-Identifier: BSD-2-Clause-Patent
// The bus as a logic analyser shows it: the VCD text of a controller's record,
// the enable and status levels beside the lines (checked against every read
// the driver made of those registers), and the bus timing read back from the
// lines of a whole run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Uefi.h"
#include "runner/Waveform.h"
#include "sim/I2cBoard.h"
#include "sim/Presets.h"
#include "support/Scenario.h"

using namespace sim::dw;
using sim::kMicrosecond;
using sim::kNanosecond;
using sim::Picoseconds;
using testsupport::RunOn;

namespace {

// Where the probe maps controller 1's registers for its transfer.
constexpr std::uint64_t kRegisters = 0xFE600000;

sim::I2cControllerLevels Levels(Picoseconds time, bool inReset, bool enable, bool status, bool activity) {
  return {.time = time, .inReset = inReset, .enable = enable, .enableStatus = status, .activity = activity};
}

TEST(WaveformTest, VcdHoldsEveryChangeAtItsTimeBetweenIdleMargins) {
  sim::I2cBusRecord record;
  record.Show(Levels(0, true, false, false, false));
  record.Show(Levels(19 * kMicrosecond, false, false, false, false));
  record.Show(Levels(20 * kMicrosecond, false, true, false, false));
  record.Show(Levels(20 * kMicrosecond + 400 * kNanosecond, false, true, true, false));
  record.Drive(21 * kMicrosecond, true, false);  // START, and the controller busy at once
  record.Show(Levels(21 * kMicrosecond, false, true, true, true));
  record.Drive(22 * kMicrosecond, false, false);
  record.Drive(23 * kMicrosecond, true, false);
  record.Drive(24 * kMicrosecond, true, true);  // STOP
  record.Show(Levels(24 * kMicrosecond, false, true, true, false));
  record.Show(Levels(25 * kMicrosecond, true, false, false, false));
  EXPECT_EQ(runner::I2cVcd(record, "a test bus"),
            "$comment a test bus $end\n"
            "$version hidprobe-sim $end\n"
            "$timescale 1 ns $end\n"
            "$scope module i2c $end\n"
            "$var wire 1 C scl $end\n"
            "$var wire 1 D sda $end\n"
            "$var wire 1 R in_reset $end\n"
            "$var wire 1 E ic_enable $end\n"
            "$var wire 1 S ic_enable_status $end\n"
            "$var wire 1 A activity $end\n"
            "$upscope $end\n"
            "$enddefinitions $end\n"
            "#0\n$dumpvars\n1C\n1D\n1R\n0E\n0S\n0A\n$end\n"
            "#19000\n0R\n"
            "#20000\n1E\n"
            "#20400\n1S\n"
            "#21000\n0D\n1A\n"
            "#22000\n0C\n"
            "#23000\n1C\n"
            "#24000\n1D\n0A\n"
            "#25000\n1R\n0E\n0S\n"
            "#35000\n");
}

// The coarsest timescale that keeps every change exact; a record that begins
// within the margin starts the dump at 0 with the levels of time 0.
TEST(WaveformTest, VcdTimescaleKeepsEveryChangeExact) {
  const struct {
    Picoseconds change;
    const char *timescale;
    const char *stamp;
    const char *begin;
  } cases[] = {
      {21 * kMicrosecond, "$timescale 1 ns $end", "\n#21000\n0D\n", "#11000\n$dumpvars"},
      {21 * kMicrosecond + 100, "$timescale 100 ps $end", "\n#210001\n0D\n", "#110000\n$dumpvars"},
      {21 * kMicrosecond + 10, "$timescale 10 ps $end", "\n#2100001\n0D\n", "#1100000\n$dumpvars"},
      {21 * kMicrosecond + 1, "$timescale 1 ps $end", "\n#21000001\n0D\n", "#11000000\n$dumpvars"},
      {5 * kMicrosecond, "$timescale 1 ns $end", "\n#5000\n0D\n", "#0\n$dumpvars"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stamp);
    sim::I2cBusRecord record;
    record.Drive(c.change, true, false);
    const std::string vcd = runner::I2cVcd(record, "");
    EXPECT_NE(vcd.find(c.timescale), std::string::npos) << vcd;
    EXPECT_NE(vcd.find(c.stamp), std::string::npos) << vcd;
    EXPECT_NE(vcd.find(c.begin), std::string::npos) << vcd;
  }
}

// The levels the record shows at `time`: the last change at or before it.
sim::I2cControllerLevels LevelsAt(const sim::I2cBusRecord &record, Picoseconds time) {
  sim::I2cControllerLevels now{};
  for (const auto &level : record.ControllerLevels()) {
    if (level.time > time) break;
    now = level;
  }
  return now;
}

// On whole runs of the driver, the enable, enable-status and activity levels
// are what the driver read from those registers at every read, and its writes
// to IC_ENABLE and the reset control are where the record says; the
// transfer's timing comes from those writes and from the lines.
TEST(WaveformTest, RecordedLevelsAgreeWithEveryRegisterAccessOfARun) {
  const struct {
    const char *name;
    testsupport::PlatformSetup setup;
    bool stopBeforeDisable;  // the driver waits for the STOP (it saw ACTIVITY clear)
  } cases[] = {
      {"the device answers", {}, true},
      {"no device", [](sim::Platform &p) { sim::RemoveHidDevice(p); }, false},
      {"a wrong descriptor", [](sim::Platform &p) { sim::HidDevice(p)->descriptor[3] = 0x02; }, true},
  };
  auto host = runner::MakeHostTarget(testsupport::kShippedImagePath);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const testsupport::Outcome run = RunOn(*host, c.setup);
    const sim::I2cController *controller = runner::SyncedController(*run.platform, sim::kHidDeviceController);
    ASSERT_NE(controller, nullptr);
    const sim::I2cBusRecord &record = controller->record();

    std::vector<Picoseconds> enableWrites, disableWrites;
    std::optional<Picoseconds> lastSawEnabled, firstSawDisabled;
    std::size_t checked = 0;
    for (const sim::Access &a : run.trace().Entries()) {
      if (a.address < kRegisters || a.address > kRegisters + RESETS) continue;
      const std::uint64_t reg = a.address - kRegisters;
      const sim::I2cControllerLevels level = LevelsAt(record, a.time);
      if (a.op == sim::Op::Write && reg == RESETS) {
        EXPECT_EQ(level.inReset, (a.value & 3) != 3) << "write of " << a.value;
      } else if (a.op == sim::Op::Write && reg == IC_ENABLE) {
        ((a.value & 1) ? enableWrites : disableWrites).push_back(a.time);
        EXPECT_EQ(level.enable, (a.value & 1) != 0);
        if (LevelsAt(record, a.time - 1).enable != level.enable) {
          EXPECT_EQ(level.time, a.time) << "a write that changes the bit changes ic_enable at its own time";
        }
      } else if (a.op == sim::Op::Read && reg == IC_ENABLE_STATUS) {
        EXPECT_EQ(level.enableStatus, (a.value & 1) != 0) << "read at " << a.time;
        if (a.value & 1) {
          lastSawEnabled = a.time;
        } else if (!enableWrites.empty() && disableWrites.back() > enableWrites.back() && !firstSawDisabled) {
          firstSawDisabled = a.time;
        }
        ++checked;
      } else if (a.op == sim::Op::Read && reg == IC_STATUS) {
        EXPECT_EQ(level.activity, (a.value & STATUS_ACTIVITY) != 0) << "read at " << a.time;
        ++checked;
      } else if (a.op == sim::Op::Read && reg == IC_ENABLE) {
        EXPECT_EQ(level.enable, (a.value & 1) != 0) << "read at " << a.time;
      }
    }
    EXPECT_GT(checked, 10u);

    const runner::BusTiming timing = runner::MeasureBus(record);
    ASSERT_EQ(timing.transfers.size(), 1u);
    ASSERT_EQ(enableWrites.size(), 1u);
    ASSERT_EQ(disableWrites.size(), 2u) << "IC_ENABLE = 0 in set-up, then the bit cleared";
    const runner::TransferTiming &t = timing.transfers[0];
    EXPECT_EQ(t.enabled, enableWrites[0]);
    EXPECT_EQ(t.disabled, disableWrites[1]);
    ASSERT_TRUE(t.statusCleared && lastSawEnabled && firstSawDisabled);
    EXPECT_GT(*t.statusCleared, *lastSawEnabled);
    EXPECT_LE(*t.statusCleared, *firstSawDisabled);

    // The bus time on the lines is the record's own from START to STOP.
    const auto &symbols = record.Symbols();
    ASSERT_TRUE(t.start && t.stop);
    ASSERT_FALSE(symbols.empty());
    EXPECT_EQ(*t.start, symbols.front().begin);
    EXPECT_EQ(*t.stop, symbols.back().end);
    EXPECT_EQ(*t.stop < *t.disabled, c.stopBeforeDisable);
  }
}

// Runs that end with the controller put back into reset while enabled or
// while it still owns the bus: the report calls neither a disable by the
// driver nor a STOP.
TEST(WaveformTest, WhatResetEndsIsNeitherADisableNorAStop) {
  const struct {
    const char *name;
    testsupport::PlatformSetup setup;
    bool disabledByWrite, started;
    const char *waveform, *driver;  // in the report's lines
  } cases[] = {
      {"the controller never reports itself enabled",
       [](sim::Platform &p) { sim::ControllerModel(p, sim::kHidDeviceController)->faults.enableStatusNeverSet = true; },
       false, false, "no START", "never cleared by a write; into reset"},
      {"the device holds SCL low after 12 bytes",
       [](sim::Platform &p) {
         sim::HidDevice(p)->stopAfterBytes = 12;
         sim::HidDevice(p)->stopMode = sim::HidI2cDevice::StopMode::HoldClock;
       },
       true, true, "no STOP: the lines were let go in reset", "IC_ENABLE_STATUS clear only in reset"},
  };
  auto host = runner::MakeHostTarget(testsupport::kShippedImagePath);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const testsupport::Outcome run = RunOn(*host, [&](sim::Platform &p) {
      p.tscHz = 1'000'000'000'000;  // the deadline passes after 1.6 ms of simulated time
      c.setup(p);
    });
    ASSERT_EQ(run.result.status, EFI_TIMEOUT);
    const sim::I2cController *controller = runner::SyncedController(*run.platform, sim::kHidDeviceController);
    const runner::BusTiming timing = runner::MeasureBus(controller->record());
    ASSERT_EQ(timing.transfers.size(), 1u);
    const runner::TransferTiming &t = timing.transfers[0];
    EXPECT_EQ(t.disabled.has_value(), c.disabledByWrite);
    EXPECT_EQ(t.start.has_value(), c.started);
    EXPECT_FALSE(t.stop);
    ASSERT_TRUE(t.reset);
    EXPECT_GT(*t.reset - t.enabled, 1600 * kMicrosecond);
    const std::vector<std::string> lines = runner::DescribeBusTiming(sim::kHidDeviceController, timing);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(c.waveform), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(c.driver), std::string::npos) << lines[1];
  }
}

// The bus the probe's counts make, held against the fast-mode limits of the
// I2C-bus specification (100 MHz controller clock).
TEST(WaveformTest, TheProbeTransferIsAFastModeBus) {
  auto host = runner::MakeHostTarget(testsupport::kShippedImagePath);
  const testsupport::Outcome run = RunOn(*host);
  const sim::I2cController *controller = runner::SyncedController(*run.platform, sim::kHidDeviceController);
  ASSERT_NE(controller, nullptr);
  const auto &lines = controller->record().Lines();
  const runner::BusTiming timing = runner::MeasureBus(controller->record());

  // The shortest of each interval over the whole transfer.
  Picoseconds holdStart = ~0ULL, setUpRestart = ~0ULL, setUpStop = ~0ULL, setUpData = ~0ULL,
              holdData = ~0ULL, low = ~0ULL, high = ~0ULL;
  Picoseconds sclRose = 0, sclFell = 0, sdaChangedLow = 0;
  bool sdaChangedWhileLow = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const sim::I2cLines &was = lines[i - 1], &now = lines[i];
    if (was.scl && now.scl && was.sda != now.sda) {
      (now.sda ? setUpStop : setUpRestart) = std::min(now.sda ? setUpStop : setUpRestart, now.time - sclRose);
      if (!now.sda) {
        const auto fall = std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end(),
                                       [](const sim::I2cLines &l) { return !l.scl; });
        if (fall != lines.end()) holdStart = std::min(holdStart, fall->time - now.time);
      }
    }
    if (!was.scl && !now.scl && was.sda != now.sda) {
      holdData = std::min(holdData, now.time - sclFell);
      sdaChangedLow = now.time;
      sdaChangedWhileLow = true;
    }
    if (!was.scl && now.scl) {
      low = std::min(low, now.time - sclFell);
      if (sdaChangedWhileLow) setUpData = std::min(setUpData, now.time - sdaChangedLow);
      sdaChangedWhileLow = false;
      sclRose = now.time;
    }
    if (was.scl && !now.scl) {
      if (sclFell != 0) high = std::min(high, now.time - sclRose);
      sclFell = now.time;
    }
  }
  const struct {
    const char *name;
    Picoseconds measured, minimum;
  } limits[] = {
      {"tLOW", low, 1300 * kNanosecond},
      {"tHIGH", high, 600 * kNanosecond},
      {"tHD;STA", holdStart, 600 * kNanosecond},
      {"tSU;STA (repeated START)", setUpRestart, 600 * kNanosecond},
      {"tSU;STO", setUpStop, 600 * kNanosecond},
      {"tSU;DAT", setUpData, 100 * kNanosecond},
      {"tHD;DAT, SDA changing only after SCL fell", holdData, 1},
  };
  for (const auto &l : limits) {
    EXPECT_GE(l.measured, l.minimum) << l.name;
    EXPECT_NE(l.measured, ~0ULL) << l.name << " never seen";
  }
  ASSERT_NE(timing.sclHigh + timing.sclLow, 0u);
  EXPECT_LE(1e12 / static_cast<double>(timing.sclHigh + timing.sclLow), 400e3) << "fSCL";
}

// The report's waveform line names each fast-mode bound the programmed clock
// breaks: counts that suit one controller clock run past 400 kHz on a faster
// one, and a count too small gives too short a low or high period.
TEST(WaveformTest, TheReportSaysWhereTheClockLeavesFastMode) {
  const struct {
    const char *name;
    std::uint64_t clockHz;
    sim::PlatformValuesPatch counts;
    const char *rate;
    const char *beyond;  // empty: within fast mode
  } cases[] = {
      {"the default counts on the default clock", 100'000'000, {}, "SCL 303.030 kHz", ""},
      {"the default counts on a 133 MHz clock", 133'000'000, {}, "SCL 403.030 kHz",
       ": past fast mode's 400 kHz"},
      {"exactly 400 kHz", 100'000'000, {{"FsSclHighCount", 67}, {"FsSclLowCount", 170}}, "SCL 400.000 kHz", ""},
      {"400 kHz with a low period of 1.28 us", 100'000'000, {{"FsSclLowCount", 127}}, "SCL 400.000 kHz",
       ": low shorter than fast mode's 1.3 us"},
      {"both periods short", 100'000'000, {{"FsSclHighCount", 40}, {"FsSclLowCount", 100}}, "SCL 653.595 kHz",
       ": past fast mode's 400 kHz, low shorter than fast mode's 1.3 us, high shorter than fast mode's 0.6 us"},
  };
  auto host = runner::MakeHostTarget(testsupport::kShippedImagePath);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const testsupport::Outcome run = testsupport::RunOnBoard(*host, [&](sim::Platform &p) {
      p.i2cClockHz = c.clockHz;
      p.platformValuesPatch = c.counts;
      sim::BuildDefaultBoard(p);
    });
    ASSERT_EQ(run.result.status, EFI_SUCCESS);
    const std::vector<std::string> lines = runner::DescribeBusTimings(*run.platform);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find(c.rate), std::string::npos) << lines[0];
    const std::string ending = lines[0].substr(lines[0].find(')') + 1);
    EXPECT_EQ(ending, c.beyond) << lines[0];
  }
}

// With several controllers used, the waveform defaults to the one enabled
// first, whatever its index.
TEST(WaveformTest, TheDefaultWaveformIsOfTheControllerEnabledFirst) {
  sim::Platform platform;
  sim::BuildDefaultBoard(platform);
  EXPECT_EQ(runner::FirstControllerEnabled(platform), std::nullopt);
  for (unsigned index : {3u, 1u}) {
    sim::I2cController *controller = sim::ControllerModel(platform, index);
    controller->Write(RESETS, 4, 7);
    controller->Write(IC_ENABLE, 4, 1);
    platform.clock().Advance(kMicrosecond);
  }
  EXPECT_EQ(runner::FirstControllerEnabled(platform), 3u);
}

}  // namespace
