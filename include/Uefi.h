// SPDX-License-Identifier: BSD-2-Clause-Patent
// The UEFI types the driver shares with the firmware, in the 64-bit layout of
// the UEFI specification. Only what the driver reads is given a type; the
// offsets the driver depends on are pinned below.
#pragma once

#include "BaseTypes.h"

typedef UINT64 EFI_STATUS;
typedef VOID *EFI_HANDLE;

// An error has the top bit set; a warning (top bit clear, not 0) counts as
// success.
constexpr EFI_STATUS EFI_ERROR_BIT = 0x8000000000000000ULL;
constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = EFI_ERROR_BIT | 2;
constexpr EFI_STATUS EFI_UNSUPPORTED = EFI_ERROR_BIT | 3;
constexpr EFI_STATUS EFI_DEVICE_ERROR = EFI_ERROR_BIT | 7;
constexpr EFI_STATUS EFI_NOT_FOUND = EFI_ERROR_BIT | 14;
constexpr EFI_STATUS EFI_TIMEOUT = EFI_ERROR_BIT | 18;

constexpr bool EFI_ERROR(EFI_STATUS Status) { return (Status & EFI_ERROR_BIT) != 0; }

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

// GUIDs are compared as their two 64-bit halves. The halves are read through an
// aliasing type because an EFI_GUID is not declared as two UINT64s.
typedef UINT64 __attribute__((may_alias, aligned(1))) UNALIGNED_UINT64;

inline bool GuidsEqual(const EFI_GUID *First, const EFI_GUID *Second) {
  const UNALIGNED_UINT64 *A = reinterpret_cast<const UNALIGNED_UINT64 *>(First);
  const UNALIGNED_UINT64 *B = reinterpret_cast<const UNALIGNED_UINT64 *>(Second);
  return A[0] == B[0] && A[1] == B[1];
}

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(const EFI_GUID *Protocol, VOID *Registration,
                                                VOID **Interface);

// Boot services the driver does not call are kept as untyped slots so that
// the table keeps its layout.
typedef VOID *EFI_UNUSED_SERVICE;

struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_UNUSED_SERVICE RaiseTPL;
  EFI_UNUSED_SERVICE RestoreTPL;
  EFI_UNUSED_SERVICE AllocatePages;
  EFI_UNUSED_SERVICE FreePages;
  EFI_UNUSED_SERVICE GetMemoryMap;
  EFI_UNUSED_SERVICE AllocatePool;
  EFI_UNUSED_SERVICE FreePool;
  EFI_UNUSED_SERVICE CreateEvent;
  EFI_UNUSED_SERVICE SetTimer;
  EFI_UNUSED_SERVICE WaitForEvent;
  EFI_UNUSED_SERVICE SignalEvent;
  EFI_UNUSED_SERVICE CloseEvent;
  EFI_UNUSED_SERVICE CheckEvent;
  EFI_UNUSED_SERVICE InstallProtocolInterface;
  EFI_UNUSED_SERVICE ReinstallProtocolInterface;
  EFI_UNUSED_SERVICE UninstallProtocolInterface;
  EFI_UNUSED_SERVICE HandleProtocol;
  EFI_UNUSED_SERVICE Reserved;
  EFI_UNUSED_SERVICE RegisterProtocolNotify;
  EFI_UNUSED_SERVICE LocateHandle;
  EFI_UNUSED_SERVICE LocateDevicePath;
  EFI_UNUSED_SERVICE InstallConfigurationTable;
  EFI_UNUSED_SERVICE LoadImage;
  EFI_UNUSED_SERVICE StartImage;
  EFI_UNUSED_SERVICE Exit;
  EFI_UNUSED_SERVICE UnloadImage;
  EFI_UNUSED_SERVICE ExitBootServices;
  EFI_UNUSED_SERVICE GetNextMonotonicCount;
  EFI_UNUSED_SERVICE Stall;
  EFI_UNUSED_SERVICE SetWatchdogTimer;
  EFI_UNUSED_SERVICE ConnectController;
  EFI_UNUSED_SERVICE DisconnectController;
  EFI_UNUSED_SERVICE OpenProtocol;
  EFI_UNUSED_SERVICE CloseProtocol;
  EFI_UNUSED_SERVICE OpenProtocolInformation;
  EFI_UNUSED_SERVICE ProtocolsPerHandle;
  EFI_UNUSED_SERVICE LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_UNUSED_SERVICE InstallMultipleProtocolInterfaces;
  EFI_UNUSED_SERVICE UninstallMultipleProtocolInterfaces;
  EFI_UNUSED_SERVICE CalculateCrc32;
  EFI_UNUSED_SERVICE CopyMem;
  EFI_UNUSED_SERVICE SetMem;
  EFI_UNUSED_SERVICE CreateEventEx;
};
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 0x140);
static_assert(sizeof(EFI_BOOT_SERVICES) == 0x178);

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24);
static_assert(__builtin_offsetof(EFI_CONFIGURATION_TABLE, VendorTable) == 16);

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  VOID *FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  VOID *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  VOID *ConOut;
  EFI_HANDLE StandardErrorHandle;
  VOID *StdErr;
  VOID *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
};
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, BootServices) == 0x60);
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 0x68);
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 0x70);
static_assert(sizeof(EFI_SYSTEM_TABLE) == 0x78);
