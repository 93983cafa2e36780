// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  Test-only stand-in for the platform component that owns the settings block.

  At its entry it publishes the settings protocol, whose first member points to
  a block of known bytes with HidDeviceFlag (byte 1020) set to 1, unless the
  QEMU firmware-configuration item opt/hidprobe/publish says no: one firmware
  build then serves boots with and without the protocol. The driver's
  dependency expression waits for this protocol, so the dispatcher starts the
  driver only after the installation.

  At the end of DXE, when the dispatcher has started every driver it could, it
  writes one line to the debug log:

    HIDPROBE-PUBLISHER report publish=1 installed=1 flag=0x00 block_changed=0
      driver=<file GUID> resident=0

  (one line), where block_changed counts the bytes other than HidDeviceFlag
  that no longer hold what was written, and resident tells whether an image
  loaded from the firmware file named by opt/hidprobe/driver is still loaded:
  the firmware unloads a boot-service driver that returns an error, and keeps
  one that returns success. Then it powers the machine off, so a boot ends by
  itself once the facts are in the log.
**/

#include <Uefi.h>
#include <Guid/EventGroup.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PciLib.h>
#include <Library/QemuFwCfgLib.h>
#include <Library/QemuFwCfgSimpleParserLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/LoadedImage.h>

#define SETTINGS_BLOCK_SIZE      1024
#define HID_DEVICE_FLAG_OFFSET   1020
#define HID_DEVICE_FLAG_AT_START 0x01

#define PCI_BAR0_OFFSET        0x10
#define PCI_BAR0_UPPER_OFFSET  0x14
#define PCI_COMMAND_OFFSET_16  0x04
#define DECODE_ITEM_SIZE_MAX   64

//
// The driver relies on the first member alone.
//
typedef struct {
  UINT8    *SettingsBlock;
} SETTINGS_INTERFACE;

extern EFI_GUID  gHidProbeTestSettingsProtocolGuid;

STATIC SETTINGS_INTERFACE  mSettings;
STATIC BOOLEAN             mPublish;
STATIC BOOLEAN             mInstalled;
STATIC BOOLEAN             mDriverNamed;
STATIC EFI_GUID            mDriverFileGuid;

//
// A byte pattern that no single stray write of 0 or all ones can keep.
//
STATIC
UINT8
KnownByte (
  IN UINTN  Offset
  )
{
  if (Offset == HID_DEVICE_FLAG_OFFSET) {
    return HID_DEVICE_FLAG_AT_START;
  }

  return (UINT8)(0xA5 ^ (Offset * 7) ^ (Offset >> 8));
}

/**
  The file GUID of the driver under test, from opt/hidprobe/driver, so that
  the same firmware can boot another flavour of the driver.
**/
STATIC
BOOLEAN
ReadDriverFileGuid (
  OUT EFI_GUID  *Guid
  )
{
  FIRMWARE_CONFIG_ITEM  Item;
  UINTN                 Size;
  CHAR8                 Text[40];

  if (RETURN_ERROR (QemuFwCfgFindFile ("opt/hidprobe/driver", &Item, &Size)) ||
      (Size >= sizeof Text))
  {
    return FALSE;
  }

  ZeroMem (Text, sizeof Text);
  QemuFwCfgSelectItem (Item);
  QemuFwCfgReadBytes (Size, Text);
  return !RETURN_ERROR (AsciiStrToGuid (Text, Guid));
}

/**
  Writes back BAR0 (both halves) and Command of bus 0, Device, Function as
  the function reads them, in that order: QEMU maps the window from its own
  copy of the BAR once Command enables memory decoding.
**/
STATIC
VOID
WriteBackDecoding (
  IN UINTN  Device,
  IN UINTN  Function
  )
{
  UINT32  Bar0;
  UINT32  Bar0Upper;
  UINT16  Command;

  Bar0 = PciRead32 (PCI_LIB_ADDRESS (0, Device, Function, PCI_BAR0_OFFSET));
  PciWrite32 (PCI_LIB_ADDRESS (0, Device, Function, PCI_BAR0_OFFSET), Bar0);
  Bar0Upper = PciRead32 (PCI_LIB_ADDRESS (0, Device, Function, PCI_BAR0_UPPER_OFFSET));
  PciWrite32 (PCI_LIB_ADDRESS (0, Device, Function, PCI_BAR0_UPPER_OFFSET), Bar0Upper);
  Command = PciRead16 (PCI_LIB_ADDRESS (0, Device, Function, PCI_COMMAND_OFFSET_16));
  PciWrite16 (PCI_LIB_ADDRESS (0, Device, Function, PCI_COMMAND_OFFSET_16), Command);
  DEBUG ((
    DEBUG_INFO,
    "HIDPROBE-PUBLISHER wrote back 00:%02x.%x BAR0 0x%08x upper 0x%08x Command 0x%04x\n",
    (UINT32)Device,
    (UINT32)Function,
    Bar0,
    Bar0Upper,
    (UINT32)Command
    ));
}

STATIC
UINTN
HexDigit (
  IN CHAR8  Character
  )
{
  if ((Character >= '0') && (Character <= '9')) {
    return (UINTN)(Character - '0');
  }

  if ((Character >= 'a') && (Character <= 'f')) {
    return (UINTN)(Character - 'a' + 10);
  }

  if ((Character >= 'A') && (Character <= 'F')) {
    return (UINTN)(Character - 'A' + 10);
  }

  return MAX_UINTN;
}

/**
  The functions opt/hidprobe/decode names, each written back. A name that is
  not "DD.F" (device up to 0x1F, function up to 7) ends the list, and says
  so.
**/
STATIC
VOID
WriteBackNamedFunctions (
  VOID
  )
{
  FIRMWARE_CONFIG_ITEM  Item;
  UINTN                 Size;
  CHAR8                 Text[DECODE_ITEM_SIZE_MAX + 1];
  UINTN                 At;
  UINTN                 Device;
  UINTN                 Digit;
  UINTN                 Digits;

  if (RETURN_ERROR (QemuFwCfgFindFile ("opt/hidprobe/decode", &Item, &Size)) || (Size > DECODE_ITEM_SIZE_MAX)) {
    return;
  }

  ZeroMem (Text, sizeof Text);
  QemuFwCfgSelectItem (Item);
  QemuFwCfgReadBytes (Size, Text);
  At = 0;
  while (Text[At] != '\0') {
    Device = 0;
    Digits = 0;
    while ((Digit = HexDigit (Text[At])) != MAX_UINTN) {
      Device = Device * 16 + Digit;
      Digits++;
      At++;
    }

    if ((Digits == 0) || (Digits > 2) || (Device > 0x1F) || (Text[At] != '.') || (Text[At + 1] < '0') || (Text[At + 1] > '7')) {
      DEBUG ((DEBUG_ERROR, "HIDPROBE-PUBLISHER opt/hidprobe/decode: no function DD.F at \"%a\"\n", &Text[At]));
      return;
    }

    WriteBackDecoding (Device, (UINTN)(Text[At + 1] - '0'));
    At += 2;
    if (Text[At] == ',') {
      At++;
    }
  }
}

STATIC
BOOLEAN
IsDriverResident (
  VOID
  )
{
  EFI_STATUS                 Status;
  EFI_HANDLE                 *Handles;
  UINTN                      Count;
  UINTN                      Index;
  EFI_LOADED_IMAGE_PROTOCOL  *Image;
  CONST EFI_GUID             *FileName;
  BOOLEAN                    Found;

  Status = gBS->LocateHandleBuffer (ByProtocol, &gEfiLoadedImageProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR (Status)) {
    return FALSE;
  }

  Found = FALSE;
  for (Index = 0; Index < Count && !Found; Index++) {
    Status = gBS->HandleProtocol (Handles[Index], &gEfiLoadedImageProtocolGuid, (VOID **)&Image);
    if (EFI_ERROR (Status) || (Image->FilePath == NULL)) {
      continue;
    }

    FileName = EfiGetNameGuidFromFwVolDevicePathNode (
                 (CONST MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *)Image->FilePath
                 );
    Found = FileName != NULL && CompareGuid (FileName, &mDriverFileGuid);
  }

  FreePool (Handles);
  return Found;
}

STATIC
VOID
EFIAPI
ReportAtEndOfDxe (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  UINTN  Offset;
  UINTN  Changed;

  Changed = 0;
  for (Offset = 0; Offset < SETTINGS_BLOCK_SIZE; Offset++) {
    if ((Offset != HID_DEVICE_FLAG_OFFSET) && (mSettings.SettingsBlock[Offset] != KnownByte (Offset))) {
      Changed++;
    }
  }

  if (mDriverNamed) {
    DEBUG ((
      DEBUG_INFO,
      "HIDPROBE-PUBLISHER report publish=%u installed=%u flag=0x%02x block_changed=%u driver=%g resident=%u\n",
      (UINT32)mPublish,
      (UINT32)mInstalled,
      (UINT32)mSettings.SettingsBlock[HID_DEVICE_FLAG_OFFSET],
      (UINT32)Changed,
      &mDriverFileGuid,
      (UINT32)IsDriverResident ()
      ));
  } else {
    DEBUG ((
      DEBUG_INFO,
      "HIDPROBE-PUBLISHER report publish=%u installed=%u flag=0x%02x block_changed=%u driver=unnamed\n",
      (UINT32)mPublish,
      (UINT32)mInstalled,
      (UINT32)mSettings.SettingsBlock[HID_DEVICE_FLAG_OFFSET],
      (UINT32)Changed
      ));
  }

  gRT->ResetSystem (EfiResetShutdown, EFI_SUCCESS, 0, NULL);
}

EFI_STATUS
EFIAPI
SettingsPublisherEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;
  EFI_EVENT   EndOfDxe;
  EFI_HANDLE  Handle;
  UINTN       Offset;

  mSettings.SettingsBlock = AllocatePool (SETTINGS_BLOCK_SIZE);
  if (mSettings.SettingsBlock == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  for (Offset = 0; Offset < SETTINGS_BLOCK_SIZE; Offset++) {
    mSettings.SettingsBlock[Offset] = KnownByte (Offset);
  }

  mDriverNamed = ReadDriverFileGuid (&mDriverFileGuid);

  //
  // The normal platform publishes; only an explicit "no" holds it back.
  //
  mPublish = TRUE;
  QemuFwCfgParseBool ("opt/hidprobe/publish", &mPublish);

  Status = gBS->CreateEventEx (
                  EVT_NOTIFY_SIGNAL,
                  TPL_CALLBACK,
                  ReportAtEndOfDxe,
                  NULL,
                  &gEfiEndOfDxeEventGroupGuid,
                  &EndOfDxe
                  );
  ASSERT_EFI_ERROR (Status);

  WriteBackNamedFunctions ();

  if (mPublish) {
    DEBUG ((DEBUG_INFO, "HIDPROBE-PUBLISHER installing the settings protocol %g\n", &gHidProbeTestSettingsProtocolGuid));
    Handle = NULL;
    Status = gBS->InstallProtocolInterface (
                    &Handle,
                    &gHidProbeTestSettingsProtocolGuid,
                    EFI_NATIVE_INTERFACE,
                    &mSettings
                    );
    mInstalled = !EFI_ERROR (Status);
    DEBUG ((DEBUG_INFO, "HIDPROBE-PUBLISHER installed status=%r\n", Status));
  } else {
    DEBUG ((DEBUG_INFO, "HIDPROBE-PUBLISHER told not to publish the settings protocol\n"));
  }

  return EFI_SUCCESS;
}
