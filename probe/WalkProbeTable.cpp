// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ProbeTable.h"

#include "HardwareAccess.h"
#include "PlatformWindows.h"
#include "ProbeHidDevices.h"
#include "ReportHooks.h"
#include "i2c/I2cWriteRead.h"
#include "pci/ControllerResolution.h"
#include "pci/I2cControllers.h"

namespace {

// Taking the controller out of reset and putting it back: written, never read.
constexpr UINT64 ResetControl = 0x204;
constexpr UINT32 ResetControlReleased = 7;
constexpr UINT32 ResetControlHeld = 0;

// BAR0 bits 11:0 are type and prefetch bits and the window's own offsets.
constexpr UINT32 Bar0AddressMask = 0xFFFFF000;

// The width the processor gives, or the least there is: without the leaf, or
// where it reports a width no processor has (a hypervisor's 0, say), which
// would otherwise refuse every window or accept ones no processor reaches.
UINT8 PhysicalAddressBits() {
  const UINT32 MaxExtendedLeaf = CpuidEax(CPUID_MAX_EXTENDED_LEAF);
  if (MaxExtendedLeaf < CPUID_ADDRESS_SIZES) {
    HIDPROBE_REPORT(ReportAddressWidthAssumed(MaxExtendedLeaf, 0));
    return MinimumPhysicalAddressBits;
  }
  const UINT8 Bits = static_cast<UINT8>(CpuidEax(CPUID_ADDRESS_SIZES));
  if (Bits < MinimumPhysicalAddressBits || Bits > MaximumPhysicalAddressBits) {
    HIDPROBE_REPORT(ReportAddressWidthAssumed(MaxExtendedLeaf, Bits));
    return MinimumPhysicalAddressBits;
  }
  return Bits;
}

// BAR0 names the controller's register window only as a memory BAR (an I/O
// BAR holds a port number, which as a memory address lands in low RAM) with a
// base that is not 0 (unassigned, or read where nothing answers) and that the
// processor can address: canonical, and below its physical-address width,
// where the one-to-one map ends. All ones in the lower half is an I/O BAR, and
// in the upper half lies past both bounds, as from a function that went away.
// And only while the function decodes it, with memory decoding on and in D0:
// otherwise BAR0 may still hold a window that firmware has since given
// another function.
// And never where a store would reach something other than this controller's
// registers (WindowClearOfPlatform): configuration space, the mirrors, this
// image; nor, for any controller but the prepared one, the window the driver
// has just given the prepared controller, where it would probe that
// controller's bus in this one's name.
bool NamesRegisterWindow(UINT8 ControllerIndex, UINT32 Bar0Low, UINT16 Command, UINT8 Pmcsr,
                         UINT64 RegisterBase, UINT8 AddressBits) {
  if ((Bar0Low & PCI_BAR_IO_SPACE) != 0) {
    return false;
  }
  SEPARATE_TESTS();
  if ((Command & PCI_COMMAND_MEMORY_SPACE) == 0) {
    return false;
  }
  SEPARATE_TESTS();
  if ((Pmcsr & PMCSR_POWER_STATE_MASK) != 0 || RegisterBase == 0) {
    return false;
  }
  const UINT64 PastWidth = RegisterBase >> AddressBits;
  const UINT64 NonCanonical = RegisterBase >> CanonicalAddressBits;
  if ((PastWidth | NonCanonical) != 0 || !WindowClearOfPlatform(RegisterBase)) {
    return false;
  }
  return ControllerIndex == PreparedControllerIndex || RegisterBase != ProbeBarAddress;
}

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

// Asked of the processor when an entry first needs it, and kept for the rest
// of the walk: the width does not change, and each CPUID may cost a
// hypervisor's exit. No width CPUID gives reads as this.
constexpr UINT16 AddressBitsNotAsked = 0x100;

// Out of line: inlined into the walk, its values would share the walk's
// registers and be moved about around every call, which costs the image more
// than the call.
__attribute__((noinline)) EFI_STATUS ProbeEntryDevice(ProbeEntry *Entry, UINT16 *AddressBits) {
  // The table lies in writable data, and integrators patch binaries: an index
  // past the controller tables would be read there as an address.
  if (Entry->ControllerIndex >= I2cControllerCount) {
    HIDPROBE_REPORT(ReportIndexRefused(Entry->ControllerIndex));
    return EFI_UNSUPPORTED;
  }
  // The entry holds the register little-endian, low byte first: the order in
  // which the device takes the two bytes, so the entry's own bytes are the
  // write buffer.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  const UINT8 *WriteBuffer = reinterpret_cast<const UINT8 *>(&Entry->DescriptorRegister);

  const ConfigAddress Address = ResolveControllerConfig(Entry->ControllerIndex);
  const UINT16 VendorId = ConfigRead16(Address, PCI_VENDOR_ID);
  HIDPROBE_REPORT(ReportVendorId(VendorId));
  if (VendorId == PCI_VENDOR_ID_NONE) {
    return EFI_UNSUPPORTED;
  }
  const UINT32 Bar0Low = ConfigRead32(Address, PCI_BAR0_LOW);
  // BAR1 is read whatever BAR0's type, as it always was; only beside a 64-bit
  // BAR is it BAR0's upper half.
  const UINT32 Bar1 = ConfigRead32(Address, PCI_BAR0_HIGH);
  const UINT32 Bar0High =
      (Bar0Low & PCI_BAR_MEMORY_TYPE_MASK) == PCI_BAR_MEMORY_TYPE_64 ? Bar1 : 0;
  const UINT16 Command = ConfigRead16(Address, PCI_COMMAND);
  const UINT8 Pmcsr = ConfigRead8(Address, PCI_PMCSR);
  const UINT64 RegisterBase = (static_cast<UINT64>(Bar0High) << 32) + (Bar0Low & Bar0AddressMask);
  if (*AddressBits == AddressBitsNotAsked) {
    *AddressBits = PhysicalAddressBits();
  }
  const UINT8 Bits = static_cast<UINT8>(*AddressBits);
  if (!NamesRegisterWindow(Entry->ControllerIndex, Bar0Low, Command, Pmcsr, RegisterBase, Bits)) {
    HIDPROBE_REPORT(ReportWindowRefused(Entry->ControllerIndex, Bar0Low, Bar1, Command, Pmcsr,
                                        RegisterBase, Bits));
    return EFI_UNSUPPORTED;
  }
  HIDPROBE_REPORT(ReportRegisterWindow(Bar0Low, Bar1, RegisterBase));

  MmioWrite32(RegisterBase + ResetControl, ResetControlReleased);
  EFI_STATUS Status = I2cWriteRead(RegisterBase, Entry->TargetAddress, DescriptorRegisterBytes,
                                   WriteBuffer, HidDescriptorLength, Entry->Descriptor);
  MmioWrite32(RegisterBase + ResetControl, ResetControlHeld);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  HIDPROBE_REPORT(ReportDescriptor(Entry->Descriptor, CheckHidDescriptor(Entry->Descriptor)));
  return CheckHidDescriptor(Entry->Descriptor);
}

}  // namespace

EFI_STATUS WalkProbeTable(SettingsInterface *Settings) {
  // An error until an entry has been probed: a table without one reports no
  // success.
  EFI_STATUS Status = EFI_NOT_FOUND;
  UINT16 AddressBits = AddressBitsNotAsked;
  // Never past the table's last slot, even when a patched table has lost its
  // terminator.
  for (UINT8 Slot = 0; Slot < ProbeTableSlots && ProbeTable[Slot].ControllerIndex != ProbeTableEnd;
       ++Slot) {
    HIDPROBE_REPORT(ReportEntryStart(Slot, &ProbeTable[Slot]));
    Status = ProbeEntryDevice(&ProbeTable[Slot], &AddressBits);
    HIDPROBE_REPORT(ReportEntryStatus(Status));
    if (!EFI_ERROR(Status)) {
      return EFI_SUCCESS;
    }
    ClearHidDeviceFlag(Settings);
  }
  return Status;
}
