// SPDX-License-Identifier: BSD-2-Clause-Patent
// EngineMessageProtocol and ManagementClientProtocol backed by the engine model's state machine
// (Sim/Core/EngineCore), the same code that answers the host simulator's driver. Every call is
// logged as a parity line: the code, the request length and a hash of the request bytes.
#include "ParityLines.h"
#include "SerialLog.h"
#include "StandIns.h"

namespace {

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
  const UINT32 Code = ParityRequestCode(Management, Buffer, Length);
  const UINT32 Hash = ParityHash(Buffer, Length);
  const EFI_STATUS Status = Management
                                ? EngineCoreManagement(gStandIn.Engine, Buffer, Length, ReceiveLength, NowMicros())
                                : EngineCoreKernel(gStandIn.Engine, Buffer, Length, ReceiveLength, NowMicros());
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
  const EFI_STATUS Result = EngineCoreGetStatus(gStandIn.Engine, Status);
  LogQuery("GetEngineStatus", "Status", Result, EFI_ERROR(Result) ? 0 : *Status);
  return Result;
}

EFI_STATUS EFIAPI GetEngineMode(UINT32 *Mode) {
  const StandInCall Call;
  const EFI_STATUS Result = EngineCoreGetMode(gStandIn.Engine, Mode);
  LogQuery("GetEngineMode", "Mode", Result, EFI_ERROR(Result) ? 0 : *Mode);
  return Result;
}

constinit EngineMessageProtocol mEngineMessage = {SendAndReceive, {}, GetEngineStatus, GetEngineMode};
constinit ManagementClientProtocol mManagementClient = {SendReceive};

// The scenario's consent images, read from the ESP; they stay in pool for the whole boot.
EFI_STATUS LoadImages() {
  const ScenarioSettings &S = gStandIn.Scenario;
  for (UINT32 Index = 0; Index < S.ImageCount && Index < ENGINE_IMAGE_ROOM; Index++) {
    CHAR16 Name[SCENARIO_TEXT_ROOM + 1] = {u'\\'};
    for (UINT32 C = 0; C < SCENARIO_TEXT_ROOM - 1 && S.Images[Index].FileName[C] != 0; C++)
      Name[C + 1] = static_cast<CHAR16>(S.Images[Index].FileName[C]);
    VOID *Bytes = nullptr;
    UINTN Size = 0;
    const EFI_STATUS Status = gStandIn.Harness->ReadEspFile(Name, &Bytes, &Size);
    if (EFI_ERROR(Status) || Size > 0xFFFFFFFFULL) {
      StandInFail("consent image %a cannot be read from the ESP", S.Images[Index].FileName);
      return EFI_NOT_FOUND;
    }
    gStandIn.Images[Index] = Bytes;
    EngineImage &Image = gStandIn.Engine->Consent.Images[Index];
    Image.Id = S.Images[Index].Id;
    Image.Data = static_cast<const UINT8 *>(Bytes);
    Image.Size = static_cast<UINT32>(Size);
    SerialLog("INFO consent image %u: %a, %lu bytes", Image.Id, S.Images[Index].FileName, Size);
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS InstallEngineProtocols() {
  EFI_STATUS Status = LoadImages();
  if (EFI_ERROR(Status) || !gStandIn.Scenario.EnginePresent) return Status;
  EFI_HANDLE Handle = nullptr;
  EFI_GUID MessageGuid = gEngineMessageProtocolGuid;
  EFI_GUID ClientGuid = gManagementClientProtocolGuid;
  Status = gBS->InstallProtocolInterface(&Handle, &MessageGuid, EFI_NATIVE_INTERFACE, &mEngineMessage);
  if (EFI_ERROR(Status)) return Status;
  return gBS->InstallProtocolInterface(&Handle, &ClientGuid, EFI_NATIVE_INTERFACE, &mManagementClient);
}
