// SPDX-License-Identifier: BSD-2-Clause-Patent
// FileHandleLib's information queries.
#include "Library.h"

// Asks for the size first, then fetches into a zeroed pool buffer. A reported size below the
// fixed part of EFI_FILE_INFO is refused, so callers never read past the buffer.
EFI_FILE_INFO *FileHandleGetInfo(EFI_FILE_HANDLE FileHandle) {
  if (FileHandle == nullptr) return nullptr;
  EFI_GUID InfoGuid = gEfiFileInfoGuid;
  UINTN InfoSize = 0;
  if (FileHandle->GetInfo(FileHandle, &InfoGuid, &InfoSize, nullptr) != EFI_BUFFER_TOO_SMALL) return nullptr;
  if (InfoSize < offsetof(EFI_FILE_INFO, FileName)) return nullptr;
  EFI_FILE_INFO *Info = static_cast<EFI_FILE_INFO *>(AllocateZeroPool(InfoSize));
  if (Info == nullptr) return nullptr;
  if (EFI_ERROR(FileHandle->GetInfo(FileHandle, &InfoGuid, &InfoSize, Info))) {
    FreePool(Info);
    return nullptr;
  }
  return Info;
}

EFI_STATUS FileHandleGetSize(EFI_FILE_HANDLE FileHandle, UINT64 *Size) {
  if (FileHandle == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  EFI_FILE_INFO *Info = FileHandleGetInfo(FileHandle);
  if (Info == nullptr) return EFI_DEVICE_ERROR;
  *Size = Info->FileSize;
  FreePool(Info);
  return EFI_SUCCESS;
}
