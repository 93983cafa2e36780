// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/Firmware.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "probe/Settings.h"
#include "startup/HobList.h"
#include "sim/Platform.h"

namespace sim {

// Ties the model's flag offset to HidDeviceFlagOffset, so the byte that SettingsBlockPattern seeds
// is the one that constant names; if the two differ, the build stops.
static_assert(kHidDeviceFlagOffset == HidDeviceFlagOffset);

namespace {
// Public GUIDs of the UEFI and PI specifications.
constexpr EFI_GUID kAcpi20TableGuid = {
    0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
constexpr EFI_GUID kSmbios3TableGuid = {
    0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};
constexpr EFI_GUID kDxeServicesTableGuid = {
    0x05AD34BA, 0x6F02, 0x4214, {0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9}};

// The configuration table and what its entries point at.
std::uint64_t LayOutConfigurationTable(GuestMemory &memory, const FirmwareSetup &setup,
                                       const std::vector<std::uint64_t> &hobLists) {
  // With no entries the system table gets a null ConfigurationTable rather than a pointer to an
  // empty allocation.
  if (setup.configurationTable.empty()) return 0;
  // All VendorTable::Other entries share one zero-filled 64-byte block, allocated only when the
  // first such entry appears.
  std::uint64_t otherTable = 0;
  std::vector<EFI_CONFIGURATION_TABLE> entries;
  for (const ConfigurationEntry &entry : setup.configurationTable) {
    std::uint64_t table = 0;
    switch (entry.table) {
      // at() throws std::out_of_range when the entry names a HOB list that the setup does not
      // have.
      case VendorTable::HobList: table = hobLists.at(entry.hobList); break;
      case VendorTable::Other:
        if (otherTable == 0) otherTable = memory.Allocate(64, 16);
        table = otherTable;
        break;
      case VendorTable::Null: break;
    }
    // The guest address is stored as the pointer value, so the driver reads it back as the table's
    // address.
    entries.push_back({entry.vendorGuid, reinterpret_cast<VOID *>(table)});
  }
  // The entries are laid out back to back: the four typical entries take 4 × 24 = 96 bytes, each
  // being a 16-byte GUID plus an 8-byte pointer.
  const std::size_t size = entries.size() * sizeof(EFI_CONFIGURATION_TABLE);
  const std::uint64_t address = memory.Allocate(size, 8);
  memory.Write(address, entries.data(), size);
  return address;
}
}  // namespace

// The HobList entry uses index 0, so a setup using this table needs at least one entry in
// hobLists, or the layout throws.
std::vector<ConfigurationEntry> TypicalConfigurationTable() {
  return {
      {kAcpi20TableGuid, VendorTable::Other},
      {kSmbios3TableGuid, VendorTable::Other},
      {kDxeServicesTableGuid, VendorTable::Other},
      {HobListGuid, VendorTable::HobList, 0},
  };
}

// The byte at index i is 0xA5 ^ (i * 13), cut to 8 bits: i = 1 gives 0xA8, and i = 2 gives 0xBF.
std::vector<std::uint8_t> SettingsBlockPattern(const FirmwareSetup &setup) {
  std::vector<std::uint8_t> bytes(setup.settingsBlockSize);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 13));
  }
  // The flag is set only when the block is longer than the offset, so a block of 1020 bytes or
  // fewer carries no flag byte.
  if (bytes.size() > kHidDeviceFlagOffset) bytes[kHidDeviceFlagOffset] = setup.hidDeviceFlagAtStart;
  return bytes;
}

// Place copies a finished value into guest memory. Each structure is therefore filled in
// completely before it is placed, and the system table comes after the HOB lists and the
// configuration table whose addresses it holds.
Firmware::Firmware(Platform &platform, GuestMemory &memory,
                   const std::array<std::uint64_t, kBootServiceSlots> &serviceAddresses)
    : platform_(platform), memory_(memory) {
  const FirmwareSetup &setup = platform.firmware;

  EFI_BOOT_SERVICES services{};
  services.Hdr.Signature = 0x56524553544f4f42ULL;  // "BOOTSERV"
  services.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  // The slot addresses follow the header directly, 8 bytes each, so slot i sits at SlotOffset(i).
  std::memcpy(reinterpret_cast<std::uint8_t *>(&services) + sizeof(EFI_TABLE_HEADER),
              serviceAddresses.data(), sizeof(serviceAddresses));
  const std::uint64_t bootServices = memory.Place(services);

  EFI_SYSTEM_TABLE system{};
  system.Hdr.Signature = 0x5453595320494249ULL;  // "IBI SYST"
  system.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  system.BootServices = reinterpret_cast<EFI_BOOT_SERVICES *>(bootServices);
  for (const HobListLayout &list : setup.hobLists) {
    const std::uint64_t address =
        memory.Allocate(std::max<std::size_t>({list.allocation, list.bytes.size(), 8}), 8);
    memory.Write(address, list.bytes.data(), list.bytes.size());
    hobLists_.push_back(address);
  }
  // A setup can claim a different count from the number of entries laid out; without one, the real
  // count is used.
  system.NumberOfTableEntries =
      setup.numberOfTableEntries.value_or(setup.configurationTable.size());
  system.ConfigurationTable = reinterpret_cast<EFI_CONFIGURATION_TABLE *>(
      LayOutConfigurationTable(memory, setup, hobLists_));
  systemTable_ = memory.Place(system);

  // The starting bytes are kept so that tests can compare them with SettingsBlockNow after a run.
  settingsAtStart_ = SettingsBlockPattern(setup);
  settingsBlock_ = memory.Allocate(settingsAtStart_.size(), 16);
  memory.Write(settingsBlock_, settingsAtStart_.data(), settingsAtStart_.size());
  SettingsInterface interface{};
  // settingsBlockNull takes precedence over settingsBlockPointer.
  interface.SettingsBlock =
      setup.settingsBlockNull ? nullptr
                              : reinterpret_cast<UINT8 *>(setup.settingsBlockPointer.value_or(settingsBlock_));
  settingsInterface_ = memory.Place(interface);
}

// The value is read from the platform on each call, so changes made to the setup after
// construction show here.
std::uint64_t Firmware::ImageHandle() const { return platform_.firmware.imageHandle; }

EFI_STATUS Firmware::LocateProtocol(std::uint64_t protocol, std::uint64_t registration,
                                    std::uint64_t interface) {
  (void)registration;
  const FirmwareSetup &setup = platform_.firmware;
  EFI_STATUS status = EFI_INVALID_PARAMETER;
  // If either address is null, the result is EFI_INVALID_PARAMETER and nothing is written.
  // Otherwise the Interface slot is always written, with 0 unless the settings protocol was found
  // with a non-error status and the setup does not ask for a null hand-over.
  if (interface != 0 && protocol != 0) {
    const EFI_GUID wanted = memory_.Get<EFI_GUID>(protocol);
    const bool found = setup.settingsPublished && GuidsEqual(&wanted, &SettingsProtocolGuid);
    status = found ? setup.locateStatus : EFI_NOT_FOUND;
    const std::uint64_t handedOver =
        found && !EFI_ERROR(status) && !setup.interfaceHandedOverNull ? settingsInterface_ : 0;
    memory_.Write(interface, &handedOver, sizeof handedOver);
  }
  // Every call is recorded, including rejected ones.
  platform_.RecordService(SlotOffset(kLocateProtocolSlot), status);
  return status;
}

// The offset is printed in hex from the header's end. Slot 0 gives "boot service at offset 0x018
// called", because the header is 24 bytes.
void Firmware::UnexpectedService(std::size_t slot) {
  char text[80];
  std::snprintf(text, sizeof text, "boot service at offset 0x%03x called",
                static_cast<unsigned>(SlotOffset(slot)));
  platform_.RecordService(SlotOffset(slot), EFI_UNSUPPORTED);
  platform_.Abort(text);
}

// This reads the model's own block at its starting size, even when the interface handed over
// pointed somewhere else.
std::vector<std::uint8_t> Firmware::SettingsBlockNow() const {
  return memory_.Bytes(settingsBlock_, settingsAtStart_.size());
}

std::string StatusName(EFI_STATUS status) {
  switch (status) {
    case EFI_SUCCESS: return "EFI_SUCCESS";
    case EFI_INVALID_PARAMETER: return "EFI_INVALID_PARAMETER";
    case EFI_UNSUPPORTED: return "EFI_UNSUPPORTED";
    case EFI_DEVICE_ERROR: return "EFI_DEVICE_ERROR";
    case EFI_NOT_FOUND: return "EFI_NOT_FOUND";
    case EFI_TIMEOUT: return "EFI_TIMEOUT";
    default: break;
  }
  char text[40];
  // An unnamed status is labelled by EFI_ERROR: status 1 gives "warning 0x1".
  std::snprintf(text, sizeof text, "%s 0x%llx", EFI_ERROR(status) ? "error" : "warning",
                static_cast<unsigned long long>(status));
  return text;
}

}  // namespace sim
