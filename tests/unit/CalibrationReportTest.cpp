// SPDX-License-Identifier: BSD-2-Clause-Patent
// What hidprobe-sim says about the calibration window on the presets that
// show its three ways: run, skipped by the marker, ended by a missing timer.
#include <gtest/gtest.h>

#include "runner/Report.h"
#include "sim/Presets.h"

namespace {

TEST(CalibrationReportTest, NamesTheWindowItsSkipAndItsStallOnThePresets) {
  const struct {
    const char *preset;
    const char *says;
  } cases[] = {
      {"default", "PM-timer ticks waited in"},
      {"marker-hob", "calibration window skipped"},
      {"no-pm-timer", "stopped at 0xffffffff after 0 ticks, ended after 64 unchanged readings"},
  };
  for (const auto &c : cases) {
    sim::Platform platform;
    sim::FindPreset(c.preset)->build(platform);
    const runner::RunResult result = runner::MakeHostTarget(HIDPROBE_IMAGE_DIR "/" HIDPROBE_VARIANT ".efi")->Run(platform);
    ASSERT_TRUE(result.returned) << c.preset << ": " << result.failure;
    std::string narration;
    for (const std::string &line : runner::Narrate(platform, result)) narration += line + "\n";
    EXPECT_NE(narration.find(c.says), std::string::npos) << c.preset << ":\n" << narration;
  }
}

}  // namespace
