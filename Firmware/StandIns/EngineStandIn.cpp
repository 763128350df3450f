// SPDX-License-Identifier: BSD-2-Clause-Patent
// EngineMessageProtocol and ManagementClientProtocol backed by the engine model's state machine
// (Sim/Core/EngineCore), the same code that answers the host simulator's driver, with the
// scenario's scripted replies on top as the simulator's engine applies them (EngineOverrides).
// Every call is logged as a parity line: the code, the request length and a hash of the
// request bytes.
#include "ParityLines.h"
#include "SerialLog.h"
#include "StandIns.h"

namespace {

// A scripted refusal is answered from a copy of the engine, whose own state stays as it was.
constinit EngineCoreState mScratch;

VOID Write32(UINT8 *At, UINT32 Value) { WriteUnaligned32(At, Value); }

// Bytes [From, To) of the reply zeroed, within the room the driver offered.
VOID Grow(UINT8 *Buffer, UINT32 From, UINT32 To, UINT32 Room) {
  for (UINT32 Index = From; Index < To && Index < Room; Index++) Buffer[Index] = 0;
}

// The reply of Length bytes changed as the override says; returns its new length.
UINT32 Rewrite(BOOLEAN Management, const EngineOverrideEntry &O, UINT8 *Buffer, UINT32 Length, UINT32 Room) {
  if (Management) {
    if ((O.Fields & OVERRIDE_ENGINE_STATUS) != 0 && Length >= 16) Write32(Buffer + 12, O.EngineStatus);
    if ((O.Fields & OVERRIDE_HEADER) != 0 && Length >= 8) Write32(Buffer + 4, O.Header);
    if ((O.Fields & OVERRIDE_LENGTH) != 0 && Length >= 12) Write32(Buffer + 8, O.Length);
  } else {
    if ((O.Fields & OVERRIDE_RESULT) != 0 && Length >= 4) Buffer[3] = O.Result;
    if ((O.Fields & OVERRIDE_HEADER) != 0 && Length >= 4) Write32(Buffer, O.Header);
  }
  for (UINT32 Index = 0; Index < O.PatchCount; Index++) {
    const OverridePattern &P = O.Patches[Index];
    if (Length < P.Offset + P.Length) {
      Grow(Buffer, Length, P.Offset + P.Length, Room);
      Length = P.Offset + P.Length;
    }
    for (UINT32 Byte = 0; Byte < P.Length && P.Offset + Byte < Room; Byte++) Buffer[P.Offset + Byte] = P.Bytes[Byte];
  }
  if ((O.Fields & OVERRIDE_REPLY_LENGTH) != 0) {
    Grow(Buffer, Length, O.ReplyLength, Room);
    Length = O.ReplyLength;
  }
  return Length < Room ? Length : Room;
}

// Shared by the refused and the answered path of Exchange, so both end in the same form of parity
// line.
VOID LogExchange(BOOLEAN Management, UINT32 Code, UINT32 Hash, UINT32 Length, EFI_STATUS Status) {
  CHAR8 Line[PARITY_LINE_ROOM];
  ParityEngineLine(Line, Management, Code, Hash, Length, Status);
  SerialLogLine(Line);
}

EFI_STATUS Exchange(BOOLEAN Management, UINT8 *Buffer, UINT32 Length, UINT32 *ReceiveLength) {
  if (Buffer == nullptr || ReceiveLength == nullptr) {
    LogExchange(Management, 0, 0, Length, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  RunDueActions();
  const UINT32 Code = ParityRequestCode(Management, Buffer, Length);
  const UINT32 Hash = ParityHash(Buffer, Length);
  EngineOverrideEntry O;
  const BOOLEAN Scripted = TakeEngineOverride(Code, Buffer, Length, &O);
  EFI_STATUS Status;
  if (Scripted && (O.Fields & OVERRIDE_TRANSPORT_STATUS) != 0) {
    Status = O.TransportStatus;
  } else {
    const BOOLEAN Refusal =
        Scripted && ((Management && (O.Fields & OVERRIDE_ENGINE_STATUS) != 0 && O.EngineStatus != 0) ||
                     (!Management && (O.Fields & OVERRIDE_RESULT) != 0 && O.Result != 0));
    EngineCoreState *Target = gStandIn.Engine;
    if (Refusal) {
      CopyMem(&mScratch, gStandIn.Engine, sizeof(mScratch));
      Target = &mScratch;
    }
    const UINT32 Room = *ReceiveLength;
    Status = Management ? EngineCoreManagement(Target, Buffer, Length, ReceiveLength, NowMicros())
                        : EngineCoreKernel(Target, Buffer, Length, ReceiveLength, NowMicros());
    if (!EFI_ERROR(Status) && Scripted) {
      *ReceiveLength = Rewrite(Management, O, Buffer, *ReceiveLength, Room);
      if ((O.Fields & OVERRIDE_RETURN_STATUS) != 0) Status = O.ReturnStatus;
    }
  }
  LogExchange(Management, Code, Hash, Length, Status);
  return Status;
}

EFI_STATUS EFIAPI SendAndReceive(UINT32 Device, VOID *Buffer, UINT32 Length, UINT32 *ReceiveLength, UINT8 HostAddress,
                                 UINT8 EngineClientAddress) {
  const StandInCall Call;
  if (!EngineCoreKernelTarget(Device, HostAddress, EngineClientAddress)) {
    gStandIn.Engine->Malformed++;
    SerialLog("ENGINE kernel wrong target");
    return EFI_DEVICE_ERROR;
  }
  return Exchange(FALSE, static_cast<UINT8 *>(Buffer), Length, ReceiveLength);
}

EFI_STATUS EFIAPI SendReceive(UINT32 Device, VOID *Buffer, UINT32 SendLength, UINT32 *ReceiveLength,
                              EFI_GUID *ClientGuid) {
  const StandInCall Call;
  if (!EngineCoreManagementTarget(Device, ClientGuid)) {
    gStandIn.Engine->Malformed++;
    SerialLog("ENGINE mgmt wrong target");
    return EFI_DEVICE_ERROR;
  }
  return Exchange(TRUE, static_cast<UINT8 *>(Buffer), SendLength, ReceiveLength);
}

// Value counts only on success; a failed query logs the status name instead.
VOID LogQuery(const CHAR8 *Name, const CHAR8 *Field, EFI_STATUS Status, UINT32 Value) {
  if (EFI_ERROR(Status)) {
    CHAR8 Text[24];
    ParityStatusText(Status, Text, sizeof(Text));
    SerialLog("ENGINE %a() -> %a", Name, Text);
  } else {
    SerialLog("ENGINE %a() -> %a=%u", Name, Field, Value);
  }
}

EFI_STATUS EFIAPI GetEngineStatus(UINT32 *Status) {
  const StandInCall Call;
  RunDueActions();
  EFI_STATUS Result = EngineCoreGetStatus(gStandIn.Engine, Status);
  ApplyEngineValueOverride(OVERRIDE_ENGINE_STATUS_CALL, Status, &Result);
  LogQuery("GetEngineStatus", "Status", Result, EFI_ERROR(Result) ? 0 : *Status);
  return Result;
}

EFI_STATUS EFIAPI GetEngineMode(UINT32 *Mode) {
  const StandInCall Call;
  RunDueActions();
  EFI_STATUS Result = EngineCoreGetMode(gStandIn.Engine, Mode);
  ApplyEngineValueOverride(OVERRIDE_ENGINE_MODE_CALL, Mode, &Result);
  LogQuery("GetEngineMode", "Mode", Result, EFI_ERROR(Result) ? 0 : *Mode);
  return Result;
}

// Static storage matters here: the firmware's protocol database keeps the pointer to the
// interface, not a copy.
constinit EngineMessageProtocol mEngineMessage = {SendAndReceive, {}, GetEngineStatus, GetEngineMode};
constinit ManagementClientProtocol mManagementClient = {SendReceive};

// The scenario's consent images, read from the ESP; they stay in pool for the whole boot.
EFI_STATUS LoadImages() {
  const ScenarioSettings &S = gStandIn.Scenario;
  for (UINT32 Index = 0; Index < S.ImageCount && Index < ENGINE_IMAGE_ROOM; Index++) {
    // The leading backslash names the root directory, so a.bmp becomes \a.bmp. At most
    // SCENARIO_TEXT_ROOM - 1 characters follow it, so the last element stays zero and ends the
    // name.
    CHAR16 Name[SCENARIO_TEXT_ROOM + 1] = {u'\\'};
    for (UINT32 C = 0; C < SCENARIO_TEXT_ROOM - 1 && S.Images[Index].FileName[C] != 0; C++)
      Name[C + 1] = static_cast<CHAR16>(S.Images[Index].FileName[C]);
    VOID *Bytes = nullptr;
    UINTN Size = 0;
    const EFI_STATUS Status = gStandIn.Harness->ReadEspFile(Name, &Bytes, &Size);
    // Image.Size has 32 bits, so a size that would be cut short below is refused.
    if (EFI_ERROR(Status) || Size > 0xFFFFFFFFULL) {
      StandInFail("consent image %a cannot be read from the ESP", S.Images[Index].FileName);
      return EFI_NOT_FOUND;
    }
    gStandIn.Images[Index] = Bytes;
    // The engine state may be kept from the boot before, when Data pointed into that boot's pool,
    // so the entries are filled again on each boot.
    EngineImage &Image = gStandIn.Engine->Consent.Images[Index];
    Image.Id = S.Images[Index].Id;
    Image.Data = static_cast<const UINT8 *>(Bytes);
    Image.Size = static_cast<UINT32>(Size);
    SerialLog("INFO consent image %u: %a, %lu bytes", Image.Id, S.Images[Index].FileName, Size);
  }
  return EFI_SUCCESS;
}

}  // namespace

// Needs gStandIn.Engine and gStandIn.Harness set, and the clock calibrated before the first
// exchange, as NowMicros divides by the calibration. Images are loaded even with the engine
// absent; then success is returned with neither protocol installed.
EFI_STATUS InstallEngineProtocols() {
  EFI_STATUS Status = LoadImages();
  if (EFI_ERROR(Status) || !gStandIn.Scenario.EnginePresent) return Status;
  // The null handle makes the first install create one; the second adds its protocol to that same
  // handle.
  EFI_HANDLE Handle = nullptr;
  EFI_GUID MessageGuid = gEngineMessageProtocolGuid;
  EFI_GUID ClientGuid = gManagementClientProtocolGuid;
  Status = gBS->InstallProtocolInterface(&Handle, &MessageGuid, EFI_NATIVE_INTERFACE, &mEngineMessage);
  if (EFI_ERROR(Status)) return Status;
  return gBS->InstallProtocolInterface(&Handle, &ClientGuid, EFI_NATIVE_INTERFACE, &mManagementClient);
}
