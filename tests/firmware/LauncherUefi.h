// SPDX-License-Identifier: BSD-2-Clause-Patent
// The UEFI services and protocols that the launcher application uses beyond
// what the driver shares in include/Uefi.h, in the 64-bit layout of the UEFI
// specification. The driver's boot-services table keeps the slots it does not
// call untyped; the launcher gives the ones it calls their types here and pins
// their offsets against that table.
#pragma once

#include "Uefi.h"

// UEFI strings are UCS-2, so u"" literals give CHAR16 arrays directly.
typedef char16_t CHAR16;
typedef UINT64 EFI_PHYSICAL_ADDRESS;

// UEFI error statuses are the top bit of a UINTN ORed with a small code.
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EFI_ERROR_BIT | 5;
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EFI_ERROR_BIT | 9;

// EFI_MEMORY_TYPE and EFI_ALLOCATE_TYPE are C enumerations: 32 bits wide.
constexpr UINT32 EfiLoaderData = 2;
constexpr UINT32 EfiBootServicesData = 4;
// With this type, AllocatePages takes *Memory as the exact address wanted rather than writing back
// one it chose.
constexpr UINT32 AllocateAddress = 2;
constexpr UINT64 EFI_PAGE_SIZE = 4096;

// The only interface type InstallProtocolInterface takes.
constexpr UINT32 EFI_NATIVE_INTERFACE = 0;
constexpr UINT32 EfiResetShutdown = 2;

// EFIAPI gives each pointer the firmware's calling convention, which the calls through these
// typedefs need.
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_PAGES)(UINT32 Type, UINT32 MemoryType, UINTN Pages,
                                               EFI_PHYSICAL_ADDRESS *Memory);
typedef EFI_STATUS(EFIAPI *EFI_FREE_PAGES)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(UINT32 PoolType, UINTN Size, VOID **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE *Handle,
                                                           const EFI_GUID *Protocol,
                                                           UINT32 InterfaceType, VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle,
                                                             const EFI_GUID *Protocol,
                                                             VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                VOID **Interface);
// With SourceBuffer set, the image is loaded from memory, and the device path may be null.
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_LOAD)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                           VOID *DevicePath, VOID *SourceBuffer,
                                           UINTN SourceSize, EFI_HANDLE *ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_START)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize,
                                            CHAR16 **ExitData);
typedef EFI_STATUS(EFIAPI *EFI_CALCULATE_CRC32)(const VOID *Data, UINTN DataSize, UINT32 *Crc32);
typedef EFI_STATUS(EFIAPI *EFI_STALL)(UINTN Microseconds);

// Pins these typedefs to the table's slots, so a mismatch fails the build instead of calling the
// wrong service. The 0x18-byte header is followed by 8-byte slots: RaiseTPL at 0x18, RestoreTPL at
// 0x20, then AllocatePages at 0x28.
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, AllocatePages) == 0x28);
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, FreePages) == 0x30);
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, AllocatePool) == 0x40);
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, FreePool) == 0x48);
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == 0x80);
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, UninstallProtocolInterface) == 0x90);
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 0x98);
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, LoadImage) == 0xC8);
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, StartImage) == 0xD0);
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, Stall) == 0xF8);
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, CalculateCrc32) == 0x158);

// A typed view of an untyped boot-services slot.
template <typename Service>
inline Service Typed(EFI_UNUSED_SERVICE Slot) {
  // Nothing checks that Service matches the slot's signature; the caller must pick the type the
  // specification gives that slot.
  return reinterpret_cast<Service>(Slot);
}

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_TEXT_STRING)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                            const CHAR16 *String);
// Used only through the firmware's pointer, so members after OutputString are left out. Reset
// stays untyped to keep OutputString at 0x08.
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  VOID *Reset;
  EFI_TEXT_STRING OutputString;
};
static_assert(__builtin_offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 0x08);

typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(UINT32 ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                       VOID *ResetData);
struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  // Ten untyped slots carry ResetSystem from the end of the 0x18-byte header to 0x18 + 10 × 8 =
  // 0x68.
  VOID *TimeAndVariableServices[10];
  EFI_RESET_SYSTEM ResetSystem;
};
static_assert(__builtin_offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 0x68);

// 5B1B31A1-9562-11D2-8E3F-00A0C969723B
constexpr EFI_GUID LoadedImageProtocolGuid = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// Revision is 4 bytes, but the pointers after it align to 8: ParentHandle at 0x08, SystemTable at
// 0x10, DeviceHandle at 0x18. DeviceHandle is the device the image was loaded from.
struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
};
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 0x18);

// 964E5B22-6459-11D2-8E39-00A0C969723B
constexpr EFI_GUID SimpleFileSystemProtocolGuid = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_FILE_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_FILE_OPEN)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                          const CHAR16 *FileName, UINT64 OpenMode,
                                          UINT64 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_FILE_CLOSE)(EFI_FILE_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_FILE_READ)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize,
                                          VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_GET_POSITION)(EFI_FILE_PROTOCOL *This, UINT64 *Position);
typedef EFI_STATUS(EFIAPI *EFI_FILE_SET_POSITION)(EFI_FILE_PROTOCOL *This, UINT64 Position);

// Opens for reading only.
constexpr UINT64 EFI_FILE_MODE_READ = 1;
// SetPosition to this value moves to the end of the file.
constexpr UINT64 EFI_FILE_POSITION_END = ~0ULL;

// Delete and Write are untyped placeholders so the used members keep their offsets: Revision 0x00,
// Open 0x08, Close 0x10, Delete 0x18, Read 0x20, Write 0x28, GetPosition 0x30, SetPosition 0x38.
struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  VOID *Delete;
  EFI_FILE_READ Read;
  VOID *Write;
  EFI_FILE_GET_POSITION GetPosition;
  EFI_FILE_SET_POSITION SetPosition;
};
static_assert(__builtin_offsetof(EFI_FILE_PROTOCOL, Read) == 0x20);
static_assert(__builtin_offsetof(EFI_FILE_PROTOCOL, SetPosition) == 0x38);

// This is left untyped; OpenVolume is passed the protocol itself.
typedef EFI_STATUS(EFIAPI *EFI_OPEN_VOLUME)(VOID *This, EFI_FILE_PROTOCOL **Root);
struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_OPEN_VOLUME OpenVolume;
};
static_assert(__builtin_offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 0x08);
