// SPDX-License-Identifier: BSD-2-Clause-Patent
// The narrator groups a run's accesses by what the driver was doing: on a
// real run of today's driver, and on a written-out trace of a whole run with
// the calibration window, a controller resolved through its mirror and an I2C
// transfer, as the driver makes them once every part is in. It says why an
// entry failed where the entry is told, in the hardware's and the map's terms,
// and it says so when the trace was cut.
#include <gtest/gtest.h>

#include <algorithm>

#include "i2c/I2cWriteRead.h"
#include "runner/ImageTarget.h"
#include "runner/Report.h"
#include "runner/Text.h"
#include "sim/FaultMatrix.h"
#include "sim/I2cBoard.h"
#include "sim/Presets.h"
#include "support/Scenario.h"

using namespace runner;
using namespace testsupport;

namespace {

// Titles of the phases in order, so a whole phase sequence can be compared with one assertion.
std::vector<std::string> Titles(const std::vector<Phase> &phases) {
  std::vector<std::string> titles;
  for (const Phase &phase : phases) titles.push_back(phase.title);
  return titles;
}

// True when any line of the phase contains `text` as a substring.
bool Mentions(const Phase &phase, const std::string &text) {
  return std::any_of(phase.lines.begin(), phase.lines.end(),
                     [&](const std::string &line) { return line.find(text) != std::string::npos; });
}

// The phase's lines, each indented on its own line, for failure messages.
std::string Lines(const Phase &phase) {
  std::string text;
  for (const std::string &line : phase.lines) text += "\n  " + line;
  return text;
}

// The phases must tile the trace: each starts where the one before it ended, and the last ends at
// the trace's size. No access is skipped or counted twice.
TEST(ReportTest, PhasesOfARealRunCoverTheTraceInOrder) {
  for (const TargetKind kind : {TargetKind::Host, TargetKind::Image}) {
    const Outcome run = RunOn(*MakeTarget(kind));
    const std::vector<Phase> phases = Phases(*run.platform, run.result);
    ASSERT_GE(phases.size(), 4u);
    EXPECT_EQ(phases[0].title, "start-up");
    EXPECT_EQ(phases[1].title, "settings");
    EXPECT_EQ(phases[2].title, "prepare");
    EXPECT_EQ(phases.back().title, "restore");
    EXPECT_EQ(phases[2].end - phases[2].first, 16u) << "four saves, four read-modify-writes, four writes";
    EXPECT_EQ(phases.back().end - phases.back().first, 4u);
    std::size_t next = 0;
    for (const Phase &phase : phases) {
      EXPECT_EQ(phase.first, next) << phase.title;
      next = phase.end;
    }
    EXPECT_EQ(next, run.trace().Entries().size());
  }
}

// A whole run written out access by access.
class ScriptedRun {
 public:
  // Time is advanced before each access is recorded, so every access gets its own, strictly
  // increasing timestamp, starting at 1 ns.
  void Add(sim::Op op, unsigned width, std::uint64_t address, std::uint64_t value = 0) {
    time_ += sim::kNanosecond;
    platform.trace().Record({op, static_cast<std::uint8_t>(width), address, value, time_});
  }
  void R(unsigned width, std::uint64_t address, std::uint64_t value) { Add(sim::Op::Read, width, address, value); }
  void W(unsigned width, std::uint64_t address, std::uint64_t value) { Add(sim::Op::Write, width, address, value); }
  // The timestamp of the last access recorded, or 0 before any.
  sim::Picoseconds Now() const { return time_; }

  sim::Platform platform;

 private:
  sim::Picoseconds time_ = 0;
};

TEST(ReportTest, NarratesAWholeRunPhaseByPhase) {
  ScriptedRun s;
  constexpr std::uint64_t c1 = 0xC00A9000, regs = 0xFE600000;
  // Calibration window across the wrap of the 24-bit timer.
  s.Add(sim::Op::Flags, 8, 0, 0x202);
  s.Add(sim::Op::Cli, 0, 0);
  s.Add(sim::Op::PortRead, 4, 0x1808, 0xFFFF00);
  s.Add(sim::Op::Tsc, 8, 0, 1000);
  // Four timer readings in all, 0xFFFF00 to 0x00006C across the 24-bit wrap: 0x1000000 − 0xFFFF00
  // = 256, plus 0x6C = 108, gives the 364 ticks expected below. A pause follows every reading but
  // the last, which makes two pauses.
  for (const std::uint32_t timer : {0xFFFF80u, 0x000010u, 0x00006Cu}) {
    s.Add(sim::Op::PortRead, 4, 0x1808, timer);
    if (timer != 0x6C) s.Add(sim::Op::Pause, 0, 0);
  }
  s.Add(sim::Op::Tsc, 8, 0, 2000);
  s.Add(sim::Op::Sti, 0, 0);
  s.Add(sim::Op::Service, 8, 0x140, EFI_SUCCESS);
  // Controller 1 prepared.
  s.R(1, c1 + 0x84, 0x08); s.R(2, c1 + 0x04, 0x0006); s.R(4, c1 + 0x10, 0xFE700004); s.R(4, c1 + 0x14, 0);
  s.R(4, c1 + 0x84, 0x08); s.W(4, c1 + 0x84, 0x0B); s.R(2, c1 + 0x04, 0x0006); s.W(2, c1 + 0x04, 0x0004);
  s.W(4, c1 + 0x10, 0); s.W(4, c1 + 0x14, 0); s.W(4, c1 + 0x10, regs); s.W(4, c1 + 0x14, 0);
  s.R(4, c1 + 0x84, 0x0B); s.W(4, c1 + 0x84, 0x08); s.R(2, c1 + 0x04, 0x0004); s.W(2, c1 + 0x04, 0x0006);
  // Entry 1: controller 0, nothing at its mirror or in ECAM.
  s.R(2, 0xFE021002, 0xFFFF); s.R(2, 0xC00F8002, 0x5181); s.R(2, 0xC00A8000, 0xFFFF);
  // Taken at the last access of entry 1, so the settings-block store stamped with this time is
  // told in entry 1, and entry 2 must not mention HidDeviceFlag.
  const sim::Picoseconds firstEntryFailed = s.Now();
  // Entry 2: controller 1 through its mirror, a descriptor read over I2C.
  s.R(2, 0xFE023002, 0x51E9); s.R(2, 0xFE023000, 0x1E5A); s.R(4, 0xFE023010, regs | 4); s.R(4, 0xFE023014, 0);
  // This write of 7, and the write of 0 at the end of the entry, are narrated as taking the
  // controller out of reset and back into it.
  s.W(4, regs + 0x204, 7);
  s.R(4, regs + 0x00, 0x65); s.R(4, regs + 0x00, 0x65);
  s.W(4, regs + 0x6C, 0); s.R(4, regs + 0x40, 0); s.R(4, regs + 0x54, 0);
  s.W(4, regs + 0x7C, 0x002C002C); s.W(4, regs + 0x1C, 0x6E); s.W(4, regs + 0x20, 0xCF);
  s.W(4, regs + 0x04, 0x10); s.W(4, regs + 0x00, 0x65); s.W(4, regs + 0x6C, 1);
  s.Add(sim::Op::Tsc, 8, 0, 3000);
  s.R(4, regs + 0x9C, 1);
  // After writing 0x01 and 0x00 (the "sent 01 00"), the loop writes 29 words of 0x100 and a last
  // one of 0x300, narrated together as 30 read commands.
  s.W(4, regs + 0x10, 0x01); s.W(4, regs + 0x10, 0x00);
  for (int i = 0; i < 30; ++i) s.W(4, regs + 0x10, i < 29 ? 0x100 : 0x300);
  // Bytes 0–1 give length 0x1E (30) and bytes 2–3 give version 0x0100, little-endian. The other 26
  // bytes read as 0x11, making 30 received bytes.
  const std::uint8_t descriptor[4] = {0x1E, 0x00, 0x00, 0x01};
  for (int i = 0; i < 30; ++i) {
    s.R(4, regs + 0x34, 0);
    s.R(4, regs + 0x70, 0x08);
    s.R(4, regs + 0x10, i < 4 ? descriptor[i] : 0x11);
  }
  s.R(4, regs + 0x70, 0); s.R(4, regs + 0x6C, 1); s.W(4, regs + 0x6C, 0);
  s.W(4, regs + 0x204, 0);
  // Restore.
  s.W(4, c1 + 0x10, 0xFE700004); s.W(4, c1 + 0x14, 0); s.W(1, c1 + 0x84, 0x08); s.W(2, c1 + 0x04, 0x0006);

  // Only what the narration uses: the run returned, and one store of 0 to settings offset 1020 at
  // the moment entry 1 failed.
  RunResult result;
  result.returned = true;
  result.memoryWritesObserved = true;
  result.memoryWrites = {{MemoryWrite::Region::SettingsBlock, 1020, 1, 0, firstEntryFailed}};

  const std::vector<Phase> phases = Phases(s.platform, result);
  ASSERT_EQ(Titles(phases), (std::vector<std::string>{"start-up", "settings", "prepare", "entry 1", "entry 2",
                                                      "restore"}));
  const Phase &startUp = phases[0], &prepare = phases[2], &first = phases[3], &second = phases[4],
              &restore = phases[5];
  EXPECT_TRUE(Mentions(startUp, "364 PM-timer ticks waited in 0.010 us (4 readings, 0xffff00 -> 0x00006c), 2 pauses, 2 TSC reads"))
      << Lines(startUp);
  EXPECT_TRUE(Mentions(startUp, "interrupts found enabled, then masked, unmasked")) << Lines(startUp);
  EXPECT_TRUE(Mentions(prepare, "controller 1 (00:15.1), found PMCSR[7:0] 0x08, Command 0x0006, BAR0 0xfe700004"))
      << Lines(prepare);
  EXPECT_TRUE(Mentions(prepare, "D3hot, memory decoding off, BAR0 cleared, BAR0 0xfe600000, D0, memory decoding on"))
      << Lines(prepare);
  EXPECT_TRUE(Mentions(first, "controller 0")) << Lines(first);
  EXPECT_TRUE(Mentions(first, "no function answers")) << Lines(first);
  EXPECT_TRUE(Mentions(first, "HidDeviceFlag cleared: no function answers at the controller"))
      << Lines(first);
  EXPECT_TRUE(Mentions(second, "mirror 0xfe023000 shows Device ID 0x51e9")) << Lines(second);
  EXPECT_TRUE(Mentions(second, "reached through its mirror")) << Lines(second);
  EXPECT_TRUE(Mentions(second, "registers at 0xfe600000")) << Lines(second);
  EXPECT_TRUE(Mentions(second, "out of reset; transfer to target 0x10: sent 01 00, 30 read commands, "
                               "received 30 bytes; back into reset"))
      << Lines(second);
  EXPECT_TRUE(Mentions(second, "length 30, version 0x0100 (a HID descriptor)")) << Lines(second);
  EXPECT_FALSE(Mentions(second, "HidDeviceFlag")) << Lines(second);
  EXPECT_TRUE(Mentions(restore, "BAR0 0xfe700004, PMCSR 0x08 (D0), Command 0x0006 written back")) << Lines(restore);

  const std::vector<std::string> trace = TraceLines(s.platform, result);
  EXPECT_TRUE(std::any_of(trace.begin(), trace.end(), [](const std::string &line) {
    return line.find("I2C IC_DATA_CMD") != std::string::npos;
  }));
}

std::string Joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) text += line + "\n";
  return text;
}

// A BAR0 that names a window over ECAM, here over the controller's own
// configuration space, taken as it is by a driver that does not check: its
// register accesses land where configuration accesses would, an IC_CON read
// where the Vendor ID is, an IC_TAR write where Command is. Each access
// through the window the entry formed from BAR0 is a register access, and
// the entry stays one entry.
TEST(ReportTest, AccessesThroughAWindowOverEcamAreRegisterAccesses) {
  // BAR0 names controller 1's own configuration page, so each register offset lands on a
  // configuration register of the same function.
  constexpr std::uint64_t c1 = 0xC00A9000, regs = c1;
  // The case is run with and without the write that takes the controller out of reset. The entry
  // must come out as one entry either way.
  for (const bool released : {true, false}) {
    ScriptedRun s;
    s.Add(sim::Op::Service, 8, 0x140, EFI_SUCCESS);
    s.R(1, c1 + 0x84, 0x08); s.R(2, c1 + 0x04, 0x0006); s.R(4, c1 + 0x10, 0xFE700004); s.R(4, c1 + 0x14, 0);
    s.R(4, c1 + 0x84, 0x08); s.W(4, c1 + 0x84, 0x0B); s.R(2, c1 + 0x04, 0x0006); s.W(2, c1 + 0x04, 0x0004);
    s.W(4, c1 + 0x10, 0); s.W(4, c1 + 0x14, 0); s.W(4, c1 + 0x10, regs | 4); s.W(4, c1 + 0x14, 0);
    s.R(4, c1 + 0x84, 0x0B); s.W(4, c1 + 0x84, 0x08); s.R(2, c1 + 0x04, 0x0004); s.W(2, c1 + 0x04, 0x0006);
    // Entry 1: controller 1 through ECAM, its mirror hidden.
    s.R(2, 0xFE023002, 0xFFFF); s.R(2, 0xC00F8002, 0x5181); s.R(2, c1 + 0x00, 0x1E5A);
    s.R(4, c1 + 0x10, regs | 4); s.R(4, c1 + 0x14, 0); s.R(2, c1 + 0x04, 0x0006); s.R(1, c1 + 0x84, 0x08);
    if (released) s.W(4, regs + 0x204, 7);
    // An IC_CON read at the window's offset 0 returns the Vendor and Device ID dword, 0x51E91E5A.
    s.R(4, regs + 0x00, 0x51E91E5A); s.R(4, regs + 0x00, 0x51E91E5A);
    s.W(4, regs + 0x6C, 0); s.R(4, regs + 0x40, 0); s.R(4, regs + 0x54, 0);
    s.W(4, regs + 0x7C, 0x002C002C); s.W(4, regs + 0x1C, 0x6E); s.W(4, regs + 0x20, 0xCF);
    s.W(4, regs + 0x04, 0x10); s.W(4, regs + 0x00, 0x65); s.W(4, regs + 0x6C, 1);
    s.Add(sim::Op::Tsc, 8, 0, 3000);
    // The TSC read at 3000 starts the wait. The enable-status register reads 0 at 4000 and again
    // after the deadline (3000 + TransferDeadlineTicks + 1), so the entry times out without seeing
    // the controller enabled.
    for (const std::uint64_t tsc : {4000ull, 3000ull + TransferDeadlineTicks + 1}) {
      s.R(4, regs + 0x9C, 0);
      s.Add(sim::Op::Tsc, 8, 0, tsc);
    }
    s.W(4, regs + 0x204, 0);
    // Restore.
    s.W(4, c1 + 0x10, 0xFE700004); s.W(4, c1 + 0x14, 0); s.W(1, c1 + 0x84, 0x08); s.W(2, c1 + 0x04, 0x0006);

    RunResult result;
    result.returned = true;
    // The status shows in the summary line checked below, together with the entry's reason.
    result.status = EFI_TIMEOUT;
    const std::vector<Phase> phases = Phases(s.platform, result);
    ASSERT_EQ(Titles(phases), (std::vector<std::string>{"start-up", "settings", "prepare", "entry 1", "restore"}))
        << Joined(Narrate(s.platform, result));
    const Phase &entry = phases[3];
    EXPECT_TRUE(Mentions(entry, "registers at 0xc00a9000")) << Lines(entry);
    EXPECT_FALSE(Mentions(entry, "nothing written")) << Lines(entry);
    EXPECT_TRUE(Mentions(entry, std::string(released ? "out of reset; " : "") +
                                    "transfer to target 0x10: sent nothing, 0 read commands, received 0 bytes; "
                                    "back into reset"))
        << Lines(entry);
    EXPECT_TRUE(Mentions(entry, "-> the controller never reported itself enabled")) << Lines(entry);
    EXPECT_NE(Joined(Summarise(s.platform, result))
                  .find("status         EFI_TIMEOUT (entry 1: the controller never reported itself enabled"),
              std::string::npos)
        << Joined(Summarise(s.platform, result));
    const std::vector<std::string> trace = TraceLines(s.platform, result);
    // The reset write at 0x204, the IC_CON read and the IC_TAR write each land in ECAM. Each must
    // still be labelled as an I2C register access in the trace, not as a configuration access.
    for (const char *line : {"W32 0x00000000c00a9204 <- 0x00000000", "R32 0x00000000c00a9000 -> 0x51e91e5a",
                             "W32 0x00000000c00a9004 <- 0x00000010"}) {
      const auto found = std::find_if(trace.begin(), trace.end(), [&](const std::string &traced) {
        return traced.find(line) != std::string::npos;
      });
      ASSERT_NE(found, trace.end()) << line;
      EXPECT_NE(found->find("  I2C "), std::string::npos) << *found;
    }
  }
}

// A fault of the matrix by name, applied on the default board.
using PlatformChange = void (*)(sim::Platform &);
// Returns the named fault's change. An unknown name records a failure and gives a change that does
// nothing, so the case runs on the unchanged board.
PlatformChange Fault(const std::string &name) {
  for (const sim::NamedFault &fault : sim::FaultMatrix()) {
    if (fault.name == name) return fault.apply;
  }
  ADD_FAILURE() << "no fault " << name;
  return [](sim::Platform &) {};
}

// The report of the shipped image on a preset, the narration and the summary.
struct Report {
  std::string narration, summary;
  std::vector<std::string> summaryLines;
};

// Builds the preset, applies the optional change, runs the shipped image on it, and keeps both the
// joined text and the separate summary lines.
Report ReportOf(const char *preset, void (*change)(sim::Platform &) = nullptr) {
  sim::Platform platform;
  sim::FindPreset(preset)->build(platform);
  if (change != nullptr) change(platform);
  const RunResult result = MakeImageTarget(kShippedImagePath)->Run(platform);
  Report report;
  report.narration = Joined(Narrate(platform, result));
  report.summaryLines = Summarise(platform, result);
  report.summary = Joined(report.summaryLines);
  return report;
}

// Each case lists substrings that must appear in the narration and in the summary; an empty list
// checks nothing for that part. Every case also requires that no restore writes a D3hot power
// state back.
TEST(ReportTest, SaysWhyAnEntryFailedOnItsOwnLinesAndInTheStatus) {
  const struct {
    const char *preset;
    void (*change)(sim::Platform &);
    std::vector<std::string> narration, summary;
  } cases[] = {
      {"never-disables",
       nullptr,
       {"(a HID descriptor)\n"
        "           -> the controller never reported itself disabled: "
        "IC_ENABLE_STATUS bit 0 still set after 10,000 reads\n"
        "           HidDeviceFlag cleared: "
        "the controller never reported itself disabled after the transfer\n"},
       {"status         EFI_TIMEOUT "
        "(entry 1: the controller never reported itself disabled after the transfer)"}},
      {"device-absent",
       nullptr,
       {"HidDeviceFlag cleared: the target did not acknowledge"},
       {"status         EFI_DEVICE_ERROR (entry 1: the target did not acknowledge)"}},
      {"bad-descriptor",
       nullptr,
       {"HidDeviceFlag cleared: not a HID descriptor (length 30, version 0x0200)"},
       {"status         EFI_UNSUPPORTED "
        "(entry 1: not a HID descriptor (length 30, version 0x0200))"}},
      // A time-out against the deadline, with the counter's rate: a fast
      // counter keeps the run short.
      {"bus-held-low",
       [](sim::Platform &platform) { platform.tscHz = 1'000'000'000'000; },
       {"-> time-out after 10 of 30 bytes: the deadline of 1,600,000,000 TSC ticks "
        "(1600.000 us at 1000.000 GHz) passed; the counter was read ",
        "HidDeviceFlag cleared: the transfer's deadline passed after 10 of 30 bytes"},
       {"status         EFI_TIMEOUT (entry 1: the transfer's deadline passed after 10 of 30 bytes)",
        "time-stamp counter at 1000.000 GHz"}},
      // A controller that is not there reads all ones, which is no power state.
      {"controller-absent",
       nullptr,
       {"BAR0 0xffffffffffffffff: all ones, no function answers",
        "PMCSR 0xff (all ones, as it was read), Command 0xffff written back"},
       {}},
      {"no-settings", nullptr, {}, {"status         EFI_NOT_FOUND (from LocateProtocol)"}},
      // Windows the driver refuses for where they lie.
      {"default",
       [](sim::Platform &platform) { Fault("bar0-in-ecam")(platform); },
       {"-> BAR0 names a window over ECAM, where stores would reach configuration space: nothing written "
        "through it"},
       {"status         EFI_UNSUPPORTED (entry 1: BAR0 names a window over ECAM"}},
      {"default",
       [](sim::Platform &platform) { Fault("bar0-in-mirrors")(platform); },
       {"-> BAR0 names a window over the configuration mirrors: nothing written through it"},
       {}},
      {"default",
       [](sim::Platform &platform) { Fault("bar0-over-image")(platform); },
       {"-> BAR0 names a window over the driver's own image: nothing written through it"},
       {}},
      {"default",
       [](sim::Platform &platform) { Fault("bar0-is-probe-window")(platform); },
       {"controller 4, ", "-> BAR0 names the window the driver gave controller 1 for the probe: nothing written"},
       {}},
      // Platform values the driver will not use: refused before any device
      // is touched, and the status says why.
      {"default",
       [](sim::Platform &platform) { Fault("patched-ecam-base-unaligned")(platform); },
       {"platform   refused, no device touched: ECAM base 0xC0080000 is not 1 MiB-aligned"},
       {"status         EFI_UNSUPPORTED (the image's platform values refused: ECAM base 0xC0080000 is not "
        "1 MiB-aligned)"}},
      {"default",
       [](sim::Platform &platform) { Fault("patched-ecam-size-below-bus")(platform); },
       {"refused, no device touched: ECAM size 0x80000 holds less than bus 0"},
       {"status         EFI_UNSUPPORTED (the image's platform values refused"}},
      {"default",
       [](sim::Platform &platform) { Fault("patched-pm-timer-port-unaligned")(platform); },
       {"calibration window skipped: the image's PM timer port 0x180A is not dword-aligned",
        "refused, no device touched: PM timer port 0x180A is not dword-aligned"},
       {}},
  };
  // Every case's report is built on a fresh board, so no fault carries into the next case.
  for (const auto &c : cases) {
    const Report report = ReportOf(c.preset, c.change);
    for (const std::string &text : c.narration) {
      EXPECT_NE(report.narration.find(text), std::string::npos)
          << c.preset << ": no " << text << "\n"
          << report.narration;
    }
    for (const std::string &text : c.summary) {
      EXPECT_NE(report.summary.find(text), std::string::npos) << c.preset << ": no " << text << "\n"
                                                              << report.summary;
    }
    EXPECT_EQ(report.narration.find("D3hot)"), std::string::npos)
        << c.preset << ": a power state in a restore\n"
        << report.narration;
  }
}

// Checks that the summary's stores line names each of the five variables.
TEST(ReportTest, SummaryNamesStoresByTheMapAndExplainsTheBusNotationInOneColumn) {
  const Report report = ReportOf("default");
  // In the order of the image's layout, which the linker decides.
  const std::string storesLine = "stores         HidDeviceFlag never; the image's ";
  const std::size_t stores = report.summary.find(storesLine);
  ASSERT_NE(stores, std::string::npos) << report.summary;
  // Takes the stores line from after its label up to its end.
  const std::string stored = report.summary.substr(
      stores + storesLine.size(), report.summary.find('\n', stores) - stores - storesLine.size());
  for (const char *name :
       {"HubSeries", "ProbeTable[0].Descriptor[0-29]", "SystemTable", "BootServices", "HobList"}) {
    EXPECT_NE(stored.find(name), std::string::npos) << name << " is not among: " << stored;
  }
  // Five names joined by commas need four, so exactly four commas means the line names no other
  // store.
  EXPECT_EQ(std::count(stored.begin(), stored.end(), ','), 4) << stored;
  for (const char *text : {
           "simulated time 1131.375 us, 5,634 accesses; time-stamp counter at 2.000 GHz",
           "(S START, Sr repeated START, P STOP; 10W, 10R: a 7-bit address",
           "to the write clearing it: 1.070 us to START, the bus time, 1.050 us from STOP",
       }) {
    EXPECT_NE(report.summary.find(text), std::string::npos) << "no " << text << "\n"
                                                            << report.summary;
  }
  // Every label, and every continuation, ends in the same column.
  for (const std::string &line : report.summaryLines) {
    // Labels are padded so that the text begins at index 15: index 14 is the last space of the
    // label column, and index 15 is the first character of the text.
    ASSERT_GT(line.size(), 15u) << line;
    EXPECT_TRUE(line[14] == ' ' && line[15] != ' ') << "out of column: " << line;
  }
}

TEST(ReportTest, LongTimesInMillisecondsAndCountsGrouped) {
  EXPECT_EQ(Duration(102'910'000), "102.910 us");
  EXPECT_EQ(Duration(9'999'999'000), "9999.999 us");
  EXPECT_EQ(Duration(10 * sim::kMillisecond), "10.000 ms");
  EXPECT_EQ(Duration(802'609'895'000), "802.610 ms");
  EXPECT_EQ(Count(0), "0");
  EXPECT_EQ(Count(999), "999");
  EXPECT_EQ(Count(1000), "1,000");
  EXPECT_EQ(Count(4'220'792), "4,220,792");
}

// A trace cut at its limit: the narration ends where the trace does and the
// summary says so, naming no cause it cannot see.
TEST(ReportTest, ACutTraceIsSaidWhereItEndsAndInTheSummary) {
  sim::Platform platform;
  sim::FindPreset("device-absent")->build(platform);
  // The device-absent run makes 453 accesses; a limit of 300 cuts it inside an entry and before
  // the restore.
  platform.trace().SetLimit(300);
  const RunResult result = MakeImageTarget(kShippedImagePath)->Run(platform);
  const std::vector<Phase> phases = Phases(platform, result);
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.back().title, "cut");
  EXPECT_TRUE(Mentions(phases.back(), "accesses after it were counted but not kept"))
      << Lines(phases.back());
  const std::string narration = Joined(Narrate(platform, result));
  EXPECT_NE(narration.find("-> the trace was cut during this entry"), std::string::npos)
      << narration;
  // Nothing past the cut is narrated, so no restore phase appears.
  EXPECT_EQ(narration.find("restore"), std::string::npos) << narration;
  const std::string summary = Joined(Summarise(platform, result));
  EXPECT_NE(summary.find("trace          CUT after 300 of 453 accesses"), std::string::npos)
      << summary;
  // The status is still shown, with no entry reason attached, because the cut trace does not show
  // the cause.
  EXPECT_NE(summary.find("status         EFI_DEVICE_ERROR\n"), std::string::npos) << summary;
}

// Cut in the calibration window, on a running timer: its last reading kept
// is where the trace stops, not where the timer stopped.
TEST(ReportTest, ATraceCutInTheCalibrationWindowSaysNoTimerStopped) {
  sim::Platform platform;
  sim::BuildDefaultBoard(platform);
  // A limit of 30 cuts the run while the timer is still being read, leaving only the start-up
  // phase and the cut.
  platform.trace().SetLimit(30);
  const RunResult result = MakeImageTarget(kShippedImagePath)->Run(platform);
  const std::vector<Phase> phases = Phases(platform, result);
  ASSERT_EQ(Titles(phases), (std::vector<std::string>{"start-up", "cut"}));
  EXPECT_TRUE(Mentions(phases[0], "when the trace was cut")) << Lines(phases[0]);
  EXPECT_FALSE(Mentions(phases[0], "stopped")) << Lines(phases[0]);
}

}  // namespace
