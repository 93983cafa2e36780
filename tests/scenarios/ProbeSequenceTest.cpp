// SPDX-License-Identifier: BSD-2-Clause-Patent
// The probe sequence around controller 1 with a table that holds only its
// terminator: preparation and restore with nothing between them.
#include <gtest/gtest.h>

#include <algorithm>

#include "probe/ProbeTable.h"
#include "runner/HostModuleState.h"
#include "sim/HostSeam.h"
#include "support/Scenario.h"
#include "support/TraceExpect.h"

using namespace testsupport;

namespace {

// The ECAM offset of bus 0, device 21, function 1 is 21 << 15 plus 1 << 12, which is 0xA8000 +
// 0x1000 = 0xA9000.
constexpr std::uint64_t kController1 = 0xA9000;  // bus 0, device 21, function 1

std::uint64_t C1(std::uint16_t reg) { return Ecam(kController1, reg); }

// The four configuration values controller 1 is found with: PMCSR at 0x84, Command at 0x04, and
// BAR0's low and high halves at 0x10 and 0x14.
struct FoundState {
  std::uint32_t pmcsr;
  std::uint16_t command;
  std::uint32_t bar0Low, bar0High;
};

// Sets those values raw before the run. With readsBackWritten, every register reads back what the
// probe wrote, which the exact step list below relies on: the PMCSR read after writing 0x0B must
// see 0x0B.
PlatformSetup FindControllerOneAs(FoundState found, bool readsBackWritten = false) {
  return [=](sim::Platform &platform) {
    sim::PciFunction &controller = *sim::Controller(platform, 1);
    if (readsBackWritten) controller.MakeAllWritable();
    controller.SetRaw(0x84, 4, found.pmcsr);
    controller.SetRaw(0x04, 2, found.command);
    controller.SetRaw(0x10, 4, found.bar0Low);
    controller.SetRaw(0x14, 4, found.bar0High);
  };
}

class ProbeSequenceTest : public ScenarioTest {};

TEST_P(ProbeSequenceTest, PreparesAndRestoresControllerOneWithNothingBetween) {
  // The controller starts in D0 (PMCSR low bits 0) with Command 0x0006. D3hot is then written as
  // 0x08 | 3 = 0x0B, and clearing bit 1 of 0x0006 gives 0x0004.
  const Outcome run = Run(FindControllerOneAs({0x00000008, 0x0006, 0xFE700004, 0}, true));

  ASSERT_TRUE(run.result.returned) << run.result.failure;
  EXPECT_EQ(run.result.status, EFI_SUCCESS);
  EXPECT_TRUE(StepsAre(DeviceAccesses(run.trace()), {
      // Saved: PMCSR low byte, Command, BAR0 halves.
      R8(C1(0x84), 0x08), R16(C1(0x04), 0x0006), R32(C1(0x10), 0xFE700004), R32(C1(0x14), 0),
      // D3hot, memory decoding off, BAR0 cleared then moved, D0, decoding on.
      R32(C1(0x84), 0x08), W32(C1(0x84), 0x0B),
      R16(C1(0x04), 0x0006), W16(C1(0x04), 0x0004),
      W32(C1(0x10), 0), W32(C1(0x14), 0), W32(C1(0x10), 0xFE600000), W32(C1(0x14), 0),
      R32(C1(0x84), 0x0B), W32(C1(0x84), 0x08),
      R16(C1(0x04), 0x0004), W16(C1(0x04), 0x0006),
      // Restore: BAR0 first, then power state, Command last.
      W32(C1(0x10), 0xFE700004), W32(C1(0x14), 0), W8(C1(0x84), 0x08), W16(C1(0x04), 0x0006),
  }));
  // A table with only its terminator probes no device, so the flag must keep its value.
  EXPECT_EQ(run.result.FlagAfter(), run.result.FlagBefore());
  EXPECT_TRUE(run.result.OtherSettingsBytesChanged().empty());
}

TEST_P(ProbeSequenceTest, LocateProtocolIsTheOnlyServiceCalledAndPrecedesEveryDeviceAccess) {
  const Outcome run = Run();
  const auto &trace = run.trace().Entries();
  const auto isService = [](const sim::Access &a) { return a.op == sim::Op::Service; };
  const auto firstService = std::find_if(trace.begin(), trace.end(), isService);
  ASSERT_NE(firstService, trace.end());
  EXPECT_EQ(firstService->address, 0x140u);  // LocateProtocol's slot
  EXPECT_EQ(std::count_if(trace.begin(), trace.end(), isService), 1);
  // Every trace entry before the first service call must be something other than a memory read or
  // write.
  for (auto it = trace.begin(); it != firstService; ++it) {
    EXPECT_TRUE(it->op != sim::Op::Read && it->op != sim::Op::Write) << sim::Describe(*it);
  }
}

// Unpublishing the protocol gives EFI_NOT_FOUND even though locateStatus is EFI_SUCCESS. The
// second case shows that another locate error is returned unchanged.
TEST_P(ProbeSequenceTest, AFailedLocateIsReturnedWithNoDeviceAccessAndTheFlagUntouched) {
  const struct {
    const char *name;
    bool published;
    EFI_STATUS locateStatus;
    EFI_STATUS expected;
  } cases[] = {
      {"protocol not published", false, EFI_SUCCESS, EFI_NOT_FOUND},
      {"locate fails with another error", true, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
  };
  for (const auto &c : cases) {
    const Outcome run = Run([&](sim::Platform &platform) {
      platform.firmware.settingsPublished = c.published;
      platform.firmware.locateStatus = c.locateStatus;
    });
    ASSERT_TRUE(run.result.returned) << c.name << ": " << run.result.failure;
    EXPECT_EQ(run.result.status, c.expected) << c.name;
    EXPECT_TRUE(DeviceAccesses(run.trace()).empty()) << c.name;
    EXPECT_EQ(run.result.settingsAfter, run.result.settingsBefore) << c.name;
  }
}

// A warning code has its high bit clear, so EFI_ERROR treats it as no error. The sequence still
// runs, and the warning becomes the returned status.
TEST_P(ProbeSequenceTest, AWarningFromLocateProtocolIsTheStatusWhenNothingIsProbed) {
  constexpr EFI_STATUS kWarnBufferTooSmall = 4;
  const Outcome run =
      Run([](sim::Platform &platform) { platform.firmware.locateStatus = kWarnBufferTooSmall; });
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  EXPECT_EQ(run.result.status, kWarnBufferTooSmall);
  // The twenty accesses are four saving reads, twelve preparation steps and four restoring writes,
  // as in the first test.
  EXPECT_EQ(DeviceAccesses(run.trace()).size(), 20u);  // twelve operations, four writes
}

// Each case changes one saved value, such as PMCSR 0x0B for D3hot or a BAR0 high half of 0x2.
// Restore must write back exactly what was read.
TEST_P(ProbeSequenceTest, ControllerOneIsLeftAsItWasFound) {
  const struct {
    const char *name;
    FoundState found;
  } cases[] = {
      {"mapped and in D0", {0x00000008, 0x0006, 0xFE700004, 0}},
      {"in D3hot", {0x0000000B, 0x0006, 0xFE700004, 0}},
      {"memory decoding off", {0x00000008, 0x0004, 0xFE700004, 0}},
      {"BAR0 above 4 GiB", {0x00000008, 0x0006, 0x40000004, 0x2}},
      {"never mapped", {0x00000008, 0x0000, 0x00000004, 0}},
  };
  for (const auto &c : cases) {
    const Outcome run = Run(FindControllerOneAs(c.found));
    ASSERT_TRUE(run.result.returned) << c.name << ": " << run.result.failure;
    const sim::PciFunction &controller = *sim::Controller(*run.platform, 1);
    EXPECT_EQ(controller.Pmcsr(), c.found.pmcsr) << c.name;
    EXPECT_EQ(controller.Command(), c.found.command) << c.name;
    EXPECT_EQ(controller.ReadConfig(0x10, 4), c.found.bar0Low) << c.name;
    EXPECT_EQ(controller.ReadConfig(0x14, 4), c.found.bar0High) << c.name;

    // Between preparation and restore the controller was in D0 with memory
    // decoding on.
    const auto accesses = DeviceAccesses(run.trace());
    ASSERT_EQ(accesses.size(), 20u) << c.name;
    // Index 13 is the PMCSR write made after the second PMCSR read, and index 15 is the Command
    // write after the second Command read. PMCSR bits 1:0 of zero mean D0, and Command bit 1 turns
    // on memory decoding.
    EXPECT_EQ(accesses[13].value & 3, 0u) << c.name << ": PMCSR written by EnterD0";
    EXPECT_EQ(accesses[15].value & 2, 2u) << c.name << ": Command written by ConfigOr16";
  }
}

// With the function removed, every configuration read returns all ones. The restore step writes
// those values back as they were read, with each write's own width.
TEST_P(ProbeSequenceTest, AnAbsentControllerReadsAllOnesWhichAreWrittenBack) {
  const Outcome run = Run([](sim::Platform &platform) { platform.pci.Remove(21, 1); });
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  EXPECT_EQ(run.result.status, EFI_SUCCESS);
  const auto accesses = DeviceAccesses(run.trace());
  ASSERT_EQ(accesses.size(), 20u);
  const std::vector<sim::Access> restore(accesses.end() - 4, accesses.end());
  EXPECT_TRUE(StepsAre(restore, {W32(C1(0x10), 0xFFFFFFFF), W32(C1(0x14), 0xFFFFFFFF),
                                 W8(C1(0x84), 0xFF), W16(C1(0x04), 0xFFFF)}));
}

// A null handle and a made-up kernel-range handle must give traces that match entry for entry, so
// the handle reaches no traced access.
TEST_P(ProbeSequenceTest, TheImageHandleMakesNoDifference) {
  const Outcome withNull =
      Run([](sim::Platform &platform) { platform.firmware.imageHandle = 0; });
  const Outcome withOther =
      Run([](sim::Platform &platform) { platform.firmware.imageHandle = 0xFFFF800012345000; });
  ASSERT_TRUE(withNull.result.returned && withOther.result.returned);
  EXPECT_EQ(withNull.result.status, withOther.result.status);
  EXPECT_EQ(withNull.trace().Entries(), withOther.trace().Entries());
}

HIDPROBE_SCENARIOS_ON_ALL_TARGETS(ProbeSequenceTest);

// The walk is only called for a table that holds an entry. Called without
// one, it reports an error, never a success, and touches nothing.
TEST(WalkPreconditionTest, ATableWithoutAnEntryIsNoSuccess) {
  // Resets module state so that ProbeTable holds only its terminator, which the next line checks.
  runner::ResetHostModuleState();
  ASSERT_EQ(ProbeTable[0].ControllerIndex, ProbeTableEnd);
  sim::Platform platform;
  sim::BuildDefaultBoard(platform);
  const sim::HostSeamBinding binding(platform);
  // WalkProbeTable gets a null argument. The test asks only that the result be an error and that
  // the bound platform's trace stays empty.
  EXPECT_TRUE(EFI_ERROR(WalkProbeTable(nullptr)));
  EXPECT_TRUE(platform.trace().Entries().empty());
}

}  // namespace
