// SPDX-License-Identifier: BSD-2-Clause-Patent
// The engine's scripted replies (Common/EngineOverrides.h), taken as mbsim's engine takes them:
// for a message, first the overrides with request patterns, in order (those whose pattern does
// not fit let the call pass uncounted); then the oldest pending counted override (a call it
// skips is answered as if it were not there); then the message's latest "always" override.
// GetEngineStatus and GetEngineMode: the first value script whose window holds the call. The
// table lives beside the persistent state, so that what a boot leaves is there for the next.
#include "SerialLog.h"
#include "StandIns.h"

namespace {

constexpr UINT32 OVERRIDE_TABLE_MAGIC = 0x4F45424D;  // "MBEO"

struct OverrideTable {
  UINT32 Magic;
  UINT32 Count;
  UINT64 StatusCalls, ModeCalls;  // GetEngineStatus and GetEngineMode calls since the last clear
  EngineOverrideEntry Entries[2 * ENGINE_OVERRIDE_ROOM];
};

constinit OverrideTable *mTable = nullptr;

BOOLEAN Matches(const EngineOverrideEntry &O, const UINT8 *Request, UINT32 Length) {
  for (UINT32 Index = 0; Index < O.MatchCount; Index++) {
    const OverridePattern &P = O.Matches[Index];
    if (P.Offset + P.Length > Length || CompareMem(Request + P.Offset, P.Bytes, P.Length) != 0) return FALSE;
  }
  return TRUE;
}

BOOLEAN IsMessage(const EngineOverrideEntry &O, UINT32 Code) { return O.Kind == OVERRIDE_MESSAGE && O.Code == Code; }

}  // namespace

EFI_STATUS SetUpEngineOverrides() {
  const UINTN After = reinterpret_cast<UINTN>(gStandIn.Persistent + 1);
  mTable = reinterpret_cast<OverrideTable *>((After + 7) & ~static_cast<UINTN>(7));
  const EngineOverrideSet &New = gStandIn.Scenario.Overrides;
  if (mTable->Magic != OVERRIDE_TABLE_MAGIC || gStandIn.Persistent->Boots == 1 || New.Clear) {
    ZeroMem(mTable, sizeof(OverrideTable));
    mTable->Magic = OVERRIDE_TABLE_MAGIC;
  }
  for (UINT32 Index = 0; Index < New.Count; Index++) {
    if (mTable->Count == sizeof(mTable->Entries) / sizeof(mTable->Entries[0])) {
      StandInFail("more than %u engine overrides in a scenario", mTable->Count);
      return EFI_OUT_OF_RESOURCES;
    }
    EngineOverrideEntry &Entry = mTable->Entries[mTable->Count++];
    Entry = New.Entries[Index];
    if (Entry.Kind == OVERRIDE_ENGINE_STATUS_CALL) Entry.Base = mTable->StatusCalls;
    if (Entry.Kind == OVERRIDE_ENGINE_MODE_CALL) Entry.Base = mTable->ModeCalls;
  }
  if (mTable->Count > 0) SerialLog("INFO %u engine overrides", mTable->Count);
  return EFI_SUCCESS;
}

BOOLEAN TakeEngineOverride(UINT32 Code, const UINT8 *Request, UINT32 Length, EngineOverrideEntry *Taken) {
  if (mTable == nullptr) return FALSE;
  EngineOverrideEntry *Entries = mTable->Entries;
  for (UINT32 Index = 0; Index < mTable->Count; Index++) {
    EngineOverrideEntry &O = Entries[Index];
    if (!IsMessage(O, Code) || O.MatchCount == 0 || (!O.Always && O.Count == 0) || !Matches(O, Request, Length))
      continue;
    if (O.Skip > 0) {
      O.Skip--;
      continue;
    }
    if (!O.Always) O.Count--;
    *Taken = O;
    return TRUE;
  }
  for (UINT32 Index = 0; Index < mTable->Count; Index++) {
    EngineOverrideEntry &O = Entries[Index];
    if (!IsMessage(O, Code) || O.MatchCount != 0 || O.Always || O.Count == 0) continue;
    if (O.Skip > 0) {
      O.Skip--;
      break;
    }
    O.Count--;
    *Taken = O;
    return TRUE;
  }
  for (UINT32 Index = mTable->Count; Index-- > 0;) {
    const EngineOverrideEntry &O = Entries[Index];
    if (IsMessage(O, Code) && O.MatchCount == 0 && O.Always) {
      *Taken = O;
      return TRUE;
    }
  }
  return FALSE;
}

VOID ApplyEngineValueOverride(UINT8 Kind, UINT32 *Value, EFI_STATUS *Result) {
  if (mTable == nullptr) return;
  const UINT64 Call = ++(Kind == OVERRIDE_ENGINE_STATUS_CALL ? mTable->StatusCalls : mTable->ModeCalls);
  for (UINT32 Index = 0; Index < mTable->Count; Index++) {
    const EngineOverrideEntry &O = mTable->Entries[Index];
    const UINT64 Own = Call - O.Base;  // 1 for the first call since the script was set
    if (O.Kind != Kind || (!O.Always && (Own <= O.Skip || Own > O.Skip + O.Count))) continue;
    if ((O.Fields & OVERRIDE_RETURN_STATUS) != 0) *Result = O.ReturnStatus;
    if ((O.Fields & OVERRIDE_VALUE) != 0 && Value != nullptr && !EFI_ERROR(*Result)) *Value = O.Value;
    return;
  }
}
