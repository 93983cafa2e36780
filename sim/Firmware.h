// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware side the driver meets: the system table, the boot services with
// LocateProtocol, the configuration table, and the settings protocol with its
// settings block. Built into guest memory at the start of each run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Uefi.h"
#include "sim/GuestMemory.h"
#include "sim/HobListBuilder.h"

namespace sim {

class Platform;

constexpr std::size_t kBootServiceSlots = (sizeof(EFI_BOOT_SERVICES) - sizeof(EFI_TABLE_HEADER)) / 8;
constexpr std::uint16_t SlotOffset(std::size_t slot) {
  return static_cast<std::uint16_t>(sizeof(EFI_TABLE_HEADER) + 8 * slot);
}
constexpr std::size_t kLocateProtocolSlot =
    (__builtin_offsetof(EFI_BOOT_SERVICES, LocateProtocol) - sizeof(EFI_TABLE_HEADER)) / 8;

// What a configuration-table entry's VendorTable points at.
enum class VendorTable : std::uint8_t {
  HobList,  // one of FirmwareSetup::hobLists
  Other,    // some other component's table
  Null,
};

struct ConfigurationEntry {
  EFI_GUID vendorGuid;
  VendorTable table = VendorTable::Other;
  std::size_t hobList = 0;  // which of the setup's HOB lists, for VendorTable::HobList
};

// How the firmware behaves; presets and tests set it before a run.
struct FirmwareSetup {
  std::uint64_t imageHandle = 0x7F001000;
  bool settingsPublished = true;
  // What LocateProtocol returns for the settings protocol when it is published
  // (a warning still hands the interface over).
  EFI_STATUS locateStatus = EFI_SUCCESS;
  // The published interface's first member is null.
  bool settingsBlockNull = false;
  // The published interface's first member holds this value instead of the
  // block's address (a publisher that hands over a wild pointer).
  std::optional<std::uint64_t> settingsBlockPointer;
  // LocateProtocol reports success (or its warning) but leaves the interface
  // pointer null.
  bool interfaceHandedOverNull = false;
  std::size_t settingsBlockSize = 4096;
  std::uint8_t hidDeviceFlagAtStart = 1;

  // The configuration table, in index order, and the HOB lists its entries
  // may point at.
  std::vector<ConfigurationEntry> configurationTable;
  std::vector<HobListLayout> hobLists;
  // What the system table claims as NumberOfTableEntries, when not the
  // number of entries laid out.
  std::optional<std::uint64_t> numberOfTableEntries;
};

// The configuration table of a typical boot: ACPI, SMBIOS and DXE services
// tables, and the HOB list (hobLists[0]) behind them.
std::vector<ConfigurationEntry> TypicalConfigurationTable();

constexpr std::size_t kHidDeviceFlagOffset = 1020;

// The firmware of one run, laid out in `memory`. `serviceAddresses` gives the
// address to put in each boot-services slot; the run's target routes calls at
// those addresses back to LocateProtocol and UnexpectedService.
class Firmware {
 public:
  Firmware(Platform &platform, GuestMemory &memory,
           const std::array<std::uint64_t, kBootServiceSlots> &serviceAddresses);

  std::uint64_t SystemTableAddress() const { return systemTable_; }
  std::uint64_t ImageHandle() const;

  // LocateProtocol(Protocol, Registration, Interface) with guest addresses.
  EFI_STATUS LocateProtocol(std::uint64_t protocol, std::uint64_t registration,
                            std::uint64_t interface);
  // Any other boot service: the driver has no business calling it.
  void UnexpectedService(std::size_t slot);

  std::uint64_t SettingsBlockAddress() const { return settingsBlock_; }
  std::uint64_t HobListAddress(std::size_t index) const { return hobLists_.at(index); }
  std::vector<std::uint8_t> SettingsBlockAtStart() const { return settingsAtStart_; }
  std::vector<std::uint8_t> SettingsBlockNow() const;

 private:
  Platform &platform_;
  GuestMemory &memory_;
  std::uint64_t systemTable_ = 0;
  std::uint64_t settingsInterface_ = 0;
  std::uint64_t settingsBlock_ = 0;
  std::vector<std::uint64_t> hobLists_;
  std::vector<std::uint8_t> settingsAtStart_;
};

// The settings block's bytes before a run: a recognisable pattern, so that a
// write anywhere but the flag shows, with the flag as the setup asks.
std::vector<std::uint8_t> SettingsBlockPattern(const FirmwareSetup &setup);

std::string StatusName(EFI_STATUS status);

}  // namespace sim
