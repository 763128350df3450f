// SPDX-License-Identifier: BSD-2-Clause-Patent
// The entries that need more than one exchange with the engine. Each handler checks its entry,
// talks to the engine and returns a status; a handler that fails has shown its code already.
// Entry: the entry header and its value, unscrambled, inside the interpreter's copy.
#include "Provisioning/ProvisioningInternal.h"

namespace {

UINT16 EntryLength(const UINT8 *Entry) { return ReadUnaligned16(Entry + PROVISIONING_ENTRY_LENGTH); }
const UINT8 *EntryValue(const UINT8 *Entry) { return Entry + PROVISIONING_ENTRY_HEADER_SIZE; }

// The entry's length and value against its catalogue rule.
BOOLEAN EntryIsValid(const UINT8 *Entry, UINT32 Key) {
  const ProvisioningEntryRule *Rule =
      FindProvisioningEntryRule(static_cast<UINT16>(Key >> 16), static_cast<UINT16>(Key & 0xFFFF));
  return Rule != nullptr &&
         CheckProvisioningEntryValue(*Rule, EntryLength(Entry), EntryValue(Entry)) == ProvisioningValueCheck::Valid;
}

constexpr UINT8 SWITCH_GUARD_LOCKED = 3;  // first reply byte of GetSwitchGuard: leave the switch alone
constexpr UINT8 ADDED_HASH_DELETE = 2;    // AddedHashAction value that deletes
constexpr UINT32 PROVISIONING_STATE_IN_MODE = 1;
constexpr UINT32 MODE_CHANGE_PENDING = 1;

// One change applied to the engine's hash entries of one kind, and the codes shown when it fails.
struct HashEntryChange {
  BOOLEAN Defaults;  // the default entries, else the added ones
  BOOLEAN Delete;    // delete each entry, else set its state to Value
  UINT32 Value;
  UINT32 ListError;    // the list cannot be read
  UINT32 ReadError;    // an entry cannot be read
  UINT32 ChangeError;  // the engine refuses the change
};

// Walks the listed entries in the engine's order; the first failure is shown and ends the walk.
EFI_STATUS ApplyToHashEntries(const HashEntryChange &Change) {
  UINT32 Count = 0;
  UINT32 Handles[HASH_HANDLE_ROOM] = {};
  EFI_STATUS Status = ShowErrorAndWaitIfFailed(EnumerateHashEntries(&Count, Handles), Change.ListError);
  if (EFI_ERROR(Status)) return Status;
  HashEntry Hash;
  ZeroMem(&Hash, sizeof(Hash));
  for (UINT32 Index = 0; Index < Count && Index < HASH_HANDLE_ROOM; ++Index) {
    Status = ShowErrorAndWaitIfFailed(GetHashEntry(Handles[Index], &Hash), Change.ReadError);
    if (EFI_ERROR(Status)) return Status;
    if ((Hash.Default != 0) != (Change.Defaults != FALSE)) continue;
    const UINT32 Words[2] = {Handles[Index], Change.Value};
    Status = Change.Delete ? SendManagementWords(CMD_DELETE_HASH_ENTRY, Words, 1, nullptr)
                           : SendManagementWords(CMD_SET_HASH_ENTRY_STATE, Words, 2, nullptr);
    if (EFI_ERROR(ShowErrorAndWaitIfFailed(Status, Change.ChangeError))) return Status;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ApplyGuardedSwitch(const UINT8 *Entry) {
  if (Entry == nullptr) return EFI_INVALID_PARAMETER;
  UINT32 Guard = 0;
  EFI_STATUS Status = ShowErrorIfFailed(ReadManagementWord(CMD_GET_SWITCH_GUARD, &Guard), PROV_ERR_SWITCH_GUARD);
  if (EFI_ERROR(Status)) return Status;
  if ((Guard & 0xFF) == SWITCH_GUARD_LOCKED) return EFI_SUCCESS;
  if (!EntryIsValid(Entry, PROVISIONING_GUARDED_SWITCH)) {
    ShowErrorAndWait(PROV_ERR_GUARDED_SWITCH_VALUE);
    return EFI_ABORTED;
  }
  const UINT32 Value = EntryValue(Entry)[0];
  Status = ShowErrorAndWaitIfFailed(SendManagementWords(CMD_SET_GUARDED_SWITCH, &Value, 1, nullptr),
                                    PROV_ERR_GUARDED_SWITCH);
  if (EFI_ERROR(Status)) return Status;
  return EFI_SUCCESS;
}

EFI_STATUS ApplyAddedHashAction(const UINT8 *Entry) {
  if (Entry == nullptr) return EFI_INVALID_PARAMETER;
  if (!EntryIsValid(Entry, PROVISIONING_ADDED_HASH_ACTION)) {
    ShowErrorAndWait(PROV_ERR_ADDED_HASH_VALUE);
    return EFI_ABORTED;
  }
  const UINT32 Value = EntryValue(Entry)[0];
  const BOOLEAN Delete = Value == ADDED_HASH_DELETE;
  return ApplyToHashEntries({.Defaults = FALSE,
                             .Delete = Delete,
                             .Value = Value,
                             .ListError = PROV_ERR_ADDED_HASH_LIST,
                             .ReadError = PROV_ERR_ADDED_HASH_LIST,
                             .ChangeError = Delete ? PROV_ERR_ADDED_HASH_DELETE : PROV_ERR_ADDED_HASH_STATE});
}

EFI_STATUS ApplyDefaultHashState(const UINT8 *Entry) {
  if (Entry == nullptr) return EFI_INVALID_PARAMETER;
  if (!EntryIsValid(Entry, PROVISIONING_DEFAULT_HASH_STATE)) {
    ShowErrorAndWait(PROV_ERR_DEFAULT_HASH_VALUE);
    return EFI_ABORTED;
  }
  const UINT32 Value = EntryValue(Entry)[0];
  const UINT32 Failed = Value == 1 ? PROV_ERR_DEFAULT_HASH_ON : PROV_ERR_DEFAULT_HASH_OFF;
  return ApplyToHashEntries({.Defaults = TRUE,
                             .Delete = FALSE,
                             .Value = Value,
                             .ListError = PROV_ERR_DEFAULT_HASH_ON,
                             .ReadError = Failed,
                             .ChangeError = Failed});
}

EFI_STATUS ApplyIpv6Config(const UINT8 *Entry) {
  if (Entry == nullptr) return EFI_INVALID_PARAMETER;
  Ipv6Settings Block;
  ZeroMem(&Block, sizeof(Block));
  if (!EntryIsValid(Entry, PROVISIONING_IPV6_CONFIG)) {
    ShowErrorAndWait(PROV_ERR_IPV6_VALUE);
    return EFI_ABORTED;
  }
  // v[0] mode; v[1], v[2] two values; v[3..19] 17 bytes; v[20..83] four IPv6 addresses.
  const UINT8 *V = EntryValue(Entry);
  Block.Value1 = V[1];
  Block.Value2 = V[2];
  CopyMem(Block.Bytes, V + 3, sizeof(Block.Bytes));
  if (V[0] == 0) {
    for (UINT32 Index = 0; Index < 4; ++Index) {
      // NOLINTNEXTLINE(bugprone-implicit-widening-of-multiplication-result): Index < 4.
      if (EFI_ERROR(FormatIpAddress(Block.Addresses[Index], V + 20 + 16 * Index, TRUE))) {
        ShowErrorAndWait(PROV_ERR_IPV6_VALUE);
        return EFI_ABORTED;
      }
    }
  }
  UINT8 Payload[4 + sizeof(Ipv6Settings)];
  WriteUnaligned32(Payload, V[0]);
  CopyMem(Payload + 4, &Block, sizeof(Block));
  UINT32 EngineStatus = 0;
  const EFI_STATUS Status = SendManagementBytes(CMD_SET_IPV6_SETTINGS, Payload, sizeof(Payload), &EngineStatus);
  // An engine without the interface (EFI_NO_MEDIA, or a refusal with status 2501) is no failure.
  if (!EFI_ERROR(Status) || Status == EFI_NO_MEDIA ||
      (Status == EFI_ABORTED && EngineStatus == ENGINE_STATUS_NO_INTERFACE)) {
    return EFI_SUCCESS;
  }
  ShowErrorAndWait(PROV_ERR_IPV6);
  return Status;
}

EFI_STATUS ApplyProvisioningModeRequest(const UINT8 *Entry, UINT8 *EnterFlag) {
  if (Entry == nullptr || EnterFlag == nullptr) return EFI_INVALID_PARAMETER;
  if (!EntryIsValid(Entry, PROVISIONING_MODE_REQUEST)) {
    ShowErrorAndWait(PROV_ERR_MODE_REQUEST_VALUE);
    return EFI_ABORTED;
  }
  // Value 1: the interpreter enters provisioning mode after the walk.
  if (EntryValue(Entry)[0] == 1) {
    *EnterFlag = 1;
    return EFI_SUCCESS;
  }
  UINT32 State = 0;
  EFI_STATUS Status = ShowErrorAndWaitIfFailed(GetProvisioningState(&State), PROV_ERR_PROVISIONING_STATE);
  if (EFI_ERROR(Status)) return Status;
  if (State != PROVISIONING_STATE_IN_MODE) return EFI_SUCCESS;
  Status = ShowErrorAndWaitIfFailed(SendManagementWords(CMD_LEAVE_PROVISIONING_MODE, nullptr, 0, nullptr),
                                    PROV_ERR_LEAVE_PROVISIONING);
  if (EFI_ERROR(Status)) return Status;
  // One reading, then up to 30 more, a second apart, while the change is still pending; a
  // change that stays pending is not an error.
  UINT32 ModeChange = 0;
  Status = GetModeChangeStatus(&ModeChange);
  for (UINT32 Further = 0;
       !EFI_ERROR(Status) && ModeChange == MODE_CHANGE_PENDING && Further < PROV_MODE_CHANGE_EXTRA_READS; ++Further) {
    Status = GetModeChangeStatus(&ModeChange);
    if (EFI_ERROR(Status)) break;
    MicroSecondDelay(PROV_MODE_CHANGE_POLL_DELAY);
  }
  if (EFI_ERROR(ShowErrorIfFailed(Status, PROV_ERR_MODE_CHANGE_STATUS))) return Status;
  return EFI_SUCCESS;
}
