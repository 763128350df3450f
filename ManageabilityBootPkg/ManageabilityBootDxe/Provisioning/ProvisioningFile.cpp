// SPDX-License-Identifier: BSD-2-Clause-Patent
// The provisioning file on USB media: finding \setup.bin on a USB volume, loading its next
// unconsumed record, the provisioning run, and marking the record consumed in the file.
#include "Guards.h"
#include "Provisioning/ProvisioningInternal.h"

namespace {

// EFI_FILE_INFO is 80 bytes and a file name; a firmware asking for more than this is not
// believed, so a broken driver cannot make the driver allocate at will.
constexpr UINTN FILE_INFO_MIN_SIZE = offsetof(EFI_FILE_INFO, FileName);
constexpr UINTN FILE_INFO_MAX_SIZE = 4096;
constexpr UINT32 HOST_CONFIGURATION_BEGIN = 0;
constexpr UINT32 HOST_CONFIGURATION_END = 1;

// Whether the device path leads through a USB node before the end of the path.
BOOLEAN IsUsbDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  for (;;) {
    if (Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) return FALSE;
    if (Node->Type == MESSAGING_DEVICE_PATH && Node->SubType == MSG_USB_DP) return TRUE;
    const UINT16 Length = ReadUnaligned16(Node->Length);
    // A node shorter than its own header would never reach the end: a malformed path.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return FALSE;
    Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Node) + Length);
  }
}

// Opens \setup.bin for reading and writing on the volume of Handle, or returns null.
EFI_FILE_PROTOCOL *OpenProvisioningFile(EFI_HANDLE Handle) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem;
  if (EFI_ERROR(HandleProtocol(Handle, &FileSystem))) return nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
  if (EFI_ERROR(FileSystem->OpenVolume(FileSystem, &Root)) || Root == nullptr) return nullptr;
  char16_t FileName[] = u"\\setup.bin";
  EFI_FILE_PROTOCOL *File = nullptr;
  const EFI_STATUS Status = Root->Open(Root, &File, Ucs2Text(FileName), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  Root->Close(Root);
  return EFI_ERROR(Status) ? nullptr : File;
}

// Reads exactly Size bytes at Position; a short read counts as a failure.
BOOLEAN ReadAt(EFI_FILE_PROTOCOL *File, UINT64 Position, UINTN Size, VOID *Buffer) {
  if (EFI_ERROR(File->SetPosition(File, Position))) return FALSE;
  UINTN Read = Size;
  return !EFI_ERROR(File->Read(File, &Read, Buffer)) && Read == Size;
}

// Closes the file and releases the record (wiped: it holds the credentials).
VOID ReleaseContext(ProvisioningContext *Context) {
  if (Context->File != nullptr) Context->File->Close(Context->File);
  if (Context->RecordBuffer != nullptr) {
    ZeroMem(Context->RecordBuffer, Context->RecordBytes);
    FreePool(Context->RecordBuffer);
  }
  Context->File = nullptr;
  Context->RecordBuffer = nullptr;
  Context->RecordBytes = 0;
  Context->Found = 0;
}

}  // namespace

BOOLEAN ReadProvisioningHeader(EFI_FILE_PROTOCOL *File, UINT8 *Header, UINT64 *FileSize) {
  if (FileSize == nullptr || Header == nullptr) return FALSE;
  *FileSize = 0;
  if (File == nullptr) return FALSE;
  ZeroMem(Header, PROVISIONING_HEADER_SIZE);
  if (!ReadAt(File, 0, PROVISIONING_HEADER_SIZE, Header)) return FALSE;

  EFI_GUID InfoGuid = gEfiFileInfoGuid;
  UINTN InfoSize = 0;
  if (File->GetInfo(File, &InfoGuid, &InfoSize, nullptr) != EFI_BUFFER_TOO_SMALL) return FALSE;
  if (InfoSize < FILE_INFO_MIN_SIZE || InfoSize > FILE_INFO_MAX_SIZE) return FALSE;
  PoolGuard Info(AllocateZeroPool(InfoSize), InfoSize);
  if (!Info) return FALSE;
  if (EFI_ERROR(File->GetInfo(File, &InfoGuid, &InfoSize, Info.Get()))) return FALSE;
  *FileSize = Info.Get<EFI_FILE_INFO>()->FileSize;
  return TRUE;
}

BOOLEAN LoadNextRecord(EFI_FILE_PROTOCOL *File, ProvisioningContext *Context) {
  if (Context == nullptr) return FALSE;
  UINT8 Header[PROVISIONING_HEADER_SIZE];
  UINT64 FileSize = 0;
  if (!ReadProvisioningHeader(File, Header, &FileSize)) return FALSE;
  ProvisioningSlot Slot;
  if (CheckProvisioningHeader(Header, FileSize, &Slot) != ProvisioningHeaderCheck::Valid) return FALSE;

  Context->RecordBytes = Slot.Bytes;
  Context->RecordBuffer = static_cast<UINT8 *>(AllocateZeroPool(Slot.Bytes));
  if (Context->RecordBuffer == nullptr) {
    Context->RecordBytes = 0;
    return FALSE;
  }
  // A partial record is not taken: written back on consumption, it would lose the rest.
  if (!ReadAt(File, Slot.Position, Slot.Bytes, Context->RecordBuffer)) {
    ZeroMem(Context->RecordBuffer, Slot.Bytes);
    FreePool(Context->RecordBuffer);
    Context->RecordBuffer = nullptr;
    Context->RecordBytes = 0;
    return FALSE;
  }
  Context->File = File;
  Context->Found = 1;
  return TRUE;
}

BOOLEAN FindProvisioningFile(ProvisioningContext *Context) {
  if (Context == nullptr) return FALSE;
  ZeroMem(Context, sizeof(*Context));
  EFI_GUID FileSystemGuid = gEfiSimpleFileSystemProtocolGuid;
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &FileSystemGuid, nullptr, &HandleCount, &Handles))) {
    return FALSE;
  }
  PoolGuard HandleList(Handles, HandleCount * sizeof(EFI_HANDLE));

  for (UINTN Index = 0; Index < HandleCount && Context->Found == 0; ++Index) {
    EFI_DEVICE_PATH_PROTOCOL *DevicePath;
    if (EFI_ERROR(HandleProtocol(Handles[Index], &DevicePath)) || !IsUsbDevicePath(DevicePath)) continue;
    EFI_FILE_PROTOCOL *File = OpenProvisioningFile(Handles[Index]);
    if (File == nullptr) continue;
    if (!LoadNextRecord(File, Context)) File->Close(File);
  }
  return Context->Found != 0;
}

VOID ConsumeRecord(ProvisioningContext *Context, const UINT8 *WorkingRecord) {
  if (Context == nullptr || Context->RecordBuffer == nullptr || WorkingRecord == nullptr) return;
  UINT8 Header[PROVISIONING_HEADER_SIZE];
  UINT64 FileSize = 0;
  if (!ReadProvisioningHeader(Context->File, Header, &FileSize)) return;
  if ((ReadUnaligned32(WorkingRecord + PROVISIONING_RECORD_FLAGS) & PROVISIONING_RECORD_PENDING) != 0) return;
  ProvisioningHeaderFields Fields = ReadProvisioningHeaderFields(Header);
  if (ProvisioningKeepsRecords(Fields)) return;
  if (Fields.ConsumedRecordCount == Fields.RecordCount) return;
  const ProvisioningSlot Slot = ProvisioningSlotAt(Fields, Fields.ConsumedRecordCount);
  UINT8 *Record = Context->RecordBuffer;
  const UINT16 EntryOffset = ReadUnaligned16(Record + PROVISIONING_RECORD_ENTRY_OFFSET);
  if (Slot.Bytes < EntryOffset) return;
  // The slot is written from the buffer held: a header that now names another slot size is
  // not followed beyond it.
  if (Slot.Bytes != Context->RecordBytes) return;

  Fields.ConsumedRecordCount += 1;
  ZeroMem(Record + EntryOffset, Slot.Bytes - EntryOffset);
  WriteUnaligned32(Record + PROVISIONING_RECORD_FLAGS,
                   ReadUnaligned32(Record + PROVISIONING_RECORD_FLAGS) & ~PROVISIONING_RECORD_PENDING);

  // The slot before the counter; neither write's result is looked at, as files and tools
  // expect (a failed counter write leaves a slot that is no longer pending, which the next boot
  // skips; a failed slot write with a counter that moved leaves the slot's bytes behind).
  EFI_FILE_PROTOCOL *File = Context->File;
  if (!EFI_ERROR(File->SetPosition(File, Slot.Position))) {
    UINTN SlotSize = Slot.Bytes;
    File->Write(File, &SlotSize, Record);
  }
  if (!EFI_ERROR(File->SetPosition(File, PROVISIONING_HEADER_CONSUMED_COUNT))) {
    UINT8 Counter[4];
    ProvisioningWrite32(Counter, Fields.ConsumedRecordCount);
    UINTN CounterSize = sizeof(Counter);
    File->Write(File, &CounterSize, Counter);
  }
}

VOID RunProvisioning(ProvisioningContext *Context) {
  if (Context == nullptr) return;
  // BracketHostConfiguration shows its own error; nothing is consumed then.
  if (EFI_ERROR(BracketHostConfiguration(HOST_CONFIGURATION_BEGIN))) {
    ReleaseContext(Context);
    return;
  }
  BootUiPrepareScreen(FALSE);
  BootUiClearScreen();

  const UINT32 RecordBytes = Context->RecordBytes;
  PoolGuard WorkingRecord(Context->RecordBuffer != nullptr ? AllocateZeroPool(RecordBytes) : nullptr, RecordBytes,
                          TRUE);
  if (!WorkingRecord) {
    ReleaseContext(Context);
  } else {
    CopyMem(WorkingRecord.Get(), Context->RecordBuffer, RecordBytes);
    if (EFI_ERROR(ApplyProvisioningRecord(WorkingRecord.Get(), RecordBytes))) BootUiShowError(PROV_ERR_RUN_FAILED);
    if (Context->Found != 0) ConsumeRecord(Context, WorkingRecord.Get());
    ReleaseContext(Context);
    WorkingRecord.Free();
    BootUiClearScreen();
  }
  BracketHostConfiguration(HOST_CONFIGURATION_END);
}
