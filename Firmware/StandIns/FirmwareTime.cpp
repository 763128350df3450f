// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware's own work on the driver's behalf, console output and file access, takes no
// virtual time on the simulator either: the console's OutputString and ClearScreen, OpenVolume
// of every file system and the functions of every file handle opened through it run inside a
// StandInCall, so the stand-ins' clock stands still meanwhile. On a loaded machine the guest
// draws text and reads its disks slowly; a timed key still comes after the same waits.
#include "StandIns.h"

namespace {

struct FirmwareFunctions {
  EFI_TEXT_STRING OutputString;
  EFI_TEXT_CLEAR_SCREEN ClearScreen;
  decltype(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::OpenVolume) OpenVolume;
  EFI_FILE_PROTOCOL File;  // one FAT driver serves every volume
};
constinit FirmwareFunctions mFirmware = {};

EFI_STATUS EFIAPI TimedOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  const StandInCall Call;
  return mFirmware.OutputString(This, String);
}

EFI_STATUS EFIAPI TimedClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  const StandInCall Call;
  return mFirmware.ClearScreen(This);
}

VOID TimeFile(EFI_FILE_PROTOCOL *File);

EFI_STATUS EFIAPI TimedOpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  const StandInCall Call;
  const EFI_STATUS Status = mFirmware.OpenVolume(This, Root);
  if (!EFI_ERROR(Status) && Root != nullptr) TimeFile(*Root);
  return Status;
}

EFI_STATUS EFIAPI TimedOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName, UINT64 OpenMode,
                            UINT64 Attributes) {
  const StandInCall Call;
  const EFI_STATUS Status = mFirmware.File.Open(This, NewHandle, FileName, OpenMode, Attributes);
  if (!EFI_ERROR(Status) && NewHandle != nullptr) TimeFile(*NewHandle);
  return Status;
}

EFI_STATUS EFIAPI TimedClose(EFI_FILE_PROTOCOL *This) {
  const StandInCall Call;
  return mFirmware.File.Close(This);
}
EFI_STATUS EFIAPI TimedDelete(EFI_FILE_PROTOCOL *This) {
  const StandInCall Call;
  return mFirmware.File.Delete(This);
}
EFI_STATUS EFIAPI TimedRead(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  const StandInCall Call;
  return mFirmware.File.Read(This, Size, Buffer);
}
EFI_STATUS EFIAPI TimedWrite(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  const StandInCall Call;
  return mFirmware.File.Write(This, Size, Buffer);
}
EFI_STATUS EFIAPI TimedGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  const StandInCall Call;
  return mFirmware.File.GetPosition(This, Position);
}
EFI_STATUS EFIAPI TimedSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  const StandInCall Call;
  return mFirmware.File.SetPosition(This, Position);
}
EFI_STATUS EFIAPI TimedGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *Size, VOID *Buffer) {
  const StandInCall Call;
  return mFirmware.File.GetInfo(This, Type, Size, Buffer);
}
EFI_STATUS EFIAPI TimedSetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN Size, VOID *Buffer) {
  const StandInCall Call;
  return mFirmware.File.SetInfo(This, Type, Size, Buffer);
}
EFI_STATUS EFIAPI TimedFlush(EFI_FILE_PROTOCOL *This) {
  const StandInCall Call;
  return mFirmware.File.Flush(This);
}

VOID TimeFile(EFI_FILE_PROTOCOL *File) {
  if (File == nullptr || File->Open == TimedOpen) return;
  if (mFirmware.File.Open == nullptr) mFirmware.File = *File;
  if (File->Open != mFirmware.File.Open) return;  // not the FAT driver's
  File->Open = TimedOpen;
  File->Close = TimedClose;
  File->Delete = TimedDelete;
  File->Read = TimedRead;
  File->Write = TimedWrite;
  File->GetPosition = TimedGetPosition;
  File->SetPosition = TimedSetPosition;
  File->GetInfo = TimedGetInfo;
  File->SetInfo = TimedSetInfo;
  File->Flush = TimedFlush;
}

}  // namespace

EFI_STATUS LeaveOutFirmwareTime() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  if (ConOut != nullptr && ConOut->OutputString != TimedOutputString) {
    mFirmware.OutputString = ConOut->OutputString;
    mFirmware.ClearScreen = ConOut->ClearScreen;
    ConOut->OutputString = TimedOutputString;
    ConOut->ClearScreen = TimedClearScreen;
  }
  EFI_GUID Guid = gEfiSimpleFileSystemProtocolGuid;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &Guid, nullptr, &Count, &Handles))) return EFI_SUCCESS;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &Guid, reinterpret_cast<VOID **>(&Volume))) ||
        Volume == nullptr || Volume->OpenVolume == TimedOpenVolume)
      continue;
    if (mFirmware.OpenVolume == nullptr) mFirmware.OpenVolume = Volume->OpenVolume;
    if (Volume->OpenVolume == mFirmware.OpenVolume) Volume->OpenVolume = TimedOpenVolume;
  }
  FreePool(Handles);
  return EFI_SUCCESS;
}
