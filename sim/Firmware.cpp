#include "sim/Firmware.h"

#include <cstdio>
#include <cstring>

#include "probe/Settings.h"
#include "sim/Platform.h"

namespace sim {

static_assert(kHidDeviceFlagOffset == HidDeviceFlagOffset);

std::vector<std::uint8_t> SettingsBlockPattern(const FirmwareSetup &setup) {
  std::vector<std::uint8_t> bytes(setup.settingsBlockSize);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 13));
  }
  if (bytes.size() > kHidDeviceFlagOffset) bytes[kHidDeviceFlagOffset] = setup.hidDeviceFlagAtStart;
  return bytes;
}

Firmware::Firmware(Platform &platform, GuestMemory &memory,
                   const std::array<std::uint64_t, kBootServiceSlots> &serviceAddresses)
    : platform_(platform), memory_(memory) {
  const FirmwareSetup &setup = platform.firmware;

  EFI_BOOT_SERVICES services{};
  services.Hdr.Signature = 0x56524553544f4f42ULL;  // "BOOTSERV"
  services.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  std::memcpy(reinterpret_cast<std::uint8_t *>(&services) + sizeof(EFI_TABLE_HEADER),
              serviceAddresses.data(), sizeof(serviceAddresses));
  const std::uint64_t bootServices = memory.Place(services);

  EFI_SYSTEM_TABLE system{};
  system.Hdr.Signature = 0x5453595320494249ULL;  // "IBI SYST"
  system.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  system.BootServices = reinterpret_cast<EFI_BOOT_SERVICES *>(bootServices);
  system.NumberOfTableEntries = 0;
  system.ConfigurationTable = nullptr;
  systemTable_ = memory.Place(system);

  settingsAtStart_ = SettingsBlockPattern(setup);
  settingsBlock_ = memory.Allocate(settingsAtStart_.size(), 16);
  memory.Write(settingsBlock_, settingsAtStart_.data(), settingsAtStart_.size());
  SettingsInterface interface{};
  interface.SettingsBlock =
      setup.settingsBlockNull ? nullptr : reinterpret_cast<UINT8 *>(settingsBlock_);
  settingsInterface_ = memory.Place(interface);
}

std::uint64_t Firmware::ImageHandle() const { return platform_.firmware.imageHandle; }

EFI_STATUS Firmware::LocateProtocol(std::uint64_t protocol, std::uint64_t registration,
                                    std::uint64_t interface) {
  (void)registration;
  const FirmwareSetup &setup = platform_.firmware;
  EFI_STATUS status = EFI_INVALID_PARAMETER;
  if (interface != 0 && protocol != 0) {
    const EFI_GUID wanted = memory_.Get<EFI_GUID>(protocol);
    const bool found = setup.settingsPublished && GuidsEqual(&wanted, &SettingsProtocolGuid);
    status = found ? setup.locateStatus : EFI_NOT_FOUND;
    const std::uint64_t handedOver = found && !EFI_ERROR(status) ? settingsInterface_ : 0;
    memory_.Write(interface, &handedOver, sizeof handedOver);
  }
  platform_.RecordService(SlotOffset(kLocateProtocolSlot), status);
  return status;
}

void Firmware::UnexpectedService(std::size_t slot) {
  char text[80];
  std::snprintf(text, sizeof text, "boot service at offset 0x%03x called",
                static_cast<unsigned>(SlotOffset(slot)));
  platform_.RecordService(SlotOffset(slot), EFI_UNSUPPORTED);
  platform_.Abort(text);
}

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
  std::snprintf(text, sizeof text, "%s 0x%llx", EFI_ERROR(status) ? "error" : "warning",
                static_cast<unsigned long long>(status));
  return text;
}

}  // namespace sim
