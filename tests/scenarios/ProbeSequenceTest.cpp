// The probe sequence around controller 1 with a table that holds only its
// terminator: preparation and restore with nothing between them.
#include <gtest/gtest.h>

#include "support/Scenario.h"
#include "support/TraceExpect.h"

using namespace testsupport;

namespace {

constexpr std::uint64_t kController1 = 0xA9000;  // bus 0, device 21, function 1

class ProbeSequenceTest : public ScenarioTest {
 protected:
  sim::PciFunction &ControllerOne() { return *sim::Controller(platform, 1); }

  void FindControllerOneAs(std::uint32_t pmcsr, std::uint16_t command, std::uint32_t bar0Low,
                           std::uint32_t bar0High) {
    ControllerOne().SetRaw(0x84, 4, pmcsr);
    ControllerOne().SetRaw(0x04, 2, command);
    ControllerOne().SetRaw(0x10, 4, bar0Low);
    ControllerOne().SetRaw(0x14, 4, bar0High);
  }
};

TEST_P(ProbeSequenceTest, PreparesAndRestoresControllerOneWithNothingBetween) {
  ControllerOne().MakeAllWritable();  // registers read back what was written
  FindControllerOneAs(0x00000008, 0x0006, 0xFE700004, 0);

  const runner::RunResult result = Run();

  ASSERT_TRUE(result.returned) << result.failure;
  EXPECT_EQ(result.status, EFI_SUCCESS);
  const auto c = [](std::uint16_t reg) { return Ecam(kController1, reg); };
  EXPECT_TRUE(StepsAre(DeviceAccesses(platform.trace()), {
      // Saved: PMCSR low byte, Command, BAR0 halves.
      R8(c(0x84), 0x08), R16(c(0x04), 0x0006), R32(c(0x10), 0xFE700004), R32(c(0x14), 0),
      // D3hot, memory decoding off, BAR0 cleared then moved, D0, decoding on.
      R32(c(0x84), 0x08), W32(c(0x84), 0x0B),
      R16(c(0x04), 0x0006), W16(c(0x04), 0x0004),
      W32(c(0x10), 0), W32(c(0x14), 0), W32(c(0x10), 0xFE600000), W32(c(0x14), 0),
      R32(c(0x84), 0x0B), W32(c(0x84), 0x08),
      R16(c(0x04), 0x0004), W16(c(0x04), 0x0006),
      // Restore: BAR0 first, then power state, Command last.
      W32(c(0x10), 0xFE700004), W32(c(0x14), 0), W8(c(0x84), 0x08), W16(c(0x04), 0x0006),
  }));
  EXPECT_EQ(result.FlagAfter(), result.FlagBefore());
  EXPECT_TRUE(result.OtherSettingsBytesChanged().empty());
}

TEST_P(ProbeSequenceTest, LocateProtocolComesFirstAndAloneBeforeAnyDeviceAccess) {
  Run();
  const auto &trace = platform.trace().Entries();
  ASSERT_FALSE(trace.empty());
  const auto firstService = std::find_if(trace.begin(), trace.end(),
                                         [](const sim::Access &a) { return a.op == sim::Op::Service; });
  ASSERT_NE(firstService, trace.end());
  EXPECT_EQ(firstService->address, 0x140u);
  for (auto it = trace.begin(); it != firstService; ++it) {
    EXPECT_NE(it->op, sim::Op::Read) << sim::Describe(*it);
    EXPECT_NE(it->op, sim::Op::Write) << sim::Describe(*it);
  }
  EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                          [](const sim::Access &a) { return a.op == sim::Op::Service; }),
            1);
}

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
    sim::Platform fresh;
    sim::BuildDefaultBoard(fresh);
    fresh.firmware.settingsPublished = c.published;
    fresh.firmware.locateStatus = c.locateStatus;
    const runner::RunResult result = MakeTarget(GetParam())->Run(fresh);
    ASSERT_TRUE(result.returned) << c.name << ": " << result.failure;
    EXPECT_EQ(result.status, c.expected) << c.name;
    EXPECT_TRUE(DeviceAccesses(fresh.trace()).empty()) << c.name;
    EXPECT_EQ(result.settingsAfter, result.settingsBefore) << c.name;
  }
}

TEST_P(ProbeSequenceTest, AWarningFromLocateProtocolIsTheStatusWhenNothingIsProbed) {
  constexpr EFI_STATUS kWarnBufferTooSmall = 4;
  platform.firmware.locateStatus = kWarnBufferTooSmall;
  const runner::RunResult result = Run();
  ASSERT_TRUE(result.returned) << result.failure;
  EXPECT_EQ(result.status, kWarnBufferTooSmall);
  EXPECT_EQ(DeviceAccesses(platform.trace()).size(), 20u);  // twelve operations, four writes
}

TEST_P(ProbeSequenceTest, ControllerOneIsLeftAsItWasFound) {
  const struct {
    const char *name;
    std::uint32_t pmcsr;
    std::uint16_t command;
    std::uint32_t bar0Low, bar0High;
  } cases[] = {
      {"mapped and in D0", 0x00000008, 0x0006, 0xFE700004, 0},
      {"in D3hot", 0x0000000B, 0x0006, 0xFE700004, 0},
      {"memory decoding off", 0x00000008, 0x0004, 0xFE700004, 0},
      {"BAR0 above 4 GiB", 0x00000008, 0x0006, 0x40000004, 0x2},
      {"never mapped", 0x00000008, 0x0000, 0x00000004, 0},
  };
  for (const auto &c : cases) {
    sim::Platform fresh;
    sim::BuildDefaultBoard(fresh);
    sim::PciFunction &controller = *sim::Controller(fresh, 1);
    controller.SetRaw(0x84, 4, c.pmcsr);
    controller.SetRaw(0x04, 2, c.command);
    controller.SetRaw(0x10, 4, c.bar0Low);
    controller.SetRaw(0x14, 4, c.bar0High);

    const runner::RunResult result = MakeTarget(GetParam())->Run(fresh);
    ASSERT_TRUE(result.returned) << c.name << ": " << result.failure;
    EXPECT_EQ(controller.Pmcsr(), c.pmcsr) << c.name;
    EXPECT_EQ(controller.Command(), c.command) << c.name;
    EXPECT_EQ(controller.ReadConfig(0x10, 4), c.bar0Low) << c.name;
    EXPECT_EQ(controller.ReadConfig(0x14, 4), c.bar0High) << c.name;

    // Between preparation and restore the controller was in D0, decoding
    // memory at the probe address.
    const auto accesses = DeviceAccesses(fresh.trace());
    ASSERT_EQ(accesses.size(), 20u) << c.name;
    EXPECT_EQ(accesses[13].value & 3, 0u) << c.name << ": power state written by EnterD0";
    EXPECT_EQ(accesses[15].value & 2, 2u) << c.name << ": Command written by ConfigOr16";
  }
}

TEST_P(ProbeSequenceTest, AnAbsentControllerReadsAllOnesWhichAreWrittenBack) {
  platform.pci.Remove(21, 1);
  const runner::RunResult result = Run();
  ASSERT_TRUE(result.returned) << result.failure;
  EXPECT_EQ(result.status, EFI_SUCCESS);
  const auto accesses = DeviceAccesses(platform.trace());
  ASSERT_EQ(accesses.size(), 20u);
  const std::vector<sim::Access> restore(accesses.end() - 4, accesses.end());
  const auto c = [](std::uint16_t reg) { return Ecam(kController1, reg); };
  EXPECT_TRUE(StepsAre(restore, {W32(c(0x10), 0xFFFFFFFF), W32(c(0x14), 0xFFFFFFFF),
                                 W8(c(0x84), 0xFF), W16(c(0x04), 0xFFFF)}));
}

TEST_P(ProbeSequenceTest, TheImageHandleMakesNoDifference) {
  std::vector<sim::Access> traces[2];
  const std::uint64_t handles[2] = {0, 0xFFFF800012345000};
  for (int i = 0; i < 2; ++i) {
    sim::Platform fresh;
    sim::BuildDefaultBoard(fresh);
    fresh.firmware.imageHandle = handles[i];
    const runner::RunResult result = MakeTarget(GetParam())->Run(fresh);
    ASSERT_TRUE(result.returned) << result.failure;
    EXPECT_EQ(result.status, EFI_SUCCESS);
    traces[i] = fresh.trace().Entries();
  }
  EXPECT_EQ(traces[0], traces[1]);
}

HIDPROBE_SCENARIOS_ON_ALL_TARGETS(ProbeSequenceTest);

}  // namespace
