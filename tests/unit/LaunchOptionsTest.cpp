// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the launcher takes from SCENARIO.TXT: the scenario, where an image
// patched for another machine looks, and whether to mark the driver's start
// and end; and what it refuses, which ends the boot with an error rather than
// running the driver against the wrong machine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "LaunchOptions.h"

namespace {

struct Case {
  const char *text;
  const char *problem;  // nullptr: taken
  bool publish = false;
  UINT64 ecam = 0;
  UINT16 pmTimer = 0;
  UINT64 mirrorArea = 0;
  bool mark = false;
};

TEST(LaunchOptionsTest, TakesTheScenarioAndTheMachineAndRefusesTheRest) {
  const Case cases[] = {
      // The built values when none is given.
      {"settings-present\n", nullptr, true, 0xC0000000, 0x1808, 0xFE020000, false},
      {"settings-absent", nullptr, false, 0xC0000000, 0x1808, 0xFE020000, false},
      {"settings-present ecam=0xB0000000 pm-timer=0x608 mirror-area=0x0 mark\r\n", nullptr, true, 0xB0000000, 0x608,
       0, true},
      {"  settings-present\tmark  pm-timer=0xb008 ", nullptr, true, 0xC0000000, 0xB008, 0xFE020000, true},
      {"settings-maybe", "unknown-scenario"},
      {"", "unknown-scenario"},
      {"settings-present ecam=0xG0000000", "bad-ecam"},
      {"settings-present ecam=B0000000", "bad-ecam"},
      {"settings-present pm-timer=0x10000", "bad-pm-timer"},
      {"settings-present mirror-area=0x100000000", "bad-mirror-area"},
      {"settings-present ecam=", "bad-ecam"},
      {"settings-present marks", "unknown-option"},
      {"settings-present ecam 0xB0000000", "unknown-option"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    LaunchOptions options{};
    const char *problem = nullptr;
    const bool taken =
        ParseLaunchOptions(reinterpret_cast<const UINT8 *>(c.text), std::strlen(c.text), &options, &problem);
    if (c.problem != nullptr) {
      EXPECT_FALSE(taken);
      EXPECT_STREQ(problem, c.problem);
      continue;
    }
    ASSERT_TRUE(taken) << problem;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(options.Scenario), options.ScenarioLength),
              c.publish ? "settings-present" : "settings-absent");
    EXPECT_EQ(options.Publish, c.publish);
    EXPECT_EQ(options.EcamBase, c.ecam);
    EXPECT_EQ(options.PmTimerPort, c.pmTimer);
    EXPECT_EQ(options.MirrorAreaBase, c.mirrorArea);
    EXPECT_EQ(options.Mark, c.mark);
  }
}

}  // namespace
