// SPDX-License-Identifier: BSD-2-Clause-Patent
// The invariant checker catches what it is there to catch: each case takes a
// correct run of the driver, breaks one fact of it as a faulty driver would
// have, and expects the checker to name the invariant that fact breaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "runner/Invariants.h"
#include "sim/I2cBoard.h"
#include "sim/Presets.h"
#include "support/Scenario.h"

using namespace testsupport;
using runner::Invariant;
using runner::MemoryWrite;

namespace {

// Holds what CheckInvariants needs for one run: the platform the driver ran on, the facts observed
// on it before the driver started, and the driver's result. The platform sits behind a unique_ptr
// so a DriverRun can be returned by value while the result still refers to that same board.
struct DriverRun {
  std::unique_ptr<sim::Platform> platform;
  runner::PlatformAtStart atStart;
  runner::RunResult result;
};

// Builds the board, takes the start-of-run observation, then runs the driver. The observation has
// to come before Run; taken afterwards it would record the state the driver left behind, and every
// invariant that compares start against end would compare the end against itself.
DriverRun RunDriver(TargetKind kind, const PlatformSetup &setup) {
  DriverRun run{BuildPlatform(setup), {}, {}};
  run.atStart = runner::ObserveAtStart(*run.platform);
  run.result = MakeTarget(kind)->Run(*run.platform);
  return run;
}

// Keeps only the kind of each violation and drops its description, so a case can ask whether one
// invariant is among those broken. A single fault may break several invariants at once.
std::vector<Invariant> Broken(DriverRun &run) {
  std::vector<Invariant> broken;
  for (const runner::Violation &v :
       runner::CheckInvariants(run.atStart, *run.platform, run.result)) {
    broken.push_back(v.invariant);
  }
  return broken;
}

// Finds the first recorded store into the image at offset `rva`, or returns nullptr. The pointer
// aims into `run.result.memoryWrites` and is only good until that vector next grows.
MemoryWrite *StoreTo(DriverRun &run, std::uint64_t rva) {
  for (MemoryWrite &w : run.result.memoryWrites) {
    if (w.region == MemoryWrite::Region::Image && w.offset == rva) return &w;
  }
  return nullptr;
}

// Looks a module variable up by name in the run's result. When the name is missing it records a
// non-fatal failure and returns 0, so the case goes on and then fails on its own expectations.
std::uint64_t VariableRva(const DriverRun &run, const char *name) {
  for (const auto &v : run.result.moduleVariables) {
    if (v.name == name) return v.rva;
  }
  ADD_FAILURE() << name << " is not among the image's module variables";
  return 0;
}

// Puts `extra` into the trace just before the restore's four writes, as a
// faulty walk would have made it.
void AddToTheWalk(DriverRun &run, const sim::Access &extra) {
  // The trace can only be appended to. The entries are therefore copied, the extra access is
  // inserted before the last four (the restore's writes), and the whole trace is recorded again.
  // The run needs at least four entries for `end() - 4` to stay in range.
  std::vector<sim::Access> entries = run.platform->trace().Entries();
  entries.insert(entries.end() - 4, extra);
  run.platform->trace().Clear();
  for (const sim::Access &a : entries) run.platform->trace().Record(a);
}

// Two targets times two boards, with the device present and absent, gives four runs. Each must
// break nothing, otherwise the fault cases below could not tell an injected break from one that
// was already there.
TEST(InvariantsTest, ACorrectRunBreaksNothing) {
  for (TargetKind kind : {TargetKind::Host, TargetKind::Image}) {
    for (const PlatformSetup &setup : {PlatformSetup{}, PlatformSetup{&sim::RemoveHidDevice}}) {
      DriverRun run = RunDriver(kind, setup);
      EXPECT_TRUE(Broken(run).empty())
          << runner::Describe(runner::CheckInvariants(run.atStart, *run.platform, run.result));
    }
  }
}

TEST(InvariantsTest, NamesTheInvariantThatAFaultyRunBreaks) {
  // Turns the function into a PlatformSetup so it can be used as the board for the cases that need
  // the device absent.
  const PlatformSetup deviceAbsent = &sim::RemoveHidDevice;
  const struct {
    const char *name;
    TargetKind target;
    PlatformSetup setup;
    // Runs on a finished, correct run and changes one fact of it, as a faulty driver would have
    // left it.
    std::function<void(DriverRun &)> breakIt;
    Invariant expected;
  } cases[] = {
      {"stopped before returning",
       TargetKind::Host,
       {},
       [](DriverRun &r) { r.result.returned = false; },
       Invariant::Returned},
      {"returned after its bound",
       TargetKind::Host,
       {},
       [](DriverRun &r) { r.platform->clock().Advance(2 * sim::kSecond); },
       Invariant::WithinStallBound},
      {"accesses lost beyond the trace limit",
       TargetKind::Host,
       {},
       [](DriverRun &r) {
         // Setting the limit to the number of entries already kept makes the next access overflow.
         // The single TSC read then goes uncounted in the kept trace, which is what TraceComplete
         // must notice.
         r.platform->trace().SetLimit(r.platform->trace().Entries().size());
         r.platform->ReadTsc();
       },
       Invariant::TraceComplete},
      {"interrupts left masked",
       TargetKind::Host,
       {},
       [](DriverRun &r) {
         // Sets the flag at return to the opposite of the flag at entry, so the two differ
         // whatever state the driver found.
         r.result.interruptsEnabledAtReturn = !r.result.interruptsEnabledAtEntry;
       },
       Invariant::InterruptFlag},
      {"the prepared controller's Command not put back",
       TargetKind::Host,
       {},
       [](DriverRun &r) { sim::Controller(*r.platform, 1)->WriteConfig(0x04, 2, 0); },
       Invariant::PreparedController},
      {"a controller left out of reset",
       TargetKind::Host,
       {},
       [](DriverRun &r) { sim::ControllerModel(*r.platform, 3)->Write(sim::dw::RESETS, 4, 7); },
       Invariant::ResetControl},
      {"a write after the restore",
       TargetKind::Host,
       {},
       [](DriverRun &r) { r.platform->Write(0xFE600204, 4, 7); },
       Invariant::DeviceAccess},
      {"a store through an I/O BAR whose port number lies in the MMIO space",
       TargetKind::Host,
       [](sim::Platform &p) {
         // Bit 0 set in a BAR marks it as an I/O BAR. The value therefore names a port, even
         // though the number lies in the MMIO window, and read-only keeps the driver from
         // reprogramming it.
         sim::PciFunction &f = *sim::Controller(p, 1);
         f.SetRaw(0x10, 8, 0xFE600001);
         f.MakeReadOnly(0x10, 8);
       },
       [](DriverRun &r) { AddToTheWalk(r, {sim::Op::Write, 4, 0xFE600204, 7, 0}); },
       Invariant::DeviceAccess},
      {"a store through a window whose function does not decode it, where another does",
       TargetKind::Host,
       [](sim::Platform &p) {
         // Command 0x0004 has the memory-space bit clear. Controller 6's BAR0 (0xFE600004, a
         // 64-bit memory BAR) names the same window, so another function does decode the store
         // that controller 1 cannot.
         sim::PciFunction &f = *sim::Controller(p, 1);
         f.SetRaw(0x04, 2, 0x0004);  // memory decoding off, and it stays off
         f.MakeReadOnly(0x04, 2);
         sim::Controller(p, 6)->SetRaw(0x10, 4, 0xFE600004);
       },
       [](DriverRun &r) { AddToTheWalk(r, {sim::Op::Write, 4, 0xFE600204, 7, 0}); },
       Invariant::DeviceAccess},
      {"an access for an entry whose index is above 7",
       TargetKind::Host,
       [](sim::Platform &p) { p.probeTablePatch[0] = 8; },
       [](DriverRun &r) { AddToTheWalk(r, {sim::Op::Read, 2, 0xFE031002, 0xFFFF, 0}); },
       Invariant::Status},
      {"success reported for an absent device", TargetKind::Host, deviceAbsent,
       [](DriverRun &r) { r.result.status = EFI_SUCCESS; }, Invariant::Status},
      {"failure reported for a valid descriptor",
       TargetKind::Host,
       {},
       [](DriverRun &r) { r.result.status = EFI_DEVICE_ERROR; },
       Invariant::Status},
      {"a warning for a valid descriptor",
       TargetKind::Host,
       {},
       [](DriverRun &r) { r.result.status = 4; },
       Invariant::Status},
      {"HidDeviceFlag kept though the entry failed", TargetKind::Host, deviceAbsent,
       [](DriverRun &r) { r.result.settingsAfter[1020] = r.result.settingsBefore[1020]; },
       Invariant::DeviceFlag},
      {"HidDeviceFlag cleared though the entry succeeded",
       TargetKind::Host,
       {},
       [](DriverRun &r) { r.result.settingsAfter[1020] = 0; },
       Invariant::DeviceFlag},
      {"the byte beside HidDeviceFlag changed",
       TargetKind::Host,
       {},
       [](DriverRun &r) { r.result.settingsAfter[1019] ^= 1; },
       Invariant::MemoryWrites},
      {"a descriptor byte that was never read",
       TargetKind::Host,
       {},
       [](DriverRun &r) { r.result.probeTableAfter[0].Descriptor[5] ^= 0xFF; },
       Invariant::ProbeTable},
      {"an entry's controller index changed",
       TargetKind::Host,
       {},
       [](DriverRun &r) { r.result.probeTableAfter[0].ControllerIndex = 2; },
       Invariant::ProbeTable},
      {"a store to firmware memory",
       TargetKind::Image,
       {},
       [](DriverRun &r) {
         // A store outside the image and the settings block, at an address the driver has no
         // business writing.
         r.result.memoryWrites.push_back(
             {MemoryWrite::Region::OtherFirmwareMemory, 0x79001000, 8, 0, 0});
       },
       Invariant::MemoryWrites},
      {"HubSeries stored with no series code",
       TargetKind::Image,
       {},
       [](DriverRun &r) {
         // ASSERT_NE inside the lambda only returns from the lambda; the loop below still runs the
         // checker on the unchanged run and reports the expected invariant as missing.
         MemoryWrite *store = StoreTo(r, VariableRva(r, "HubSeries"));
         ASSERT_NE(store, nullptr);
         // Replaces the stored value with one the checker must not accept as a series code.
         store->value = 7;
       },
       Invariant::MemoryWrites},
      {"SystemTable stored twice",
       TargetKind::Image,
       {},
       [](DriverRun &r) {
         MemoryWrite *store = StoreTo(r, VariableRva(r, "SystemTable"));
         ASSERT_NE(store, nullptr);
         // Appends a copy of the existing store, so the variable appears written twice.
         r.result.memoryWrites.push_back(*store);
       },
       Invariant::MemoryWrites},
      {"HidDeviceFlag stored twice for one failing entry", TargetKind::Image, deviceAbsent,
       [](DriverRun &r) {
         // Duplicates only the first settings-block store and returns at once, so exactly one
         // extra store is added.
         for (const MemoryWrite &w : r.result.memoryWrites) {
           if (w.region == MemoryWrite::Region::SettingsBlock) {
             r.result.memoryWrites.push_back(w);
             return;
           }
         }
         ADD_FAILURE() << "no store to HidDeviceFlag";
       },
       Invariant::DeviceFlag},
  };
  // Each case gets a fresh run. It must have returned and be clean before the break, so the
  // expected invariant can only come from `breakIt`. Other invariants may break too; the case only
  // needs the expected one among them.
  for (const auto &c : cases) {
    DriverRun run = RunDriver(c.target, c.setup);
    ASSERT_TRUE(run.result.returned) << c.name << ": " << run.result.failure;
    ASSERT_TRUE(Broken(run).empty()) << c.name << ": the run was not correct to begin with";
    c.breakIt(run);
    const std::vector<Invariant> broken = Broken(run);
    EXPECT_NE(std::find(broken.begin(), broken.end(), c.expected), broken.end())
        << c.name << ": expected " << runner::InvariantName(c.expected) << ", got\n"
        << runner::Describe(runner::CheckInvariants(run.atStart, *run.platform, run.result));
  }
}

}  // namespace
