// SPDX-License-Identifier: BSD-2-Clause-Patent
// QEMU's fw_cfg through its I/O ports: a 16-bit selector at 0x510 and a byte-wide data port at
// 0x511 that steps through the selected item. Item 0x19 is the file directory: a big-endian
// count, then per file its big-endian size and selector and a 56-byte name.
#include "StandInsDxe.h"

namespace {

constexpr UINT16 FW_CFG_SELECTOR_PORT = 0x510;
constexpr UINT16 FW_CFG_DATA_PORT = 0x511;
constexpr UINT16 FW_CFG_SIGNATURE = 0x0000;
constexpr UINT16 FW_CFG_FILE_DIR = 0x0019;
constexpr UINTN FW_CFG_NAME_SIZE = 56;
constexpr UINT32 FW_CFG_FILE_COUNT_LIMIT = 4096;
constexpr UINT32 FW_CFG_FILE_SIZE_LIMIT = 16 * 1024 * 1024;

VOID Select(UINT16 Item) { IoWrite16(FW_CFG_SELECTOR_PORT, Item); }

VOID ReadBytes(UINT8 *Buffer, UINTN Size) {
  for (UINTN Index = 0; Index < Size; Index++) Buffer[Index] = IoRead8(FW_CFG_DATA_PORT);
}

UINT32 ReadBig32() {
  UINT8 Bytes[4];
  ReadBytes(Bytes, sizeof(Bytes));
  return (static_cast<UINT32>(Bytes[0]) << 24) | (static_cast<UINT32>(Bytes[1]) << 16) |
         (static_cast<UINT32>(Bytes[2]) << 8) | Bytes[3];
}

UINT16 ReadBig16() {
  UINT8 Bytes[2];
  ReadBytes(Bytes, sizeof(Bytes));
  return static_cast<UINT16>((Bytes[0] << 8) | Bytes[1]);
}

BOOLEAN Present() {
  UINT8 Signature[4];
  Select(FW_CFG_SIGNATURE);
  ReadBytes(Signature, sizeof(Signature));
  return Signature[0] == 'Q' && Signature[1] == 'E' && Signature[2] == 'M' && Signature[3] == 'U';
}

// The selector and size of file Name, from the directory.
BOOLEAN FindFile(const CHAR8 *Name, UINT16 *Item, UINT32 *Size) {
  const UINTN Length = AsciiStrnLenS(Name, FW_CFG_NAME_SIZE);
  if (Length == 0 || Length >= FW_CFG_NAME_SIZE) return FALSE;
  Select(FW_CFG_FILE_DIR);
  UINT32 Count = ReadBig32();
  if (Count > FW_CFG_FILE_COUNT_LIMIT) Count = FW_CFG_FILE_COUNT_LIMIT;
  for (UINT32 Index = 0; Index < Count; Index++) {
    const UINT32 FileSize = ReadBig32();
    const UINT16 FileItem = ReadBig16();
    ReadBig16();
    CHAR8 FileName[FW_CFG_NAME_SIZE];
    ReadBytes(reinterpret_cast<UINT8 *>(FileName), sizeof(FileName));
    if (CompareMem(FileName, Name, Length + 1) == 0) {
      *Item = FileItem;
      *Size = FileSize;
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

EFI_STATUS ReadFwCfgFile(const CHAR8 *Name, VOID **Buffer, UINTN *Size) {
  if (Name == nullptr || Buffer == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  *Buffer = nullptr;
  *Size = 0;
  UINT16 Item = 0;
  UINT32 FileSize = 0;
  if (!Present() || !FindFile(Name, &Item, &FileSize)) return EFI_NOT_FOUND;
  if (FileSize == 0 || FileSize > FW_CFG_FILE_SIZE_LIMIT) return EFI_BAD_BUFFER_SIZE;
  UINT8 *Bytes = static_cast<UINT8 *>(AllocatePool(FileSize));
  if (Bytes == nullptr) return EFI_OUT_OF_RESOURCES;
  Select(Item);
  ReadBytes(Bytes, FileSize);
  *Buffer = Bytes;
  *Size = FileSize;
  return EFI_SUCCESS;
}
