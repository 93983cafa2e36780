// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Volume.h"

namespace {

// Walks from the image handle to its loaded-image protocol, then to the file system of the device
// the image was loaded from, and opens that volume's root; the first failing status is returned.
EFI_STATUS OpenRoot(EFI_HANDLE ImageHandle, EFI_BOOT_SERVICES *BootServices,
                    EFI_FILE_PROTOCOL **Root) {
  const auto HandleProtocol = Typed<EFI_HANDLE_PROTOCOL>(BootServices->HandleProtocol);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status = HandleProtocol(ImageHandle, &LoadedImageProtocolGuid,
                                     reinterpret_cast<VOID **>(&Loaded));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  Status = HandleProtocol(Loaded->DeviceHandle, &SimpleFileSystemProtocolGuid,
                          reinterpret_cast<VOID **>(&FileSystem));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return FileSystem->OpenVolume(FileSystem, Root);
}

// Seeks to the end to learn the size, rewinds, then reads everything into one pool buffer that the
// caller must free.
EFI_STATUS ReadOpenFile(EFI_FILE_PROTOCOL *File, EFI_BOOT_SERVICES *BootServices,
                        UINT8 **Contents, UINTN *Size) {
  // The file's size is where its end lies.
  UINT64 End = 0;
  EFI_STATUS Status = File->SetPosition(File, EFI_FILE_POSITION_END);
  if (!EFI_ERROR(Status)) {
    Status = File->GetPosition(File, &End);
  }
  if (!EFI_ERROR(Status)) {
    Status = File->SetPosition(File, 0);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Buffer = nullptr;
  // One spare byte, so that an empty file still gets a buffer.
  Status = Typed<EFI_ALLOCATE_POOL>(BootServices->AllocatePool)(EfiBootServicesData, End + 1,
                                                                &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Read goes in as the buffer size and comes back as the bytes read; a short read counts as a
  // device error.
  UINTN Read = End;
  Status = File->Read(File, &Read, Buffer);
  if (!EFI_ERROR(Status) && Read != End) {
    Status = EFI_DEVICE_ERROR;
  }
  if (EFI_ERROR(Status)) {
    // Contents and Size are written only on success, so on failure the buffer is freed here.
    Typed<EFI_FREE_POOL>(BootServices->FreePool)(Buffer);
    return Status;
  }
  *Contents = static_cast<UINT8 *>(Buffer);
  *Size = Read;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ReadVolumeFile(EFI_HANDLE ImageHandle, EFI_BOOT_SERVICES *BootServices,
                          const CHAR16 *Path, UINT8 **Contents, UINTN *Size) {
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_STATUS Status = OpenRoot(ImageHandle, BootServices, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  Status = Root->Open(Root, &File, Path, EFI_FILE_MODE_READ, 0);
  if (!EFI_ERROR(Status)) {
    Status = ReadOpenFile(File, BootServices, Contents, Size);
    // The file, and then the root, is closed whether or not reading succeeded.
    File->Close(File);
  }
  Root->Close(Root);
  return Status;
}
