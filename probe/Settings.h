// SPDX-License-Identifier: BSD-2-Clause-Patent
// The settings protocol that another firmware component publishes, and the one
// byte of its settings block that this driver writes.
#pragma once

#include "Uefi.h"

// C77AE556-40A3-41C0-ACE6-71438C60F871
constexpr EFI_GUID SettingsProtocolGuid = {
    0xC77AE556, 0x40A3, 0x41C0, {0xAC, 0xE6, 0x71, 0x43, 0x8C, 0x60, 0xF8, 0x71}};

// Only the first member is relied on: the settings block. The publisher owns
// every other member and every other byte of the block.
struct SettingsInterface {
  UINT8 *SettingsBlock;
};
static_assert(__builtin_offsetof(SettingsInterface, SettingsBlock) == 0);

// HidDeviceFlag: the byte the driver clears when a probed device does not
// answer as a HID-over-I2C device.
constexpr UINTN HidDeviceFlagOffset = 1020;

VOID ClearHidDeviceFlag(SettingsInterface *Settings);
