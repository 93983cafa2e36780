#include "ProbeTable.h"

#include "HardwareAccess.h"
#include "i2c/I2cWriteRead.h"
#include "pci/ControllerResolution.h"

namespace {

// Taking the controller out of reset and putting it back: written, never read.
constexpr UINT64 ResetControl = 0x204;
constexpr UINT32 ResetControlReleased = 7;
constexpr UINT32 ResetControlHeld = 0;

constexpr UINT16 PciNoFunction = 0xFFFF;
// BAR0 bits 11:0 are type and prefetch bits and the window's own offsets.
constexpr UINT32 Bar0AddressMask = 0xFFFFF000;

constexpr UINT16 DescriptorRegisterBytes = 2;
// A HID-over-I2C descriptor begins with its own length and the protocol
// version it follows.
constexpr UINT16 HidDescriptorVersion = 0x0100;

EFI_STATUS CheckHidDescriptor(const UINT8 *Descriptor) {
  const UINT16 Length = static_cast<UINT16>(Descriptor[0] | Descriptor[1] << 8);
  const UINT16 Version = static_cast<UINT16>(Descriptor[2] | Descriptor[3] << 8);
  return Length == HidDescriptorLength && Version == HidDescriptorVersion ? EFI_SUCCESS
                                                                          : EFI_UNSUPPORTED;
}

EFI_STATUS ProbeEntryDevice(ProbeEntry *Entry) {
  const UINT8 WriteBuffer[DescriptorRegisterBytes] = {
      static_cast<UINT8>(Entry->DescriptorRegister),
      static_cast<UINT8>(Entry->DescriptorRegister >> 8)};

  const ConfigAddress Address = ResolveControllerConfig(Entry->ControllerIndex);
  if (ConfigRead16(Address, PCI_VENDOR_ID) == PciNoFunction) {
    return EFI_UNSUPPORTED;
  }
  const UINT32 Bar0Low = ConfigRead32(Address, PCI_BAR0_LOW);
  const UINT32 Bar0High = ConfigRead32(Address, PCI_BAR0_HIGH);
  const UINT64 RegisterBase = (static_cast<UINT64>(Bar0High) << 32) + (Bar0Low & Bar0AddressMask);
  // A BAR that names no window (unassigned, or reading 0 where nothing
  // answers) would put the controller's registers over low memory.
  if (RegisterBase == 0) {
    return EFI_UNSUPPORTED;
  }

  MmioWrite32(RegisterBase + ResetControl, ResetControlReleased);
  EFI_STATUS Status = I2cWriteRead(RegisterBase, Entry->TargetAddress, DescriptorRegisterBytes,
                                   WriteBuffer, HidDescriptorLength, Entry->Descriptor);
  MmioWrite32(RegisterBase + ResetControl, ResetControlHeld);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return CheckHidDescriptor(Entry->Descriptor);
}

}  // namespace

EFI_STATUS WalkProbeTable(SettingsInterface *Settings) {
  EFI_STATUS Status = EFI_SUCCESS;
  for (ProbeEntry *Entry = ProbeTable; Entry->ControllerIndex != ProbeTableEnd; ++Entry) {
    Status = ProbeEntryDevice(Entry);
    if (!EFI_ERROR(Status)) {
      return EFI_SUCCESS;
    }
    ClearHidDeviceFlag(Settings);
  }
  return Status;
}
