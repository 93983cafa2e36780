// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "runner/Target.h"

#include "sim/Firmware.h"

namespace runner {

namespace {
// Reads HidDeviceFlag from a settings block, giving 0 when the block is too short to hold that
// offset, including an empty block.
std::uint8_t FlagOf(const std::vector<std::uint8_t> &block) {
  return block.size() > sim::kHidDeviceFlagOffset ? block[sim::kHidDeviceFlagOffset] : 0;
}
}  // namespace

std::uint8_t RunResult::FlagBefore() const { return FlagOf(settingsBefore); }
std::uint8_t RunResult::FlagAfter() const { return FlagOf(settingsAfter); }

// Lists the indices that differ, compared only over the shorter block's length, and skips the
// HidDeviceFlag offset, which FlagBefore and FlagAfter report apart.
std::vector<std::size_t> RunResult::OtherSettingsBytesChanged() const {
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < settingsBefore.size() && i < settingsAfter.size(); ++i) {
    if (i != sim::kHidDeviceFlagOffset && settingsBefore[i] != settingsAfter[i]) {
      changed.push_back(i);
    }
  }
  return changed;
}

}  // namespace runner
