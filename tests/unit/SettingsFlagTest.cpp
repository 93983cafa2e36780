// SPDX-License-Identifier: BSD-2-Clause-Patent
// Clearing HidDeviceFlag through the settings interface.
#include <gtest/gtest.h>

#include <vector>

#include "probe/Settings.h"

namespace {

TEST(ClearHidDeviceFlagTest, WritesZeroAtOffset1020AndNothingElse) {
  std::vector<UINT8> block(2048, 0x5A);
  std::vector<UINT8> expected = block;
  expected[1020] = 0;
  SettingsInterface settings{block.data()};

  ClearHidDeviceFlag(&settings);
  EXPECT_EQ(block, expected);
  ClearHidDeviceFlag(&settings);  // a second failing entry writes 0 again
  EXPECT_EQ(block, expected);
}

TEST(ClearHidDeviceFlagTest, ReadsTheBlockPointerAfreshOnEveryCall) {
  std::vector<UINT8> first(1024, 1), second(1024, 1);
  SettingsInterface settings{first.data()};
  ClearHidDeviceFlag(&settings);
  settings.SettingsBlock = second.data();
  ClearHidDeviceFlag(&settings);
  EXPECT_EQ(first[1020], 0);
  EXPECT_EQ(second[1020], 0);
}

TEST(ClearHidDeviceFlagTest, WritesNothingWithoutABlockOrAnInterface) {
  SettingsInterface noBlock{nullptr};
  ClearHidDeviceFlag(&noBlock);  // would store at address 1020
  ClearHidDeviceFlag(nullptr);   // a warning from LocateProtocol may leave it unset
  EXPECT_EQ(noBlock.SettingsBlock, nullptr);
}

}  // namespace
