// SPDX-License-Identifier: BSD-2-Clause-Patent
// ApplyProvisioningRecord: applies one provisioning record to the engine. Consent, record
// check, a private copy (unscrambled), the hold and credential checks, the manageability
// feature, the provisioning state, the walk over the entries, the collected values sent in a
// fixed order, and the processed record handed back. Only a run that gets through all of it
// clears RecordPending; every other ending leaves the caller's buffer untouched.
#include "Guards.h"
#include "Provisioning/ProvisioningInternal.h"

namespace {

constexpr UINT32 PROVISIONING_STATE_DONE = 2;  // GetProvisioningState: provisioned already
constexpr UINT32 PROVISIONING_STATE_NONE = 0;
static_assert(PROVISIONING_FQDN_MAX_LENGTH + 1 == FQDN_TEXT_SIZE);  // the text and its terminating zero
constexpr UINT32 HOST_NAME_ROOM = 64;
constexpr UINT32 DOMAIN_NAME_ROOM = 256;
constexpr UINT32 BINARY_SETTING_SIZE = 16;
constexpr UINT8 ZERO_VALUE = 0;

// How a run goes on after a step: on, or ended with Status.
struct Outcome {
  BOOLEAN End;
  EFI_STATUS Status;
};
constexpr Outcome GO_ON = {FALSE, EFI_SUCCESS};
constexpr Outcome EndWith(EFI_STATUS Status) { return {TRUE, Status}; }

struct StoredHash {
  UINT8 Algorithm;
  UINT8 DigestSize;
  UINT8 Digest[48];
  UINT16 NameLength;
  UINT8 Name[HASH_ADD_NAME_ROOM];
};

// Everything one run keeps; it holds both credentials and is wiped when the run ends.
struct RunState {
  // The status of the last operation that succeeded: what a quiet ending returns. An
  // EnterProvisioningMode refused with status 49, which counts as success, leaves it as it was,
  // so a later quiet ending still returns success and no error 97 follows.
  EFI_STATUS LastStatus;
  UINT8 CurrentLength;
  UINT8 Current[CREDENTIAL_MAX_LENGTH];
  UINT8 NewLength;
  UINT8 New[CREDENTIAL_MAX_LENGTH];
  BOOLEAN ChangeWanted;
  UINT8 Binary[BINARY_SETTING_SIZE];
  BOOLEAN BinaryWanted;
  UINT16 ServerPort;
  CHAR8 ServerAddress[ADDRESS_TEXT_SIZE];
  UINT16 ServerNameLength;
  UINT8 ServerName[SERVER_NAME_ROOM];
  BOOLEAN ServerWanted;
  StoredHash Hashes[PROVISIONING_MAX_HASHES];
  UINT32 HashCount;  // also counts the entries beyond the three stored
  FqdnSettings Fqdn;
  // The latest HostName and DomainName; the FQDN text is composed again from both after each.
  UINT16 HostLength;
  UINT8 Host[HOST_NAME_ROOM];
  BOOLEAN HostSeen;
  UINT16 DomainLength;
  UINT8 Domain[DOMAIN_NAME_ROOM];
  BOOLEAN DomainSeen;
  BOOLEAN FqdnWanted;
  WiredIpv4Settings Wired;
  UINT32 WiredMode;
  BOOLEAN WiredModeSeen;
  BOOLEAN WiredParametersSeen;
  BOOLEAN SkipWired;
  UINT32 TriStateFirst;
  UINT32 TriStateSecond;
  BOOLEAN TriStateWanted;
  UINT8 EnterProvisioningMode;
  BOOLEAN Group1Only;
};

Outcome Quiet(const RunState &Run) { return EndWith(Run.LastStatus); }

// An operation's result: on success it becomes the last good status; a failure shows Code
// (through ShowErrorAndWait) and ends the run with the failure.
Outcome Sent(RunState &Run, EFI_STATUS Status, UINT32 Code) {
  if (EFI_ERROR(Status)) {
    ShowErrorAndWait(Code);
    return EndWith(Status);
  }
  Run.LastStatus = Status;
  return GO_ON;
}

// A handler's result: it has shown its own code when it failed.
Outcome Handled(RunState &Run, EFI_STATUS Status) {
  if (EFI_ERROR(Status)) return EndWith(Status);
  Run.LastStatus = Status;
  return GO_ON;
}

// ---- Walk actions: the entry header, its Length and value (already within the copy) ------------
typedef Outcome (*WalkAction)(RunState &Run, const UINT8 *Entry, UINT16 Length, const UINT8 *Value);

Outcome Nothing(RunState &, const UINT8 *, UINT16, const UINT8 *) { return GO_ON; }

Outcome KeepNewCredential(RunState &Run, const UINT8 *, UINT16 Length, const UINT8 *Value) {
  ZeroMem(Run.New, sizeof(Run.New));
  CopyMem(Run.New, Value, Length);
  Run.NewLength = static_cast<UINT8>(Length);
  Run.ChangeWanted = TRUE;
  return GO_ON;
}

// A value above 1 arrives as 0: the walk has shown its code.
Outcome WriteSetting7(RunState &Run, const UINT8 *, UINT16, const UINT8 *Value) {
  if (IsSetting7Locked()) {
    ShowErrorAndWait(PROV_ERR_SETTING_7);
    return EndWith(EFI_UNSUPPORTED);
  }
  return Sent(Run, SetEngineSetting(SETTING_7, Value[0]), PROV_ERR_SETTING_7);
}

Outcome KeepBinarySetting(RunState &Run, const UINT8 *, UINT16, const UINT8 *Value) {
  CopyMem(Run.Binary, Value, BINARY_SETTING_SIZE);
  Run.BinaryWanted = TRUE;
  return GO_ON;
}

Outcome SendTextSetting(RunState &Run, const UINT8 *, UINT16 Length, const UINT8 *Value) {
  return Sent(Run, SetTextSetting(Length, Value), PROV_ERR_TEXT_SETTING);
}

Outcome KeepServerName(RunState &Run, const UINT8 *, UINT16 Length, const UINT8 *Value) {
  ZeroMem(Run.ServerName, sizeof(Run.ServerName));
  CopyMem(Run.ServerName, Value, Length);
  Run.ServerNameLength = Length;
  Run.ServerWanted = TRUE;
  return GO_ON;
}

Outcome GuardedSwitch(RunState &Run, const UINT8 *Entry, UINT16, const UINT8 *) {
  return Handled(Run, ApplyGuardedSwitch(Entry));
}

Outcome DefaultHashState(RunState &Run, const UINT8 *Entry, UINT16, const UINT8 *) {
  return Handled(Run, ApplyDefaultHashState(Entry));
}

Outcome AddedHashAction(RunState &Run, const UINT8 *Entry, UINT16, const UINT8 *) {
  return Handled(Run, ApplyAddedHashAction(Entry));
}

// The value passed the catalogue's hash rule: a known algorithm and a name within the value.
Outcome KeepHash(RunState &Run, const UINT8 *, UINT16, const UINT8 *Value) {
  if (Run.HashCount < PROVISIONING_MAX_HASHES) {
    StoredHash &Hash = Run.Hashes[Run.HashCount];
    Hash.Algorithm = Value[0];
    Hash.DigestSize = static_cast<UINT8>(ProvisioningHashDigestSize(Value[0]));
    CopyMem(Hash.Digest, Value + 1, Hash.DigestSize);
    Hash.NameLength = Value[1 + Hash.DigestSize];
    CopyMem(Hash.Name, Value + 2 + Hash.DigestSize, Hash.NameLength);
  }
  ++Run.HashCount;
  return GO_ON;
}

Outcome SendFlagPair(RunState &Run, const UINT8 *, UINT16, const UINT8 *Value) {
  const UINT32 Words[2] = {Value[0] & 1u, (Value[0] >> 1) & 1u};
  Outcome Result = Sent(Run, SendManagementWords(CMD_SET_FLAG_PAIR, Words, 2, nullptr), PROV_ERR_FLAG_PAIR);
  if (!Result.End && (Value[0] & 4u) != 0) ShowErrorAndWait(PROV_ERR_FLAG_PAIR_NOTICE);
  return Result;
}

// Writes host, dot and domain (or what of them was seen) into the FQDN text. A text that would
// not fit the field with its terminating zero is refused with Code, the code of the entry that
// made it too long; the text is then left as it was.
Outcome ComposeFqdn(RunState &Run, UINT32 Code) {
  const UINT32 Host = Run.HostSeen ? Run.HostLength : 0;
  if (ProvisioningFqdnLength(Host, Run.DomainSeen, Run.DomainLength) > PROVISIONING_FQDN_MAX_LENGTH) {
    ShowErrorAndWait(Code);
    return Quiet(Run);
  }
  ZeroMem(Run.Fqdn.Text, sizeof(Run.Fqdn.Text));
  CopyMem(Run.Fqdn.Text, Run.Host, Host);
  if (Run.DomainSeen) {
    Run.Fqdn.Text[Host] = '.';
    CopyMem(Run.Fqdn.Text + Host + 1, Run.Domain, Run.DomainLength);
  }
  Run.Fqdn.HostLength = Host;
  Run.FqdnWanted = TRUE;
  return GO_ON;
}

Outcome KeepHostName(RunState &Run, const UINT8 *, UINT16 Length, const UINT8 *Value) {
  CopyMem(Run.Host, Value, Length);
  Run.HostLength = Length;
  Run.HostSeen = TRUE;
  return ComposeFqdn(Run, FindProvisioningEntryRule(2, 11)->Code);
}

Outcome KeepDomainName(RunState &Run, const UINT8 *, UINT16 Length, const UINT8 *Value) {
  CopyMem(Run.Domain, Value, Length);
  Run.DomainLength = Length;
  Run.DomainSeen = TRUE;
  return ComposeFqdn(Run, FindProvisioningEntryRule(2, 12)->Code);
}

Outcome KeepWiredMode(RunState &Run, const UINT8 *, UINT16, const UINT8 *Value) {
  Run.WiredMode = Value[0];
  Run.WiredModeSeen = TRUE;
  return GO_ON;
}

Outcome SendWordSetting(RunState &Run, const UINT8 *, UINT16, const UINT8 *Value) {
  const UINT32 Word = ReadUnaligned32(Value) & 0xFFFFu;
  return Sent(Run, SendManagementWords(CMD_SET_WORD_SETTING, &Word, 1, nullptr), PROV_ERR_WORD_SETTING);
}

Outcome KeepServerIpAddress(RunState &Run, const UINT8 *, UINT16 Length, const UINT8 *Value) {
  // The text is NUL-padded: a shorter address does not leave the end of a longer one behind.
  ZeroMem(Run.ServerAddress, sizeof(Run.ServerAddress));
  FormatIpAddress(Run.ServerAddress, Value, Length == 16);
  Run.ServerWanted = TRUE;
  return GO_ON;
}

Outcome KeepServerPort(RunState &Run, const UINT8 *, UINT16, const UINT8 *Value) {
  Run.ServerPort = ReadUnaligned16(Value);
  return GO_ON;
}

Outcome KeepWiredParameters(RunState &Run, const UINT8 *, UINT16, const UINT8 *Value) {
  CopyMem(Run.Wired.Addresses, Value, sizeof(Run.Wired.Addresses));
  ZeroMem(Run.Wired.Rest, sizeof(Run.Wired.Rest));
  Run.WiredParametersSeen = TRUE;
  return GO_ON;
}

Outcome SendByteSetting(RunState &Run, const UINT8 *, UINT16, const UINT8 *Value) {
  const UINT32 Word = Value[0];
  return Sent(Run, SendManagementWords(CMD_SET_BYTE_SETTING, &Word, 1, nullptr), PROV_ERR_BYTE_SETTING);
}

Outcome Ipv6Config(RunState &Run, const UINT8 *Entry, UINT16, const UINT8 *) {
  return Handled(Run, ApplyIpv6Config(Entry));
}

Outcome KeepFqdnOption1(RunState &Run, const UINT8 *, UINT16, const UINT8 *Value) {
  Run.Fqdn.Option1 = Value[0];
  Run.FqdnWanted = TRUE;
  return GO_ON;
}

Outcome KeepFqdnOption2(RunState &Run, const UINT8 *, UINT16, const UINT8 *Value) {
  Run.Fqdn.Option2 = Value[0];
  Run.FqdnWanted = TRUE;
  return GO_ON;
}

Outcome SendOnOffSetting(RunState &Run, const UINT8 *, UINT16, const UINT8 *Value) {
  const UINT32 Word = Value[0];
  return Sent(Run, SendManagementWords(CMD_SET_ON_OFF_SETTING, &Word, 1, nullptr), PROV_ERR_ON_OFF_SETTING);
}

Outcome KeepTriStateFirst(RunState &Run, const UINT8 *, UINT16, const UINT8 *Value) {
  Run.TriStateFirst = Value[0] == 255 ? 0xFFFFFFFFu : Value[0];
  Run.TriStateWanted = TRUE;
  return GO_ON;
}

Outcome KeepTriStateSecond(RunState &Run, const UINT8 *, UINT16, const UINT8 *Value) {
  Run.TriStateSecond = Value[0];
  Run.TriStateWanted = TRUE;
  return GO_ON;
}

Outcome ProvisioningModeRequest(RunState &Run, const UINT8 *Entry, UINT16, const UINT8 *) {
  return Handled(Run, ApplyProvisioningModeRequest(Entry, &Run.EnterProvisioningMode));
}

// The action of each entry; what a value that breaks its rule does is the catalogue's OnBad.
struct WalkRow {
  UINT32 Key;
  WalkAction Action;
};

constexpr WalkRow gWalkTable[] = {
    {PROVISIONING_CURRENT_CREDENTIAL, Nothing},
    {PROVISIONING_NEW_CREDENTIAL, KeepNewCredential},
    {PROVISIONING_ENABLE_MANAGEABILITY, Nothing},
    {PROVISIONING_ENGINE_SETTING_7, WriteSetting7},
    {PROVISIONING_BINARY_SETTING, KeepBinarySetting},
    {PROVISIONING_TEXT_SETTING, SendTextSetting},
    {PROVISIONING_SERVER_NAME, KeepServerName},
    {PROVISIONING_GUARDED_SWITCH, GuardedSwitch},
    {PROVISIONING_DEFAULT_HASH_STATE, DefaultHashState},
    {PROVISIONING_ADDED_HASH_ACTION, AddedHashAction},
    {PROVISIONING_HASH_TO_ADD, KeepHash},
    {PROVISIONING_FLAG_PAIR, SendFlagPair},
    {PROVISIONING_HOST_NAME, KeepHostName},
    {PROVISIONING_DOMAIN_NAME, KeepDomainName},
    {PROVISIONING_WIRED_IPV4_MODE, KeepWiredMode},
    {PROVISIONING_WORD_SETTING, SendWordSetting},
    {PROVISIONING_SERVER_IP_ADDRESS, KeepServerIpAddress},
    {PROVISIONING_SERVER_PORT, KeepServerPort},
    {PROVISIONING_WIRED_IPV4_PARAMETERS, KeepWiredParameters},
    {PROVISIONING_BYTE_SETTING, SendByteSetting},
    {PROVISIONING_IPV6_CONFIG, Ipv6Config},
    {PROVISIONING_FQDN_OPTION_1, KeepFqdnOption1},
    {PROVISIONING_FQDN_OPTION_2, KeepFqdnOption2},
    {PROVISIONING_ON_OFF_SETTING, SendOnOffSetting},
    {PROVISIONING_TRI_STATE_FIRST, KeepTriStateFirst},
    {PROVISIONING_TRI_STATE_SECOND, KeepTriStateSecond},
    {PROVISIONING_MODE_REQUEST, ProvisioningModeRequest},
    {PROVISIONING_HOLD_RECORD, Nothing},
};

constexpr const WalkRow *FindWalkRow(UINT32 Key) {
  for (const WalkRow &Row : gWalkTable) {
    if (Row.Key == Key) return &Row;
  }
  return nullptr;
}

// The walk treats exactly the entries of the catalogue.
constexpr BOOLEAN WalkTableMatchesCatalogue() {
  if (sizeof(gWalkTable) / sizeof(gWalkTable[0]) != PROVISIONING_ENTRY_RULE_COUNT) return FALSE;
  for (const ProvisioningEntryRule &Rule : gProvisioningEntryCatalogue) {
    if (FindWalkRow(ProvisioningEntryKey(Rule.Group, Rule.Type)) == nullptr) return FALSE;
  }
  return TRUE;
}
static_assert(WalkTableMatchesCatalogue());

// ---- Phases ----------------------------------------------------------------------------------

// The first entry of (Group, Type) in the copy, as the walk finds it.
BOOLEAN FindFirstEntry(const UINT8 *Copy, const ProvisioningRecordLayout &Layout, UINT32 Key,
                       ProvisioningEntryRef *Entry) {
  for (BOOLEAN More = FirstProvisioningEntry(Copy, Layout, Entry); More;
       More = NextProvisioningEntry(Copy, Layout, Entry)) {
    if (ProvisioningEntryKey(Entry->Group, Entry->Type) == Key) return TRUE;
  }
  return FALSE;
}

// Reads keys until Enter (TRUE) or Escape or a failed read (FALSE); other codes are read again.
BOOLEAN AskConsent() {
  BootUiShowMessage(PROV_MSG_CONSENT_TITLE);
  BootUiShowMessage(PROV_MSG_CONSENT_PROMPT);
  for (;;) {
    UINT32 Key = KEY_NONE;
    if (EFI_ERROR(BootUiReadKey(&Key))) return FALSE;
    if (Key == KEY_ENTER) return TRUE;
    if (Key == KEY_ESCAPE) return FALSE;
    MicroSecondDelay(PROV_KEY_POLL_DELAY);
  }
}

// Reads keys until any key code arrives or a read fails.
VOID WaitForAnyKey() {
  for (;;) {
    UINT32 Key = KEY_NONE;
    if (EFI_ERROR(BootUiReadKey(&Key)) || Key != KEY_NONE) return;
    MicroSecondDelay(PROV_KEY_POLL_DELAY);
  }
}

Outcome CheckHold(RunState &Run, const UINT8 *Copy, const ProvisioningRecordLayout &Layout) {
  ProvisioningEntryRef Entry;
  if (!FindFirstEntry(Copy, Layout, PROVISIONING_HOLD_RECORD, &Entry)) return GO_ON;
  const ProvisioningEntryRule *Rule = FindProvisioningEntryRule(Entry.Group, Entry.Type);
  const UINT8 *Value = ProvisioningEntryValue(Copy, Entry);
  if (CheckProvisioningEntryValue(*Rule, Entry.Length, Value) != ProvisioningValueCheck::Valid) {
    ShowErrorAndWait(Rule->Code);  // and go on
    return GO_ON;
  }
  if (Value[0] == 1) {
    ShowErrorAndWait(PROV_ERR_RECORD_HELD);
    return Quiet(Run);
  }
  return GO_ON;
}

Outcome CheckCredential(RunState &Run, const UINT8 *Copy, const ProvisioningRecordLayout &Layout) {
  ProvisioningEntryRef Entry;
  if (!FindFirstEntry(Copy, Layout, PROVISIONING_CURRENT_CREDENTIAL, &Entry) || Entry.Length > CREDENTIAL_MAX_LENGTH) {
    ShowErrorAndWait(PROV_ERR_CREDENTIAL_MISSING);
    return Quiet(Run);
  }
  Run.CurrentLength = static_cast<UINT8>(Entry.Length);
  CopyMem(Run.Current, ProvisioningEntryValue(Copy, Entry), Entry.Length);
  return Sent(Run, VerifyCredential(Run.CurrentLength, Run.Current), PROV_ERR_CREDENTIAL_REFUSED);
}

// Turns the feature on (setting 0x21 bit 2) and waits until setting 0x27 says it is ready.
Outcome SwitchManageabilityOn(RunState &Run) {
  BootUiShowMessage(PROV_MSG_SWITCHING_ON);
  UINT32 Control = 0;
  Outcome Result = Sent(Run, GetEngineSetting(SETTING_MANAGEABILITY_CONTROL, &Control), PROV_ERR_SWITCH_ON);
  if (Result.End) return Result;
  Result = Sent(Run, SetEngineSetting(SETTING_MANAGEABILITY_CONTROL, Control | MANAGEABILITY_FEATURE_ON),
                PROV_ERR_SWITCH_ON);
  if (Result.End) return Result;

  MicroSecondDelay(PROV_SWITCH_ON_PAUSE);
  // A refused reading succeeds and leaves its value untouched. Each reading of 0x27 starts from
  // the 0x20 value, which has bit 2 here, so a refused one keeps it and ends the wait: an engine
  // that does not answer 0x27 is still provisioned.
  UINT32 Value = 0;
  Result = Sent(Run, GetEngineSetting(SETTING_MANAGEABILITY_STATE, &Value), PROV_ERR_SWITCH_ON_WAIT);
  if (Result.End) return Result;
  if ((Value & MANAGEABILITY_FEATURE_ON) != 0) {
    BOOLEAN Ready = FALSE;
    for (UINT32 Poll = 0; Poll < PROV_READY_POLLS && !Ready; ++Poll) {
      UINT32 Reading = Value;
      Result = Sent(Run, GetEngineSetting(SETTING_MANAGEABILITY_READY, &Reading), PROV_ERR_SWITCH_ON_WAIT);
      if (Result.End) return Result;
      Ready = (Reading & MANAGEABILITY_FEATURE_ON) != 0;
      if (!Ready) MicroSecondDelay(PROV_READY_POLL_DELAY);
    }
    if (!Ready) {
      ShowErrorAndWait(PROV_ERR_SWITCH_ON_WAIT);
      return EndWith(EFI_TIMEOUT);
    }
  }

  // A probe of the wired interface: without one, the wired IPv4 settings are not sent.
  if (GetIpv4InterfaceSettings(nullptr, 0) == EFI_NO_MEDIA) Run.SkipWired = TRUE;
  BootUiShowMessage(PROV_MSG_SWITCHED_ON);
  return GO_ON;
}

// The manageability feature; with it off and not turned on, only group 1 entries apply and the
// provisioning state is not read (SkipState).
Outcome CheckManageability(RunState &Run, const UINT8 *Copy, const ProvisioningRecordLayout &Layout,
                           BOOLEAN *SkipState) {
  UINT32 State = 0;
  Outcome Result = Sent(Run, GetEngineSetting(SETTING_MANAGEABILITY_STATE, &State), PROV_ERR_READ_STATE);
  if (Result.End || (State & MANAGEABILITY_FEATURE_ON) != 0) return Result;

  ProvisioningEntryRef Entry;
  if (FindFirstEntry(Copy, Layout, PROVISIONING_ENABLE_MANAGEABILITY, &Entry)) {
    const ProvisioningEntryRule *Rule = FindProvisioningEntryRule(Entry.Group, Entry.Type);
    if (CheckProvisioningEntryValue(*Rule, Entry.Length, ProvisioningEntryValue(Copy, Entry)) ==
        ProvisioningValueCheck::Valid) {
      return SwitchManageabilityOn(Run);
    }
    ShowErrorAndWait(Rule->Code);
  }
  BootUiShowMessage(PROV_MSG_FEATURE_OFF);
  MicroSecondDelay(PROV_FEATURE_OFF_PAUSE);
  Run.Group1Only = TRUE;
  *SkipState = TRUE;
  return GO_ON;
}

Outcome CheckProvisioningState(RunState &Run) {
  UINT32 State = 0;
  Outcome Result = Sent(Run, GetProvisioningState(&State), PROV_ERR_PROVISIONING_STATE);
  if (Result.End) return Result;
  if (State == PROVISIONING_STATE_DONE) {
    BootUiShowMessage(PROV_MSG_ALREADY_PROVISIONED);
    return Quiet(Run);
  }
  return GO_ON;
}

Outcome WalkEntries(RunState &Run, UINT8 *Copy, const ProvisioningRecordLayout &Layout) {
  ProvisioningEntryRef Entry;
  for (BOOLEAN More = FirstProvisioningEntry(Copy, Layout, &Entry); More;
       More = NextProvisioningEntry(Copy, Layout, &Entry)) {
    if (Run.Group1Only && Entry.Group == 2) continue;
    const ProvisioningEntryRule *Rule = FindProvisioningEntryRule(Entry.Group, Entry.Type);
    if (Rule == nullptr) {
      BootUiShowError(ProvisioningUnknownEntryCode(Entry.Group, Entry.Type));
      return Quiet(Run);
    }
    const UINT8 *Value = ProvisioningEntryValue(Copy, Entry);
    const ProvisioningValueCheck Check = CheckProvisioningEntryValue(*Rule, Entry.Length, Value);
    // CheckedBefore and InHandler entries are not checked here (the earlier phases or the
    // handler do it); a ZeroInstead entry goes on with 0 after a bad value.
    const ProvisioningOnBad OnBad = Rule->OnBad;
    if (Check != ProvisioningValueCheck::Valid && OnBad != ProvisioningOnBad::CheckedBefore &&
        OnBad != ProvisioningOnBad::InHandler) {
      if (OnBad == ProvisioningOnBad::Ignored) continue;
      if (OnBad == ProvisioningOnBad::ZeroInstead && Check == ProvisioningValueCheck::BadValue) {
        ShowErrorAndWait(Rule->ValueCode);
        Value = &ZERO_VALUE;
      } else {
        ShowErrorAndWait(Rule->Code);
        return OnBad == ProvisioningOnBad::Quiet ? Quiet(Run) : EndWith(EFI_ABORTED);
      }
    }
    const WalkRow *Row = FindWalkRow(ProvisioningEntryKey(Entry.Group, Entry.Type));
    const Outcome Result = Row->Action(Run, Copy + Entry.Offset, Entry.Length, Value);
    if (Result.End) return Result;
  }
  return GO_ON;
}

// Hashes: added unless the engine's added entries and these would exceed three. SkipEnter is
// set when nothing was added, and provisioning mode is then not entered.
Outcome AddHashes(RunState &Run, BOOLEAN *SkipEnter) {
  UINT32 Count = 0;
  UINT32 Handles[HASH_HANDLE_ROOM] = {};
  Outcome Result = Sent(Run, EnumerateHashEntries(&Count, Handles), PROV_ERR_HASH_LIST);
  if (Result.End) return Result;
  HashEntry Hash;
  ZeroMem(&Hash, sizeof(Hash));
  UINT32 Added = 0;
  for (UINT32 Index = 0; Index < Count && Index < HASH_HANDLE_ROOM; ++Index) {
    Result = Sent(Run, GetHashEntry(Handles[Index], &Hash), PROV_ERR_HASH_READ);
    if (Result.End) return Result;
    if (Hash.Default == 0) ++Added;
  }
  if (Added + Run.HashCount > PROVISIONING_MAX_HASHES) {
    BootUiShowMessage(PROV_MSG_TOO_MANY_HASHES);
    MicroSecondDelay(PROV_TOO_MANY_HASHES_PAUSE);
    *SkipEnter = TRUE;
    return GO_ON;
  }
  for (UINT32 Index = 0; Index < Run.HashCount; ++Index) {
    const StoredHash &Stored = Run.Hashes[Index];
    Result =
        Sent(Run, AddHashEntry(1, Stored.Digest, Stored.Algorithm, Stored.NameLength, Stored.Name), PROV_ERR_HASH_ADD);
    if (Result.End) return Result;
  }
  return GO_ON;
}

Outcome EnterProvisioningModeIfAsked(RunState &Run) {
  UINT32 State = 0;
  Outcome Result = Sent(Run, GetProvisioningState(&State), PROV_ERR_PROVISIONING_STATE);
  if (Result.End || Run.EnterProvisioningMode == 0 || State != PROVISIONING_STATE_NONE) return Result;
  const UINT32 Zero = 0;
  UINT32 EngineStatus = 0;
  const EFI_STATUS Status = SendManagementWords(CMD_ENTER_PROVISIONING_MODE, &Zero, 1, &EngineStatus);
  if (EFI_ERROR(Status) && EngineStatus == ENGINE_STATUS_ALREADY_PROVISIONING) return GO_ON;
  return Sent(Run, Status, PROV_ERR_ENTER_PROVISIONING);
}

// The collected values, in this order.
Outcome SendCollected(RunState &Run) {
  Outcome Result = GO_ON;
  if (!Run.Group1Only) {
    if (Run.ServerWanted) {
      Result = Sent(Run, SetServerAddress(Run.ServerPort, Run.ServerAddress, Run.ServerNameLength, Run.ServerName),
                    PROV_ERR_SERVER_ADDRESS);
      if (Result.End) return Result;
    }
    BOOLEAN SkipEnter = FALSE;
    if (Run.HashCount > 0) {
      Result = AddHashes(Run, &SkipEnter);
      if (Result.End) return Result;
    }
    if (!SkipEnter) {
      Result = EnterProvisioningModeIfAsked(Run);
      if (Result.End) return Result;
    }
    if ((Run.WiredModeSeen || Run.WiredParametersSeen) && !Run.SkipWired) {
      Run.Wired.Mode = Run.WiredModeSeen ? Run.WiredMode : 0;
      const EFI_STATUS Status = SetWiredIpv4Settings(&Run.Wired);
      if (Status != EFI_SUCCESS) {
        ShowErrorAndWait(PROV_ERR_WIRED_IPV4);
        return Quiet(Run);
      }
      Run.LastStatus = Status;
    }
    if (Run.FqdnWanted) {
      Run.Fqdn.FqdnLength = static_cast<UINT16>(AsciiStrnLenS(Run.Fqdn.Text, sizeof(Run.Fqdn.Text)));
      Result = Sent(Run, SetFqdnSettings(&Run.Fqdn), PROV_ERR_FQDN);
      if (Result.End) return Result;
    }
    if (Run.TriStateWanted) {
      const UINT32 Words[2] = {Run.TriStateFirst, Run.TriStateSecond};
      Result = Sent(Run, SendManagementWords(CMD_SET_TRI_STATE_PAIR, Words, 2, nullptr), PROV_ERR_TRI_STATE);
      if (Result.End) return Result;
    }
  }
  if (Run.ChangeWanted && ChangeCredential(Run.CurrentLength, Run.Current, Run.NewLength, Run.New) != 0) {
    ShowErrorAndWait(PROV_ERR_CHANGE_CREDENTIAL);
    return Quiet(Run);
  }
  if (Run.BinaryWanted) {
    Result = Sent(Run, SendManagementBytes(CMD_SET_BINARY_SETTING, Run.Binary, sizeof(Run.Binary), nullptr),
                  PROV_ERR_BINARY_SETTING);
  }
  return Result;
}

// Phases 4 to 9 up to the hand-back, on the unscrambled copy.
Outcome RunRecord(RunState &Run, UINT8 *Copy, const ProvisioningRecordLayout &Layout) {
  Outcome Result = CheckHold(Run, Copy, Layout);
  if (Result.End) return Result;
  Result = CheckCredential(Run, Copy, Layout);
  if (Result.End) return Result;
  BOOLEAN SkipState = FALSE;
  Result = CheckManageability(Run, Copy, Layout, &SkipState);
  if (Result.End) return Result;
  if (!SkipState) {
    Result = CheckProvisioningState(Run);
    if (Result.End) return Result;
  }
  Result = WalkEntries(Run, Copy, Layout);
  if (Result.End) return Result;
  return SendCollected(Run);
}

}  // namespace

EFI_STATUS ApplyProvisioningRecord(UINT8 *Record, UINT32 RecordBytes) {
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  if (!AskConsent()) return EFI_SUCCESS;

  // The record must lie within the buffer held (RecordBytes); nothing beyond is read or written.
  if (CheckProvisioningRecord(Record, RecordBytes) != ProvisioningRecordCheck::Valid) {
    ShowErrorAndWait(PROV_ERR_RECORD);
    return EFI_ABORTED;
  }
  const ProvisioningRecordLayout Layout = ReadProvisioningRecordLayout(Record);

  // The copy and the run state hold the credentials: both are wiped on every ending.
  PoolGuard Copy(AllocatePool(Layout.End), Layout.End, TRUE);
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  CopyMem(Copy.Get(), Record, Layout.End);
  RunState Run;
  ZeroMem(&Run, sizeof(Run));
  WipeGuard RunWipe(&Run, sizeof(Run));
  UnscrambleEntryArea(Copy.Get(), Layout);

  const Outcome Result = RunRecord(Run, Copy.Get(), Layout);
  if (Result.End) return Result.Status;

  // Scrambled again first, then RecordPending cleared: an entry area that begins inside the
  // record header cannot turn the bit back on.
  RescrambleEntryArea(Copy.Get(), Layout);
  WriteUnaligned32(Copy.Get() + PROVISIONING_RECORD_FLAGS, Layout.Flags & ~PROVISIONING_RECORD_PENDING);
  CopyMem(Record, Copy.Get(), Layout.End);
  BootUiShowMessage(PROV_MSG_DONE);
  BootUiShowMessage(PROV_MSG_DONE_PRESS_A_KEY);
  WaitForAnyKey();
  return EFI_SUCCESS;
}
