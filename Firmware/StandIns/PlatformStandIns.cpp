// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the platform's earlier phases and drivers would hand the driver: the policy HOB and the
// state HOB, ManageabilityPolicyProtocol (a configuration block table with the DXE config
// block), PlatformRecordStoreProtocol, and a way to see the driver's status codes.
#include "ParityLines.h"
#include "SerialLog.h"
#include "StandIns.h"

namespace {

constexpr UINT16 POLICY_HOB_LENGTH = 56;  // GUID HOB header, then data up to offset 52 (8-byte multiple)
constexpr UINT16 STATE_HOB_LENGTH = 48;   // ... up to offset 44
// Upper bound for the walk in PublishHobs, so that a list without an end marker is reported as
// malformed once the offsets pass 16 MiB.
constexpr UINTN HOB_LIST_LIMIT = 16 * 1024 * 1024;
constexpr UINTN PHIT_END_OF_HOB_LIST_OFFSET = 48;  // EfiEndOfHobList of the handoff HOB

constexpr UINT16 DXE_CONFIG_BLOCK_LENGTH = 32;  // header, flag byte, padding to 4 bytes
constexpr UINT16 CONFIG_TABLE_LENGTH = CONFIG_BLOCK_TABLE_HEADER_SIZE + DXE_CONFIG_BLOCK_LENGTH;
// Equal to the size of PersistentState::Record, so a write that passes this limit cannot run past
// the stored array: 64 bytes are accepted, 65 are refused.
constexpr UINT64 RECORD_WRITE_LIMIT = STAND_IN_RECORD_ROOM;

// Builds one GUID HOB in place. Length must cover FlagOffset and the GUID header. The whole HOB is
// zeroed first, so every data byte other than the flag byte reads as 0.
VOID PutGuidHob(UINT8 *Hob, UINT16 Length, const EFI_GUID &Guid, UINT32 FlagOffset, UINT8 Flags) {
  ZeroMem(Hob, Length);
  WriteUnaligned16(Hob + offsetof(EFI_HOB_GENERIC_HEADER, HobType), EFI_HOB_TYPE_GUID_EXTENSION);
  WriteUnaligned16(Hob + offsetof(EFI_HOB_GENERIC_HEADER, HobLength), Length);
  CopyMem(Hob + offsetof(EFI_HOB_GUID_TYPE, Name), &Guid, sizeof(Guid));
  Hob[FlagOffset] = Flags;
}

// ---- PlatformRecordStoreProtocol: one record, kept across boots ----
EFI_STATUS EFIAPI RecordStoreWrite(UINT64 Size, VOID *Record) {
  // Stops the clock until the function returns, so the serial output below does not count as time
  // spent by the driver.
  const StandInCall Call;
  if (Record == nullptr || Size > RECORD_WRITE_LIMIT) {
    SerialLog("STORE Write size=%lu -> EFI_INVALID_PARAMETER", Size);
    return EFI_INVALID_PARAMETER;
  }
  CHAR8 Line[PARITY_LINE_ROOM];
  ParityStoreWriteLine(Line, static_cast<const UINT8 *>(Record), Size);
  SerialLogLine(Line);
  PersistentState *P = gStandIn.Persistent;
  CopyMem(P->Record, Record, static_cast<UINTN>(Size));
  // A shorter record leaves the tail of the previous one in the array. RecordSize is what keeps
  // those old bytes from being returned by a later read.
  P->RecordSize = Size;
  P->RecordPresent = 1;
  return EFI_SUCCESS;
}

// Size is both input and output: the room offered, then the record's size. With a 40-byte record,
// a call offering 16 bytes or a null Record gets EFI_BUFFER_TOO_SMALL and *Size = 40, and a second
// call offering 40 gets the data. With no record, *Size stays as the caller set it.
EFI_STATUS EFIAPI RecordStoreRead(UINT64 *Size, VOID *Record) {
  const StandInCall Call;
  if (Size == nullptr) return EFI_INVALID_PARAMETER;
  // Kept because *Size is overwritten below, while the log line must show what the caller asked
  // for.
  const UINT64 Asked = *Size;
  const PersistentState *P = gStandIn.Persistent;
  EFI_STATUS Status = EFI_SUCCESS;
  if (P->RecordPresent == 0) {
    Status = EFI_NOT_FOUND;
  } else if (Asked < P->RecordSize || Record == nullptr) {
    *Size = P->RecordSize;
    Status = EFI_BUFFER_TOO_SMALL;
  } else {
    CopyMem(Record, P->Record, static_cast<UINTN>(P->RecordSize));
    *Size = P->RecordSize;
  }
  CHAR8 Line[PARITY_LINE_ROOM];
  ParityStoreReadLine(Line, Asked, Status);
  SerialLogLine(Line);
  return Status;
}

constinit PlatformRecordStoreProtocol mRecordStore = {nullptr, RecordStoreWrite, RecordStoreRead};

// ---- Status codes ----
VOID LogStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, const EFI_GUID *CallerId) {
  // The router passes on reports from the whole firmware, so anything without a caller id or from
  // another module is dropped here.
  if (CallerId == nullptr || !CompareGuid(CallerId, &gManageabilityBootDxeFileGuid)) return;
  CHAR8 Line[PARITY_LINE_ROOM];
  ParityStatusCodeLine(Line, Type, Value);
  SerialLogLine(Line);
}

// Registered with the router at TPL_HIGH_LEVEL, so it runs inside the report; it only writes
// to the UART.
EFI_STATUS EFIAPI RouterCallback(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32, EFI_GUID *CallerId,
                                 EFI_STATUS_CODE_DATA *) {
  LogStatusCode(Type, Value, CallerId);
  return EFI_SUCCESS;
}

// Counterpart of RouterCallback for firmware without a router: called directly as the protocol's
// ReportStatusCode, it logs through the same filter.
EFI_STATUS EFIAPI OwnReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32,
                                      const EFI_GUID *CallerId, VOID *) {
  LogStatusCode(Type, Value, CallerId);
  return EFI_SUCCESS;
}

constinit EFI_STATUS_CODE_PROTOCOL mOwnStatusCode = {OwnReportStatusCode};

EFI_STATUS InstallOn(EFI_HANDLE *Handle, const EFI_GUID &Guid, VOID *Interface) {
  // The boot service takes a non-const GUID pointer, hence the local copy. Interface is registered
  // by address and must outlive the installation.
  EFI_GUID Copy = Guid;
  return gBS->InstallProtocolInterface(Handle, &Copy, EFI_NATIVE_INTERFACE, Interface);
}

}  // namespace

// Finds the end of the current list, copies everything before it to a larger pool buffer, appends
// the wanted HOBs and the end marker, then points the configuration table at the copy. The
// original list is only read, so a failure at any step leaves it in use unchanged.
EFI_STATUS PublishHobs() {
  const ScenarioSettings &S = gStandIn.Scenario;
  const UINT8 *List = static_cast<const UINT8 *>(GetHobList());
  if (List == nullptr) {
    StandInFail("no HOB list in the configuration table");
    return EFI_NOT_FOUND;
  }
  UINTN EndOffset = 0;
  for (;;) {
    const UINT16 Type = ReadUnaligned16(List + EndOffset + offsetof(EFI_HOB_GENERIC_HEADER, HobType));
    const UINT16 Length = ReadUnaligned16(List + EndOffset + offsetof(EFI_HOB_GENERIC_HEADER, HobLength));
    // Tested before the length is added, so EndOffset stops at the end marker itself, which is
    // where the new HOBs go.
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST) break;
    // A length below the header size, 0 included, could keep the walk from advancing or put it
    // inside a header.
    if (Length < sizeof(EFI_HOB_GENERIC_HEADER) || EndOffset + Length > HOB_LIST_LIMIT) {
      StandInFail("malformed HOB list at offset %lu", EndOffset);
      return EFI_VOLUME_CORRUPTED;
    }
    EndOffset += Length;
  }
  // With both HOBs this adds 56 + 48 = 104 bytes, so an end marker at offset 1000 gives a NewSize
  // of 1000 + 104 + 8 = 1112.
  const UINTN Added = (S.PolicyHob ? POLICY_HOB_LENGTH : 0) + (S.StateHob ? STATE_HOB_LENGTH : 0);
  const UINTN NewSize = EndOffset + Added + sizeof(EFI_HOB_GENERIC_HEADER);
  UINT8 *Copy = static_cast<UINT8 *>(AllocateZeroPool(NewSize));
  if (Copy == nullptr) {
    StandInFail("no memory for the HOB list copy");
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Copy, List, EndOffset);
  UINTN At = EndOffset;
  if (S.PolicyHob) {
    PutGuidHob(Copy + At, POLICY_HOB_LENGTH, gManageabilityPolicyHobGuid, POLICY_HOB_FLAGS_OFFSET, S.PolicyHobFlags);
    At += POLICY_HOB_LENGTH;
  }
  if (S.StateHob) {
    PutGuidHob(Copy + At, STATE_HOB_LENGTH, gManageabilityStateHobGuid, STATE_HOB_FLAGS_OFFSET, S.StateHobFlags);
    At += STATE_HOB_LENGTH;
  }
  CopyMem(Copy + At, List + EndOffset, sizeof(EFI_HOB_GENERIC_HEADER));
  // The handoff HOB stores the end of the list as an absolute address, and the copied value still
  // points into the old list. The size test makes sure the 8-byte field lies within the copied
  // HOBs.
  if (ReadUnaligned16(Copy) == EFI_HOB_TYPE_HANDOFF && EndOffset >= PHIT_END_OF_HOB_LIST_OFFSET + 8)
    WriteUnaligned64(Copy + PHIT_END_OF_HOB_LIST_OFFSET, reinterpret_cast<UINT64>(Copy + At));
  EFI_GUID Guid = gEfiHobListGuid;
  // Replaces the entry already registered under this GUID. The table keeps the pointer, so the
  // copy is freed only when this call fails.
  const EFI_STATUS Status = gBS->InstallConfigurationTable(&Guid, Copy);
  if (EFI_ERROR(Status)) {
    FreePool(Copy);
    StandInFail("InstallConfigurationTable of the HOB list copy failed");
    return Status;
  }
  SerialLog("INFO HOB list copied (%lu bytes) with policy HOB %a, state HOB %a", NewSize,
            S.PolicyHob ? "present" : "absent", S.StateHob ? "present" : "absent");
  return EFI_SUCCESS;
}

// Each protocol is optional: one the scenario leaves out is not installed, and that still counts
// as success, so the driver can be run without it.
EFI_STATUS InstallPolicyProtocols() {
  const ScenarioSettings &S = gStandIn.Scenario;
  if (S.PolicyProtocol) {
    UINT8 *Table = static_cast<UINT8 *>(AllocateZeroPool(CONFIG_TABLE_LENGTH));
    if (Table == nullptr) return EFI_OUT_OF_RESOURCES;
    // The length covers the table header and its single block, and must stay in step with the
    // count written next.
    WriteUnaligned16(Table + CONFIG_BLOCK_TABLE_LENGTH_OFFSET, CONFIG_TABLE_LENGTH);
    WriteUnaligned16(Table + CONFIG_BLOCK_TABLE_COUNT_OFFSET, 1);
    UINT8 *Block = Table + CONFIG_BLOCK_TABLE_HEADER_SIZE;
    WriteUnaligned16(Block + CONFIG_BLOCK_LENGTH_OFFSET, DXE_CONFIG_BLOCK_LENGTH);
    CopyMem(Block + CONFIG_BLOCK_GUID_OFFSET, &gManageabilityDxeConfigGuid, sizeof(EFI_GUID));
    Block[DXE_CONFIG_FLAGS_OFFSET] = S.PolicyFlags;
    EFI_HANDLE Handle = nullptr;
    // The table itself is the protocol interface, so its pool memory has to stay allocated while
    // the protocol is installed.
    const EFI_STATUS Status = InstallOn(&Handle, gManageabilityPolicyProtocolGuid, Table);
    if (EFI_ERROR(Status)) return Status;
  }
  if (S.RecordStore) {
    EFI_HANDLE Handle = nullptr;
    const EFI_STATUS Status = InstallOn(&Handle, gPlatformRecordStoreProtocolGuid, &mRecordStore);
    if (EFI_ERROR(Status)) return Status;
  }
  SerialLog("INFO policy protocol %a (flags 0x%02X), record store %a", S.PolicyProtocol ? "installed" : "absent",
            S.PolicyFlags, S.RecordStore ? "installed" : "absent");
  return EFI_SUCCESS;
}

// Tries the router first, because it can add a listener beside the firmware's own. Installing a
// status-code protocol is the fallback when neither the router nor such a protocol exists.
EFI_STATUS WatchStatusCodes() {
  EFI_GUID RouterGuid = gEfiRscHandlerProtocolGuid;
  EFI_RSC_HANDLER_PROTOCOL *Router = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&RouterGuid, nullptr, reinterpret_cast<VOID **>(&Router))) && Router != nullptr) {
    const EFI_STATUS Status = Router->Register(RouterCallback, TPL_HIGH_LEVEL);
    if (EFI_ERROR(Status)) StandInFail("registering with the status-code router failed");
    SerialLog("INFO status codes seen through the firmware's status-code router");
    return Status;
  }
  EFI_GUID StatusCodeGuid = gEfiStatusCodeRuntimeProtocolGuid;
  VOID *Existing = nullptr;
  // A second instance beside the firmware's would not be sure to receive the driver's reports, so
  // this case fails instead of running with status codes possibly missing from the log.
  if (!EFI_ERROR(gBS->LocateProtocol(&StatusCodeGuid, nullptr, &Existing))) {
    StandInFail("the firmware has a status-code protocol but no router: status codes cannot be seen");
    return EFI_UNSUPPORTED;
  }
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Status = InstallOn(&Handle, gEfiStatusCodeRuntimeProtocolGuid, &mOwnStatusCode);
  SerialLog("INFO status-code protocol of the stand-ins installed");
  return Status;
}
