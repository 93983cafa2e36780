// The probe sequence with the shipped probe table: whatever the walk returns,
// controller 1 is restored and the walk's status is the image's.
#include <gtest/gtest.h>

#include "sim/I2cBoard.h"
#include "support/Scenario.h"
#include "support/TraceExpect.h"

using namespace testsupport;

namespace {

// Offset that Ecam combines with a register number to address controller 1's configuration space,
// as in the restore writes below.
constexpr std::uint64_t kController1 = 0xA9000;

class ProbeWalkOutcomeTest : public ScenarioTest {};

TEST_P(ProbeWalkOutcomeTest, AFailedWalkStillEndsWithTheFourRestoreWrites) {
  // With the HID device removed nothing answers at the target, so the walk must fail, yet it still
  // has to return.
  const Outcome run = Run(&sim::RemoveHidDevice);
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  EXPECT_TRUE(EFI_ERROR(run.result.status)) << sim::StatusName(run.result.status);
  const auto accesses = DeviceAccesses(run.trace());
  // Checking for at least 20 accesses keeps the four-element slice below inside the vector.
  ASSERT_GE(accesses.size(), 20u);
  const std::vector<sim::Access> last(accesses.end() - 4, accesses.end());
  const auto c = [](std::uint16_t reg) { return Ecam(kController1, reg); };
  // BAR0 gets its boot value with type bits 4, BAR1 gets 0, 0x84 gets 0x08 and Command gets
  // 0x0006, all in this order, even after a failure.
  EXPECT_TRUE(StepsAre(last, {W32(c(0x10), sim::ControllerBar0AtBoot(1) | 4), W32(c(0x14), 0),
                              W8(c(0x84), 0x08), W16(c(0x04), 0x0006)}));
}

TEST_P(ProbeWalkOutcomeTest, AnInterfaceWithoutASettingsBlockIsNeverWrittenThrough) {
  const Outcome run = Run([](sim::Platform &platform) {
    sim::RemoveHidDevice(platform);
    platform.firmware.settingsBlockNull = true;
  });
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  EXPECT_TRUE(EFI_ERROR(run.result.status));
  // The settings bytes must match byte for byte: a null block is never written through.
  EXPECT_EQ(run.result.settingsAfter, run.result.settingsBefore);
}

// Runs both scenarios on every target the macro expands to.
HIDPROBE_SCENARIOS_ON_ALL_TARGETS(ProbeWalkOutcomeTest);

}  // namespace
