// SPDX-License-Identifier: BSD-2-Clause-Patent
// Files of the ESP: read into pool for the stand-ins, or loaded as images through a file device
// path, as the boot manager would load a driver.
#include "Harness.h"
#include "ScenarioFile.h"
#include "SerialLog.h"

namespace {

// OpenEsp sets both, so it must succeed before the other functions here are used: ReadEspFile
// needs the volume, LoadImageFromEsp the handle.
constinit EFI_HANDLE mEspHandle = nullptr;
constinit EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *mEspVolume = nullptr;

constexpr UINTN DEVICE_PATH_LIMIT = 4096;
constexpr UINTN FILE_NAME_LIMIT = 128;
constexpr UINT64 ESP_FILE_LIMIT = 16 * 1024 * 1024;

// Bytes of a device path up to and including its end node, or 0 when it is malformed.
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINT8 *Start = reinterpret_cast<const UINT8 *>(Path);
  UINTN Offset = 0;
  // Bounds the walk to DEVICE_PATH_LIMIT bytes, so a path without an end node gives 0 instead of
  // running on through memory.
  while (Offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= DEVICE_PATH_LIMIT) {
    const UINT8 *Node = Start + Offset;
    const UINT16 Length = ReadUnaligned16(Node + 2);
    // A node's length includes its 4-byte header. A smaller value is malformed, and a length of 0
    // would keep the walk on the same node.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return 0;
    if (Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) return Offset + Length;
    Offset += Length;
  }
  return 0;
}

}  // namespace

// Finds the volume through the image's own DeviceHandle, so with several disks attached it is
// still the one the harness was booted from.
EFI_STATUS OpenEsp(EFI_HANDLE ImageHandle) {
  EFI_GUID LoadedImageGuid = gEfiLoadedImageProtocolGuid;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &LoadedImageGuid, reinterpret_cast<VOID **>(&Loaded));
  if (EFI_ERROR(Status) || Loaded == nullptr) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  EFI_GUID FileSystemGuid = gEfiSimpleFileSystemProtocolGuid;
  Status = gBS->HandleProtocol(Loaded->DeviceHandle, &FileSystemGuid, reinterpret_cast<VOID **>(&mEspVolume));
  if (EFI_ERROR(Status)) return Status;
  mEspHandle = Loaded->DeviceHandle;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReadEspFile(const CHAR16 *Name, VOID **Buffer, UINTN *Size) {
  if (Name == nullptr || Buffer == nullptr || Size == nullptr || mEspVolume == nullptr) return EFI_INVALID_PARAMETER;
  *Buffer = nullptr;
  *Size = 0;
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_STATUS Status = mEspVolume->OpenVolume(mEspVolume, &Root);
  if (EFI_ERROR(Status)) return Status;
  EFI_FILE_PROTOCOL *File = nullptr;
  Status = Root->Open(Root, &File, const_cast<CHAR16 *>(Name), EFI_FILE_MODE_READ, 0);
  // The root is needed only to open the file, so it is closed at once, whether or not the open
  // succeeded.
  Root->Close(Root);
  if (EFI_ERROR(Status)) return Status;
  UINT64 FileSize = 0;
  Status = FileHandleGetSize(File, &FileSize);
  // From here a failure is carried in Status and the later steps are skipped, so that every path
  // reaches the one File->Close. An empty file is refused like one above 16 MiB.
  if (!EFI_ERROR(Status) && (FileSize == 0 || FileSize > ESP_FILE_LIMIT)) Status = EFI_BAD_BUFFER_SIZE;
  VOID *Bytes = EFI_ERROR(Status) ? nullptr : AllocatePool(static_cast<UINTN>(FileSize));
  if (!EFI_ERROR(Status) && Bytes == nullptr) Status = EFI_OUT_OF_RESOURCES;
  UINTN Read = static_cast<UINTN>(FileSize);
  if (!EFI_ERROR(Status)) Status = File->Read(File, &Read, Bytes);
  // A short read is an error, so the caller never gets a buffer whose tail was not filled.
  if (!EFI_ERROR(Status) && Read != FileSize) Status = EFI_DEVICE_ERROR;
  File->Close(File);
  if (EFI_ERROR(Status)) {
    FreePool(Bytes);
    return Status;
  }
  *Buffer = Bytes;
  *Size = Read;
  return EFI_SUCCESS;
}

EFI_STATUS LoadImageFromEsp(const CHAR16 *Name, EFI_STATUS *StartStatus, BeforeImageStart BeforeStart) {
  *StartStatus = EFI_NOT_STARTED;
  EFI_GUID DevicePathGuid = gEfiDevicePathProtocolGuid;
  EFI_DEVICE_PATH_PROTOCOL *EspPath = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(mEspHandle, &DevicePathGuid, reinterpret_cast<VOID **>(&EspPath));
  if (EFI_ERROR(Status)) return Status;
  const UINTN EspSize = DevicePathSize(EspPath);
  const UINTN NameLength = StrnLenS(Name, FILE_NAME_LIMIT);
  if (EspSize < sizeof(EFI_DEVICE_PATH_PROTOCOL) || NameLength == 0 || NameLength >= FILE_NAME_LIMIT)
    return EFI_INVALID_PARAMETER;
  // The ESP's path without its end node, a file-path node, an end node.
  const UINTN NodeSize = sizeof(EFI_DEVICE_PATH_PROTOCOL) + (NameLength + 1) * sizeof(CHAR16);
  const UINTN PathSize = EspSize - sizeof(EFI_DEVICE_PATH_PROTOCOL) + NodeSize + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  UINT8 *Path = static_cast<UINT8 *>(AllocateZeroPool(PathSize));
  if (Path == nullptr) return EFI_OUT_OF_RESOURCES;
  UINT8 *Node = Path + EspSize - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  CopyMem(Path, EspPath, EspSize - sizeof(EFI_DEVICE_PATH_PROTOCOL));
  Node[0] = MEDIA_DEVICE_PATH;
  Node[1] = MEDIA_FILEPATH_DP;
  WriteUnaligned16(Node + 2, static_cast<UINT16>(NodeSize));
  CopyMem(Node + sizeof(EFI_DEVICE_PATH_PROTOCOL), Name, NameLength * sizeof(CHAR16));
  UINT8 *End = Node + NodeSize;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  WriteUnaligned16(End + 2, sizeof(EFI_DEVICE_PATH_PROTOCOL));

  EFI_HANDLE Image = nullptr;
  Status = gBS->LoadImage(FALSE, gImageHandle, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path), nullptr, 0, &Image);
  FreePool(Path);
  if (EFI_ERROR(Status)) return Status;
  if (BeforeStart != nullptr) {
    Status = BeforeStart(Image);
    if (EFI_ERROR(Status)) {
      gBS->UnloadImage(Image);
      return Status;
    }
  }
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  *StartStatus = gBS->StartImage(Image, &ExitDataSize, &ExitData);
  FreePool(ExitData);
  return EFI_SUCCESS;
}

BOOLEAN ReadScenario(ScenarioSettings *Scenario, VOID **Text, UINTN *Size) {
  if (EFI_ERROR(ReadEspFile(u"\\scenario.txt", Text, Size))) {
    HarnessFail("\\scenario.txt cannot be read from the ESP");
    return FALSE;
  }
  ScenarioError Error;
  if (!ParseScenario(static_cast<const CHAR8 *>(*Text), *Size, Scenario, &Error)) {
    HarnessFail("scenario line %u: %a", Error.Line, Error.Reason);
    FreePool(*Text);
    *Text = nullptr;
    return FALSE;
  }
  return TRUE;
}
