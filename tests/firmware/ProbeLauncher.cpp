// SPDX-License-Identifier: BSD-2-Clause-Patent
// The launcher: a UEFI application, booted as the removable-media loader,
// that runs the driver image under the firmware it was booted by and reports
// on one console line what the driver did, then powers the machine off.
//
// Beside it on its volume: HidProbeDxe.efi, and SCENARIO.TXT naming the run
// ("settings-present" publishes a settings block, "settings-absent" does not)
// and, for an image patched for another machine, where that machine has what
// the driver looks for (LaunchOptions.h).
#include "HardwareAccess.h"
#include "LaunchOptions.h"
#include "LauncherUefi.h"
#include "TextLine.h"
#include "Volume.h"

namespace {

EFI_BOOT_SERVICES *BootServices;
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
TextLine Line;

const CHAR16 DriverPath[] = u"\\EFI\\BOOT\\HidProbeDxe.efi";
const CHAR16 ScenarioPath[] = u"\\EFI\\BOOT\\SCENARIO.TXT";

// The settings protocol as its publisher defines it. Spelled out here rather
// than taken from the driver's headers, so that a wrong GUID or offset in the
// driver fails the run.
// C77AE556-40A3-41C0-ACE6-71438C60F871
constexpr EFI_GUID SettingsGuid = {
    0xC77AE556, 0x40A3, 0x41C0, {0xAC, 0xE6, 0x71, 0x43, 0x8C, 0x60, 0xF8, 0x71}};
constexpr UINTN HidDeviceFlagAt = 1020;
// Larger than the driver needs, so that a write past the flag shows too.
constexpr UINTN BlockSize = 2048;
constexpr UINT8 FlagAtStart = 0x01;

struct PublishedSettings {
  UINT8 *SettingsBlock;
  UINT64 PublisherOwned[3];
};
PublishedSettings Settings;

UINT8 BlockPattern(UINTN Index) {
  return Index == HidDeviceFlagAt ? FlagAtStart : static_cast<UINT8>(Index * 13 + 0x35);
}

// A register window formed from a BAR0 that reads 0 would put the I2C
// controller's registers in the page at physical 0: its reset-control register
// at 0x204, its other registers below. The whole page is watched.
constexpr UINT64 LowMemoryAt = 0;
constexpr UINTN LowMemorySize = EFI_PAGE_SIZE;

UINT8 LowMemoryPattern(UINTN Index) { return static_cast<UINT8>(0xA0 + Index * 7); }

// Where the driver looks, from the ECAM base and the mirror area the options
// give: I2C controller 1 (bus 0, device 21, function 1), the same controller's
// mirror (the upper page of its 8 KiB slot), the hub's Device ID (device 31,
// function 0).
constexpr UINT64 Controller1Config = (21u << 15) + (1u << 12);
constexpr UINT64 Controller1MirrorOffset = 0x2000 + 0x1000;
constexpr UINT64 HubConfig = 31u << 15;

// The I2C controllers' places on bus 0 (device, function), controllers 0 to 7.
constexpr struct {
  UINT8 Device;
  UINT8 Function;
} ControllerPlaces[] = {{21, 0}, {21, 1}, {21, 2}, {21, 3}, {25, 0}, {25, 1}, {16, 0}, {16, 1}};

// A device server that serves controller functions sees configuration
// accesses and nothing else of the guest's: the launcher marks the driver's
// start and end on each with a read of one byte that neither the driver nor
// the firmware reads (board/LauncherMarks.h says the same offsets). A
// function that is not there reads all ones, and a read changes nothing.
constexpr UINT64 DriverStartMark = 0xFE;
constexpr UINT64 DriverEndMark = 0xFF;

VOID MarkControllers(UINT64 EcamBase, UINT64 Offset) {
  for (const auto &Place : ControllerPlaces) {
    (VOID) MmioRead8(EcamBase + (UINT64{Place.Device} << 15) + (UINT64{Place.Function} << 12) + Offset);
  }
}

// LocateProtocol as the driver sees it: the firmware's own service, with a
// note of the interrupt flag and the time-stamp counter at the driver's
// lookup of the settings protocol, its first act after start-up.
EFI_LOCATE_PROTOCOL FirmwareLocateProtocol;
UINT32 FirmwareBootServicesCrc;
UINT64 SettingsLookups;
UINT64 FlagsAtFirstLookup;
UINT64 TscAtFirstLookup;

EFI_STATUS EFIAPI ObservedLocateProtocol(const EFI_GUID *Protocol, VOID *Registration,
                                         VOID **Interface) {
  const UINT64 Tsc = ReadTsc();
  if (GuidsEqual(Protocol, &SettingsGuid) && SettingsLookups++ == 0) {
    FlagsAtFirstLookup = ReadEflags();
    TscAtFirstLookup = Tsc;
  }
  return FirmwareLocateProtocol(Protocol, Registration, Interface);
}

// Time-stamp-counter ticks in a millisecond of the firmware's own Stall: under
// an emulator the counter's rate is the host's, or any other.
UINT64 TscTicksPerMillisecond() {
  constexpr UINTN StallMicroseconds = 10000;
  const UINT64 Start = ReadTsc();
  Typed<EFI_STALL>(BootServices->Stall)(StallMicroseconds);
  return (ReadTsc() - Start) / (StallMicroseconds / 1000);
}

// The boot-services table is covered by its CRC: it is recomputed for the
// wrapped table, and the firmware's own value goes back with the original
// service.
VOID WrapLocateProtocol() {
  FirmwareLocateProtocol = BootServices->LocateProtocol;
  FirmwareBootServicesCrc = BootServices->Hdr.CRC32;
  BootServices->LocateProtocol = ObservedLocateProtocol;
  BootServices->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  Typed<EFI_CALCULATE_CRC32>(BootServices->CalculateCrc32)(BootServices,
                                                           BootServices->Hdr.HeaderSize, &Crc);
  BootServices->Hdr.CRC32 = Crc;
}

VOID UnwrapLocateProtocol() {
  BootServices->LocateProtocol = FirmwareLocateProtocol;
  BootServices->Hdr.CRC32 = FirmwareBootServicesCrc;
}

VOID Begin(const UINT8 *Scenario, UINTN ScenarioLength) {
  Clear(&Line);
  Append(&Line, "HIDPROBE-E2E scenario=");
  AppendChars(&Line, reinterpret_cast<const char *>(Scenario), ScenarioLength);
}

VOID Field(const char *Name) {
  Append(&Line, " ");
  Append(&Line, Name);
  Append(&Line, "=");
}

VOID Finish() {
  Append(&Line, "\r\n");
  ConOut->OutputString(ConOut, Line.Text);
}

[[noreturn]] VOID PowerOff(EFI_SYSTEM_TABLE *SystemTable) {
  static_cast<EFI_RUNTIME_SERVICES *>(SystemTable->RuntimeServices)
      ->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  for (;;) {
    CpuPause();
  }
}

[[noreturn]] VOID FailAndPowerOff(EFI_SYSTEM_TABLE *SystemTable, const char *Step,
                                  EFI_STATUS Status) {
  Field("error");
  Append(&Line, Step);
  Field("status");
  AppendHex(&Line, Status, 16);
  Finish();
  PowerOff(SystemTable);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI LauncherMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  BootServices = SystemTable->BootServices;
  ConOut = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(SystemTable->ConOut);
  ConOut->OutputString(ConOut, u"\r\n");

  UINT8 *Scenario = nullptr;
  UINTN ScenarioSize = 0;
  EFI_STATUS Status = ReadVolumeFile(ImageHandle, BootServices, ScenarioPath, &Scenario,
                                     &ScenarioSize);
  if (EFI_ERROR(Status)) {
    Begin(Scenario, 0);
    FailAndPowerOff(SystemTable, "read-scenario", Status);
  }
  LaunchOptions Options;
  const char *Problem = nullptr;
  const bool Understood = ParseLaunchOptions(Scenario, ScenarioSize, &Options, &Problem);
  Begin(Options.Scenario, Options.ScenarioLength);
  if (!Understood) {
    FailAndPowerOff(SystemTable, Problem, EFI_INVALID_PARAMETER);
  }
  const bool Publish = Options.Publish;

  UINT8 *Driver = nullptr;
  UINTN DriverSize = 0;
  Status = ReadVolumeFile(ImageHandle, BootServices, DriverPath, &Driver, &DriverSize);
  if (EFI_ERROR(Status)) {
    FailAndPowerOff(SystemTable, "read-driver", Status);
  }

  // The block is made in both scenarios: unpublished, it must stay untouched
  // all the same.
  Status = Typed<EFI_ALLOCATE_POOL>(BootServices->AllocatePool)(
      EfiBootServicesData, BlockSize, reinterpret_cast<VOID **>(&Settings.SettingsBlock));
  if (EFI_ERROR(Status)) {
    FailAndPowerOff(SystemTable, "allocate-block", Status);
  }
  volatile UINT8 *Block = Settings.SettingsBlock;
  for (UINTN Index = 0; Index < BlockSize; ++Index) {
    Block[Index] = BlockPattern(Index);
  }
  EFI_HANDLE SettingsHandle = nullptr;
  if (Publish) {
    Status = Typed<EFI_INSTALL_PROTOCOL_INTERFACE>(BootServices->InstallProtocolInterface)(
        &SettingsHandle, &SettingsGuid, EFI_NATIVE_INTERFACE, &Settings);
    if (EFI_ERROR(Status)) {
      FailAndPowerOff(SystemTable, "publish-settings", Status);
    }
  }

  // The page at 0 is taken from the firmware before it is written, so that the
  // pattern disturbs nothing the firmware keeps there.
  EFI_PHYSICAL_ADDRESS LowPage = LowMemoryAt;
  const EFI_STATUS LowPageStatus = Typed<EFI_ALLOCATE_PAGES>(BootServices->AllocatePages)(
      AllocateAddress, EfiLoaderData, 1, &LowPage);
  // Reached through the address the firmware handed back: the compiler cannot
  // see that it is null, and so keeps every access.
  volatile UINT8 *LowMemory = reinterpret_cast<volatile UINT8 *>(LowPage);
  if (!EFI_ERROR(LowPageStatus)) {
    for (UINTN Index = 0; Index < LowMemorySize; ++Index) {
      LowMemory[Index] = LowMemoryPattern(Index);
    }
  }

  // The same reads the driver is about to make, so the line shows what this
  // machine answers there.
  const UINT64 Controller1Ecam = Options.EcamBase + Controller1Config;
  const UINT16 SeenVendorId = MmioRead16(Controller1Ecam + 0x00);
  const UINT32 SeenBar0Low = MmioRead32(Controller1Ecam + 0x10);
  const UINT32 SeenBar0High = MmioRead32(Controller1Ecam + 0x14);
  const UINT16 SeenMirrorDeviceId =
      Options.MirrorAreaBase == 0 ? 0 : MmioRead16(Options.MirrorAreaBase + Controller1MirrorOffset + 0x02);
  const UINT16 SeenHubDeviceId = MmioRead16(Options.EcamBase + HubConfig + 0x02);
  const UINT32 SeenPmTimer = IoRead32(Options.PmTimerPort);

  EFI_HANDLE DriverHandle = nullptr;
  Status = Typed<EFI_IMAGE_LOAD>(BootServices->LoadImage)(0, ImageHandle, nullptr, Driver,
                                                          DriverSize, &DriverHandle);
  if (EFI_ERROR(Status)) {
    FailAndPowerOff(SystemTable, "load-driver", Status);
  }

  if (Options.Mark) {
    MarkControllers(Options.EcamBase, DriverStartMark);
  }
  WrapLocateProtocol();
  const UINT64 FlagsAtStart = ReadEflags();
  const UINT64 TscBefore = ReadTsc();
  const EFI_STATUS ImageStatus =
      Typed<EFI_IMAGE_START>(BootServices->StartImage)(DriverHandle, nullptr, nullptr);
  const UINT64 TscAfter = ReadTsc();
  UnwrapLocateProtocol();
  if (Options.Mark) {
    MarkControllers(Options.EcamBase, DriverEndMark);
  }

  UINTN OtherBytesChanged = 0;
  for (UINTN Index = 0; Index < BlockSize; ++Index) {
    if (Index != HidDeviceFlagAt && Block[Index] != BlockPattern(Index)) {
      ++OtherBytesChanged;
    }
  }
  UINTN LowMemoryChanged = 0;
  UINTN FirstLowMemoryChange = 0;
  for (UINTN Index = 0; Index < LowMemorySize && !EFI_ERROR(LowPageStatus); ++Index) {
    if (LowMemory[Index] != LowMemoryPattern(Index) && LowMemoryChanged++ == 0) {
      FirstLowMemoryChange = Index;
    }
  }

  Field("status");
  AppendHex(&Line, ImageStatus, 16);
  Field("flag");
  AppendHex(&Line, Block[HidDeviceFlagAt], 2);
  Field("block_changed");
  AppendDecimal(&Line, OtherBytesChanged);
  Field("low_memory");
  if (EFI_ERROR(LowPageStatus)) {
    Append(&Line, "unchecked");
  } else if (LowMemoryChanged == 0) {
    Append(&Line, "intact");
  } else {
    Append(&Line, "changed");
    Field("low_memory_changed");
    AppendDecimal(&Line, LowMemoryChanged);
    Append(&Line, "@");
    AppendHex(&Line, LowMemoryAt + FirstLowMemoryChange, 4);
    Field("at_0x200");
    for (UINTN Index = 0x200; Index < 0x210; ++Index) {
      AppendHex(&Line, LowMemory[Index], 2);
      Append(&Line, Index + 1 < 0x210 ? "," : "");
    }
  }
  Field("low_page");
  AppendHex(&Line, LowPageStatus, 16);
  Field("tsc");
  AppendDecimal(&Line, TscAfter - TscBefore);
  // From the call of StartImage (the firmware's own start of the image
  // included) to the driver's call of LocateProtocol: the start-up with its
  // calibration window.
  Field("tsc_to_lookup");
  if (SettingsLookups == 0) {
    Append(&Line, "none");
  } else {
    AppendDecimal(&Line, TscAtFirstLookup - TscBefore);
  }
  Field("tsc_per_ms");
  AppendDecimal(&Line, TscTicksPerMillisecond());
  Field("if_at_start");
  AppendDecimal(&Line, (FlagsAtStart & EFLAGS_IF) != 0);
  Field("settings_lookups");
  AppendDecimal(&Line, SettingsLookups);
  Field("if_at_lookup");
  if (SettingsLookups == 0) {
    Append(&Line, "none");
  } else {
    AppendDecimal(&Line, (FlagsAtFirstLookup & EFLAGS_IF) != 0);
  }
  Field("seen_vid");
  AppendHex(&Line, SeenVendorId, 4);
  Field("seen_bar0");
  AppendHex(&Line, SeenBar0Low, 8);
  Append(&Line, ":");
  AppendHex(&Line, SeenBar0High, 8);
  Field("seen_mirror_did");
  AppendHex(&Line, SeenMirrorDeviceId, 4);
  Field("seen_hub_did");
  AppendHex(&Line, SeenHubDeviceId, 4);
  Field("seen_pm_tmr");
  AppendHex(&Line, SeenPmTimer, 8);
  Field("ecam");
  AppendHex(&Line, Options.EcamBase, 8);
  Field("pm_timer_port");
  AppendHex(&Line, Options.PmTimerPort, 4);
  Field("marked");
  AppendDecimal(&Line, Options.Mark);
  Finish();

  PowerOff(SystemTable);
}
