// SPDX-License-Identifier: BSD-2-Clause-Patent
// The engine model's state machine (freestanding; see EngineCore.h).
#include "Core/EngineCore.h"

namespace {

// Numbers are read byte by byte, low byte first, because many message fields sit at odd offsets
// such as 69, where a cast to a wider pointer would be misaligned.
UINT16 Get16(const UINT8 *P) { return static_cast<UINT16>(P[0] | (P[1] << 8)); }
UINT32 Get32(const UINT8 *P) {
  // Each byte is widened to UINT32 before its shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return static_cast<UINT32>(P[0]) | (static_cast<UINT32>(P[1]) << 8) | (static_cast<UINT32>(P[2]) << 16) |
         (static_cast<UINT32>(P[3]) << 24);
}
VOID Put16(UINT8 *P, UINT32 V) {
  P[0] = static_cast<UINT8>(V);
  P[1] = static_cast<UINT8>(V >> 8);
}
VOID Put32(UINT8 *P, UINT32 V) {
  for (UINT32 I = 0; I < 4; ++I) {
    P[I] = static_cast<UINT8>(V >> (8 * I));
  }
}
// Copies forward and makes no provision for overlap, so the two ranges must be apart.
VOID Copy(VOID *Destination, const VOID *Source, UINT32 Length) {
  auto *D = static_cast<UINT8 *>(Destination);
  auto *S = static_cast<const UINT8 *>(Source);
  for (UINT32 I = 0; I < Length; ++I) {
    D[I] = S[I];
  }
}
VOID Fill(VOID *Destination, UINT32 Length) {
  auto *D = static_cast<UINT8 *>(Destination);
  for (UINT32 I = 0; I < Length; ++I) {
    D[I] = 0;
  }
}
// A length of 0 compares equal, so callers have to compare the lengths themselves.
BOOLEAN Same(const UINT8 *A, const UINT8 *B, UINT32 Length) {
  for (UINT32 I = 0; I < Length; ++I) {
    if (A[I] != B[I]) {
      return FALSE;
    }
  }
  return TRUE;
}
// Stops at Room, so a field filled to its last byte needs no terminator.
UINT32 TextLength(const CHAR8 *Text, UINT32 Room) {
  UINT32 Length = 0;
  while (Length < Room && Text[Length] != 0) {
    ++Length;
  }
  return Length;
}
UINT32 Min(UINT32 A, UINT32 B) { return A < B ? A : B; }

constexpr UINT32 SETTING_STATE = 0x20;
constexpr UINT32 SETTING_CONTROL = 0x21;
constexpr UINT32 SETTING_READY = 0x27;
// The same bit is used in all three settings above: set in the control setting it asks for the
// feature, in the state setting it follows at once, in the ready setting it appears later.
constexpr UINT32 FEATURE_BIT = 1u << 2;

EngineSetting *FindSetting(EngineCoreState *State, UINT32 Id) {
  // Bounded by the array's room as well as by the count, so a count set too high does not run past
  // the array.
  for (UINT32 I = 0; I < State->SettingCount && I < ENGINE_SETTING_ROOM; ++I) {
    if (State->Settings[I].Id == Id) {
      return &State->Settings[I];
    }
  }
  return nullptr;
}

UINT32 ReadSetting(EngineCoreState *State, UINT32 Id, UINT64 Now) {
  EngineSwitchOn &SwitchOn = State->SwitchOn;
  // Reading is what drives the switch-on forward: while one is under way, each read of the ready
  // setting checks whether it has finished.
  if (Id == SETTING_READY && SwitchOn.Started && (EngineCoreGetSetting(State, Id) & FEATURE_BIT) == 0) {
    // Both the number of reads and the time must be reached. With ReadyAfterReads at 2 and no
    // wait, two reads come back without the bit and the third has it.
    BOOLEAN Ready = !SwitchOn.NeverReady && SwitchOn.ReadsSinceStart >= SwitchOn.ReadyAfterReads &&
                    Now - SwitchOn.StartTime >= SwitchOn.ReadyAfterMicros;
    if (Ready) {
      EngineCoreSetSetting(State, Id, EngineCoreGetSetting(State, Id) | FEATURE_BIT);
      // Ends the count; the bit itself is stored and stays until the control setting switches it
      // off.
      SwitchOn.Started = FALSE;
    } else {
      ++SwitchOn.ReadsSinceStart;
    }
  }
  return EngineCoreGetSetting(State, Id);
}

VOID WriteSetting(EngineCoreState *State, UINT32 Id, UINT32 Value, UINT64 Now) {
  EngineCoreSetSetting(State, Id, Value);
  // Other settings are plain storage; only the control setting acts on its neighbours.
  if (Id != SETTING_CONTROL) {
    return;
  }
  if ((Value & FEATURE_BIT) != 0) {
    EngineCoreSetSetting(State, SETTING_STATE, EngineCoreGetSetting(State, SETTING_STATE) | FEATURE_BIT);
    // A repeated switch-on neither restarts a wait under way nor disturbs a feature that is
    // already ready.
    if ((EngineCoreGetSetting(State, SETTING_READY) & FEATURE_BIT) == 0 && !State->SwitchOn.Started) {
      State->SwitchOn.Started = TRUE;
      State->SwitchOn.StartTime = Now;
      State->SwitchOn.ReadsSinceStart = 0;
    }
  } else {
    // Switching off clears state and ready at once and drops a wait under way, so the next
    // switch-on counts from its own start.
    EngineCoreSetSetting(State, SETTING_STATE, EngineCoreGetSetting(State, SETTING_STATE) & ~FEATURE_BIT);
    EngineCoreSetSetting(State, SETTING_READY, EngineCoreGetSetting(State, SETTING_READY) & ~FEATURE_BIT);
    State->SwitchOn.Started = FALSE;
  }
}

// A finished unconfiguration leaves the engine as delivered: not provisioned, no added hashes,
// nothing stored by the Set* commands, no host configuration open.
VOID ClearConfiguration(EngineCoreState *State) {
  State->Provisioning.State = 0;
  for (EngineHashEntry &Entry : State->Hashes.Entries) {
    // Built-in hashes, those with Default set, survive; only added ones are emptied, which also
    // frees their slots.
    if (Entry.InUse && Entry.Default == 0) {
      Entry = EngineHashEntry{};
    }
  }
  State->Stored = EngineStoredSettings{};
  State->HostConfiguration.Begun = FALSE;
  // Keeps HandleGetUnconfigurationState from clearing a second time when the host goes on polling.
  State->Unconfiguration.Finished = TRUE;
}

EngineImage *FindImage(EngineCoreState *State, UINT32 Id) {
  for (EngineImage &Image : State->Consent.Images) {
    // Id 0 marks an empty slot, so a request for image 0 finds nothing.
    if (Image.Id != 0 && Image.Id == Id) {
      return &Image;
    }
  }
  return nullptr;
}

constexpr EngineAnswer DONE = {0, 0};
// Stands for "the full reply size of the table row"; EngineCoreManagement replaces it with the
// actual number of payload bytes.
constexpr EngineAnswer WHOLE = {0, ENGINE_WHOLE_REPLY};
constexpr EngineAnswer REFUSED = {ENGINE_CORE_STATUS_REFUSED, 0};
// For kernel messages the status is the result byte of the reply header, and the payload count is
// not used.
constexpr EngineAnswer Result(UINT8 Byte) { return {Byte, 0}; }

// ---- Kernel handlers: In is the whole request, Out the whole reply -------------------------------
EngineAnswer HandleGetHostRequests(EngineCoreState *State, const UINT8 *, UINT8 *Out, UINT64) {
  // Reading leaves the requests queued; only HandleClearHostRequests removes them.
  Put32(Out + 4, State->HostRequestWord);
  return DONE;
}

EngineAnswer HandleReportHostStatus(EngineCoreState *State, const UINT8 *In, UINT8 *, UINT64) {
  State->HostStatus = Get32(In + 4);
  ++State->HostStatusReports;
  return DONE;
}

EngineAnswer HandleClearHostRequests(EngineCoreState *State, const UINT8 *In, UINT8 *, UINT64) {
  UINT32 Word = Get32(In + 4);
  State->ClearedWord |= Word;
  // Only the bits named by the host are dropped, so a request it has not seen stays queued: 0x7
  // cleared with 0x5 leaves 0x2. ClearedWord gathers the bits over all calls.
  State->HostRequestWord &= ~Word;
  ++State->Clears;
  return DONE;
}

EngineAnswer HandleChangeCredential(EngineCoreState *State, const UINT8 *In, UINT8 *, UINT64) {
  // The request holds two counted fields: a length at 10 with 32 bytes from 11, and a length at 43
  // with 32 bytes from 44, which ends at 76.
  UINT8 CurrentLength = In[10];
  UINT8 NewLength = In[43];
  // The lengths are tested before Same runs, so the comparison never leaves the 32-byte field. On
  // a mismatch the stored credential stays as it was.
  if (CurrentLength > 32 || NewLength > 32 || CurrentLength != State->CredentialLength ||
      !Same(In + 11, State->Credential, CurrentLength)) {
    return Result(State->ChangeMismatchResult);
  }
  // Zeroed first, so a shorter credential leaves no tail of the longer one behind it.
  Fill(State->Credential, sizeof State->Credential);
  Copy(State->Credential, In + 44, NewLength);
  State->CredentialLength = NewLength;
  ++State->Changes;
  return DONE;
}

EngineAnswer HandleVerifyCredential(EngineCoreState *State, const UINT8 *In, UINT8 *Out, UINT64) {
  UINT8 Length = In[11];
  ++State->Verifies;
  BOOLEAN Match = Length <= 32 && Length == State->CredentialLength && Same(In + 12, State->Credential, Length);
  if (!Match) {
    ++State->VerifyRefusals;
  }
  // A mismatch is told in this word, 1 for refused, while the result byte stays 0;
  // HandleChangeCredential reports it in the result byte instead.
  Put32(Out + 8, Match ? 0 : 1);
  return DONE;
}

EngineAnswer HandleGetEngineSetting(EngineCoreState *State, const UINT8 *In, UINT8 *Out, UINT64 Now) {
  UINT32 Id = Get32(In + 4);
  // The reply repeats the id, then gives a data length of 4 and the value at the odd offset 9, 13
  // bytes in all.
  Put32(Out + 4, Id);
  Out[8] = 4;
  // Goes through ReadSetting and not straight to the store, because a read can complete a
  // switch-on.
  Put32(Out + 9, ReadSetting(State, Id, Now));
  return DONE;
}

EngineAnswer HandleSetEngineSetting(EngineCoreState *State, const UINT8 *In, UINT8 *Out, UINT64 Now) {
  UINT32 Id = Get32(In + 4);
  Put32(Out + 4, Id);
  // Only 4-byte values are taken. Any other length is counted as malformed and leaves the setting
  // alone, though the id is already in the reply.
  if (In[8] != 4) {
    ++State->Malformed;
    return Result(ENGINE_KERNEL_RESULT_MALFORMED);
  }
  WriteSetting(State, Id, Get32(In + 9), Now);
  return DONE;
}

EngineAnswer HandleGetConfirmationRequest(EngineCoreState *State, const UINT8 *, UINT8 *Out, UINT64) {
  const EngineConfirmation &C = State->Confirmation;
  Out[4] = C.ConfirmationWanted;
  // Eight words each: ListA fills 5 to 36, ListB 37 to 68, and the reset flag follows at 69, the
  // last of the 70 reply bytes.
  for (UINT32 I = 0; I < 8; ++I) {
    Put32(Out + 5 + 4 * I, C.ListA[I]);
    Put32(Out + 37 + 4 * I, C.ListB[I]);
  }
  Out[69] = C.ResetRequested;
  return DONE;
}

EngineAnswer HandleSendConfirmation(EngineCoreState *State, const UINT8 *In, UINT8 *, UINT64) {
  // The value is kept even when SendResult refuses it; Sent counts the accepted ones only.
  State->Confirmation.LastValue = In[4];
  if (State->Confirmation.SendResult == 0) {
    ++State->Confirmation.Sent;
  }
  return Result(State->Confirmation.SendResult);
}

EngineAnswer HandleStartUnconfiguration(EngineCoreState *State, const UINT8 *, UINT8 *, UINT64) {
  if (State->Unconfiguration.StartResult == 0) {
    State->Unconfiguration.Started = TRUE;
    // Arms the clearing again, so that the next finished state reported to the host empties the
    // configuration once more. A refused start changes nothing.
    State->Unconfiguration.Finished = FALSE;
  }
  return Result(State->Unconfiguration.StartResult);
}

EngineAnswer HandleGetUnconfigurationState(EngineCoreState *State, const UINT8 *, UINT8 *, UINT64) {
  UINT8 UnconfigurationState = State->Unconfiguration.States.Take(2);
  // The configuration is cleared when a finished state, 2 or 3, is first reported. Later polls
  // find Finished set and leave alone what the host has stored since.
  if ((UnconfigurationState == 2 || UnconfigurationState == 3) && !State->Unconfiguration.Finished) {
    ClearConfiguration(State);
  }
  // The state travels in the result byte, so a value other than 0 is not an error for this
  // message.
  return Result(UnconfigurationState);
}

// ---- Management handlers: In is the request payload, Out the reply payload ----------------------
constexpr UINT32 CHUNK_ROOM = 1024;

// The Set* commands that store one 32-bit value, or a pair, and mark it received.
template <BOOLEAN EngineStoredSettings::*Received, UINT32 EngineStoredSettings::*Value>
EngineAnswer HandleStoreWord(EngineCoreState *State, const UINT8 *In, UINT8 *, UINT64) {
  // The member pointers in the template arguments choose the flag and the word, so one body serves
  // several table rows and each row still gets a plain handler function.
  State->Stored.*Received = TRUE;
  State->Stored.*Value = Get32(In);
  return DONE;
}

template <BOOLEAN EngineStoredSettings::*Received, UINT32 EngineStoredSettings::*First,
          UINT32 EngineStoredSettings::*Second>
EngineAnswer HandleStorePair(EngineCoreState *State, const UINT8 *In, UINT8 *, UINT64) {
  State->Stored.*Received = TRUE;
  State->Stored.*First = Get32(In);
  State->Stored.*Second = Get32(In + 4);
  return DONE;
}

EngineAnswer HandleGetWiredIpv4Settings(EngineCoreState *State, const UINT8 *, UINT8 *Out, UINT64) {
  // Handlers need to write only the bytes they have: the dispatcher has zeroed the reply, so the
  // rest of this 218-byte payload reads as 0.
  Put32(Out, State->Network.WiredIpv4.Mode);
  Copy(Out + 4, State->Network.WiredIpv4.Addresses, 20);
  return WHOLE;
}

EngineAnswer HandleSetWiredIpv4Settings(EngineCoreState *State, const UINT8 *In, UINT8 *, UINT64) {
  // Written to the same place HandleGetWiredIpv4Settings reads, so the host gets its own settings
  // back; the flag in Stored only tells that they arrived.
  State->Network.WiredIpv4.Mode = Get32(In);
  Copy(State->Network.WiredIpv4.Addresses, In + 4, 20);
  State->Stored.WiredIpv4Set = TRUE;
  return DONE;
}

EngineAnswer HandleGetProvisioningState(EngineCoreState *State, const UINT8 *, UINT8 *Out, UINT64) {
  Put32(Out, State->Provisioning.State);
  return WHOLE;
}

EngineAnswer HandleEnumerateHashEntries(EngineCoreState *State, const UINT8 *, UINT8 *Out, UINT64) {
  UINT32 Count = 0;
  for (const EngineHashEntry &Entry : State->Hashes.Entries) {
    // Free slots are skipped and the handles packed. The payload of 136 bytes has room for the
    // count and 33 handles, which bounds how many entries may be in use.
    if (Entry.InUse) {
      Put32(Out + 4 + 4 * Count, Entry.Handle);
      ++Count;
    }
  }
  // An override replaces the count alone; the handles listed remain the real ones.
  Put32(Out, State->Hashes.ReportedCount != ENGINE_NO_OVERRIDE ? State->Hashes.ReportedCount : Count);
  return WHOLE;
}

EngineAnswer HandleGetHashEntry(EngineCoreState *State, const UINT8 *In, UINT8 *Out, UINT64) {
  const EngineHashEntry *Entry = EngineCoreFindHash(State, Get32(In));
  if (Entry == nullptr) {
    return REFUSED;
  }
  Put32(Out, Entry->Default);
  Put32(Out + 4, Entry->State);
  Copy(Out + 8, Entry->Digest, 64);
  Out[72] = Entry->Algorithm;
  Put16(Out + 73, Entry->NameLength);
  // The reply has 33 name bytes, from 75 to its end at 108. A name of 40 characters is cut to 33,
  // while the length field still says 40.
  Copy(Out + 75, Entry->Name, Min(Entry->NameLength, 33));
  return WHOLE;
}

EngineAnswer HandleSetTextSetting(EngineCoreState *State, const UINT8 *In, UINT8 *, UINT64) {
  State->Stored.TextSet = TRUE;
  State->Stored.TextLength = Get16(In);
  // Clears a longer earlier text before the copy. The table row admits 1 to 224 bytes only, and
  // that bounds the copy; a larger limit there needs a larger Text here.
  Fill(State->Stored.Text, sizeof State->Stored.Text);
  Copy(State->Stored.Text, In + 2, State->Stored.TextLength);
  return DONE;
}

EngineAnswer HandleSetHashEntryState(EngineCoreState *State, const UINT8 *In, UINT8 *, UINT64) {
  EngineHashEntry *Entry = EngineCoreFindHash(State, Get32(In));
  if (Entry == nullptr) {
    return REFUSED;
  }
  Entry->State = Get32(In + 4);
  return DONE;
}

EngineAnswer HandleAddHashEntry(EngineCoreState *State, const UINT8 *In, UINT8 *Out, UINT64) {
  // The payload has the digest at 4, the algorithm at 68, the name length at 69 and the name from
  // 71. The length is checked before anything is stored.
  UINT16 NameLength = Get16(In + 69);
  if (NameLength > ENGINE_HASH_NAME_ROOM) {
    return REFUSED;
  }
  // Added with Default 0, which is what lets HandleDeleteHashEntry and ClearConfiguration remove
  // the entry later. A handle of 0 means that no slot was free.
  UINT32 Handle = EngineCoreAddHash(State, 0, In[68], In + 4, 64, In + 71, NameLength);
  if (Handle == 0) {
    return REFUSED;
  }
  Put32(Out, Handle);
  return WHOLE;
}

EngineAnswer HandleDeleteHashEntry(EngineCoreState *State, const UINT8 *In, UINT8 *, UINT64) {
  EngineHashEntry *Entry = EngineCoreFindHash(State, Get32(In));
  // Built-in hashes cannot be deleted, and an unknown handle gets the same answer.
  if (Entry == nullptr || Entry->Default != 0) {
    return REFUSED;
  }
  *Entry = EngineHashEntry{};
  return DONE;
}

EngineAnswer HandleOpenRemoteConnection(EngineCoreState *State, const UINT8 *, UINT8 *, UINT64 Now) {
  EngineRemote &R = State->Remote;
  // Only the very first open sets this time; neither closing nor opening again resets it.
  if (R.Opens++ == 0) {
    R.FirstOpenTime = Now;
  }
  // If the first open comes at 1000 and OpenBusyFor is 5000, opens before 6000 are answered "not
  // ready". The scripted statuses are not touched until then, because Take is evaluated only on
  // the other branch.
  UINT32 Status = Now - R.FirstOpenTime < R.OpenBusyFor ? ENGINE_CORE_STATUS_NOT_READY : R.OpenStatuses.Take(0);
  // The "no remote configuration" status also counts as accepted: the host sees that status, yet
  // the connection goes ahead.
  if (Status == 0 || Status == ENGINE_CORE_STATUS_NO_REMOTE_CONFIG) {
    // Opening an accepted connection again keeps its start time, so the connecting phase does not
    // begin anew.
    if (!R.Accepted) {
      R.Accepted = TRUE;
      R.AcceptedTime = Now;
    }
    R.Closed = FALSE;
  }
  return {Status, 0};
}

EngineAnswer HandleCloseRemoteConnection(EngineCoreState *State, const UINT8 *, UINT8 *, UINT64) {
  ++State->Remote.Closes;
  State->Remote.Closed = TRUE;
  // Lets the next accepted open record a new start time.
  State->Remote.Accepted = FALSE;
  return DONE;
}

EngineAnswer HandleGetRemoteConnectionStatus(EngineCoreState *State, const UINT8 *, UINT8 *Out, UINT64 Now) {
  EngineRemote &R = State->Remote;
  // Before an open is accepted no time counts as elapsed, so a name change that waits for time
  // stays pending.
  UINT64 Elapsed = R.Accepted ? Now - R.AcceptedTime : 0;
  for (EngineNameChange &Change : R.NameChanges) {
    // Reads and time must both be reached, and clearing InUse makes each change happen once. If
    // several fall due in the same read, the last in the list gives the name.
    if (Change.InUse && R.StatusReads >= Change.AfterStatusReads && Elapsed >= Change.AfterMicros) {
      Copy(R.ServerName, Change.Name, sizeof R.ServerName);
      Change.InUse = FALSE;
    }
  }
  Put32(Out, R.RemoteAccessState);
  Put32(Out + 4, EngineCoreConnectionState(State, Now));
  UINT32 NameLength = TextLength(R.ServerName, sizeof R.ServerName);
  // The length can be overridden to differ from the text; the whole name field is copied either
  // way.
  Put16(Out + 12, R.ReportedNameLength != ENGINE_NO_OVERRIDE ? R.ReportedNameLength : NameLength);
  Copy(Out + 14, R.ServerName, sizeof R.ServerName);
  // Counted last, so the name changes and the connection state above see only the reads before
  // this one.
  ++R.StatusReads;
  return WHOLE;
}

EngineAnswer HandleGetIpv4InterfaceSettings(EngineCoreState *State, const UINT8 *In, UINT8 *Out, UINT64) {
  UINT32 Interface = Get32(In);
  // The range test comes first because Interface is used as an index right after it.
  if (Interface > 1 || !State->Network.Interfaces[Interface].Ipv4Present) {
    return {ENGINE_CORE_STATUS_NO_INTERFACE, 0};
  }
  Put32(Out + 4, State->Network.Interfaces[Interface].Ipv4Address);
  Put32(Out + 8, State->Network.Interfaces[Interface].DhcpFlag);
  return WHOLE;
}

EngineAnswer HandleSetServerAddress(EngineCoreState *State, const UINT8 *In, UINT8 *, UINT64) {
  // Checked before the first write, so a refused request leaves the earlier server address whole.
  UINT16 NameLength = Get16(In + 48);
  if (NameLength > sizeof State->Stored.ServerName) {
    return REFUSED;
  }
  EngineStoredSettings &S = State->Stored;
  S.ServerAddressSet = TRUE;
  S.ServerPort = Get16(In);
  Copy(S.ServerAddress, In + 2, sizeof S.ServerAddress);
  S.ServerNameLength = NameLength;
  Copy(S.ServerName, In + 50, sizeof S.ServerName);
  return DONE;
}

EngineAnswer HandleGetIpv6InterfaceSettings(EngineCoreState *State, const UINT8 *In, UINT8 *Out, UINT64) {
  UINT32 Interface = Get32(In);
  if (Interface > 1) {
    return {ENGINE_CORE_STATUS_NO_INTERFACE, 0};
  }
  const EngineInterface &I = State->Network.Interfaces[Interface];
  // A status set for the interface is returned in place of its data.
  if (I.Ipv6Status != 0) {
    return {I.Ipv6Status, 0};
  }
  Copy(Out, I.Ipv6Gateway, 46);
  // The count is reported as it is set, even above the number of entries that follow.
  Put32(Out + 138, I.Ipv6Count);
  // Entries are 54 bytes apart: 46 of address, 4 of kind and 4 left zero. From 142 the 682-byte
  // payload holds 10 of them, so ENGINE_IPV6_ENTRY_ROOM must not exceed that.
  for (UINT32 E = 0; E < Min(I.Ipv6Count, ENGINE_IPV6_ENTRY_ROOM); ++E) {
    Copy(Out + 142 + 54 * E, I.Ipv6Entries[E].Address, 46);
    Put32(Out + 142 + 54 * E + 46, I.Ipv6Entries[E].Kind);
  }
  return WHOLE;
}

EngineAnswer HandleSetIpv6Settings(EngineCoreState *State, const UINT8 *In, UINT8 *, UINT64) {
  // The settings belong to the wired interface; without it there is nothing to configure.
  if (!State->Network.Interfaces[0].Ipv4Present) {
    return {ENGINE_CORE_STATUS_NO_INTERFACE, 0};
  }
  State->Stored.Ipv6Set = TRUE;
  State->Stored.Ipv6Mode = Get32(In);
  // The remaining 209 bytes are stored as one block; only the table's IPV6_SETTINGS layout names
  // the fields in it.
  Copy(State->Stored.Ipv6Settings, In + 4, sizeof State->Stored.Ipv6Settings);
  return DONE;
}

EngineAnswer HandleGetFqdnSettings(EngineCoreState *State, const UINT8 *, UINT8 *Out, UINT64) {
  const EngineFqdn &F = State->Network.Fqdn;
  Put32(Out, F.Option1);
  Put32(Out + 4, F.Option2);
  Put32(Out + 16, F.HostLength);
  // Without an override the length is measured from the text, up to the size of the field.
  Put16(Out + 20, F.ReportedLength != ENGINE_NO_OVERRIDE ? F.ReportedLength : TextLength(F.Text, sizeof F.Text));
  Copy(Out + 22, F.Text, sizeof F.Text);
  return WHOLE;
}

EngineAnswer HandleSetFqdnSettings(EngineCoreState *State, const UINT8 *In, UINT8 *, UINT64) {
  EngineFqdn &F = State->Network.Fqdn;
  F.Option1 = Get32(In);
  F.Option2 = Get32(In + 4);
  F.HostLength = Get32(In + 16);
  // The host's own length is stored as the override, so HandleGetFqdnSettings gives back what was
  // written instead of measuring the text.
  F.ReportedLength = Get16(In + 20);
  Copy(F.Text, In + 22, sizeof F.Text);
  State->Stored.FqdnSet = TRUE;
  return DONE;
}

EngineAnswer HandleGetFlagBits(EngineCoreState *State, const UINT8 *, UINT8 *Out, UINT64) {
  Put32(Out, State->FlagBits);
  return WHOLE;
}

EngineAnswer HandleLeaveProvisioningMode(EngineCoreState *State, const UINT8 *, UINT8 *, UINT64) {
  // Only state 1 can be left this way; a provisioned engine, state 2, refuses.
  if (State->Provisioning.State != 1) {
    return REFUSED;
  }
  State->Provisioning.State = 0;
  ++State->Provisioning.Leaves;
  return DONE;
}

EngineAnswer HandleEnterProvisioningMode(EngineCoreState *State, const UINT8 *, UINT8 *, UINT64) {
  // Being in the mode already has a status of its own, which lets the host tell it from the
  // refusal of a provisioned engine.
  if (State->Provisioning.State == 1) {
    return {ENGINE_CORE_STATUS_IN_PROVISIONING, 0};
  }
  if (State->Provisioning.State != 0) {
    return REFUSED;
  }
  State->Provisioning.State = 1;
  ++State->Provisioning.Enters;
  return DONE;
}

EngineAnswer HandleGetModeChangeStatus(EngineCoreState *State, const UINT8 *, UINT8 *Out, UINT64) {
  Put32(Out, State->Provisioning.ModeChangeStatuses.Take(0));
  return WHOLE;
}

EngineAnswer HandleControlHostConfiguration(EngineCoreState *State, const UINT8 *In, UINT8 *, UINT64) {
  EngineHostConfiguration &H = State->HostConfiguration;
  UINT32 Action = Get32(In);
  if (Action == 0) {
    // A second begin is refused only when the model is set to do so; otherwise it succeeds and is
    // counted like the first. An end is accepted whether or not a session is open.
    if (H.Begun && H.RefuseNestedBegin) {
      return {ENGINE_CORE_STATUS_BEGUN, 0};
    }
    H.Begun = TRUE;
    ++H.Begins;
    return DONE;
  }
  if (Action == 1) {
    H.Begun = FALSE;
    ++H.Ends;
    return DONE;
  }
  return REFUSED;
}

EngineAnswer HandleGetSwitchGuard(EngineCoreState *State, const UINT8 *, UINT8 *Out, UINT64) {
  Put32(Out, State->SwitchGuard);
  return WHOLE;
}

EngineAnswer HandlePollConsentScreen(EngineCoreState *State, const UINT8 *In, UINT8 *Out, UINT64) {
  EngineConsent &C = State->Consent;
  C.LastShownId = Get32(In);
  C.LastKey = Get32(In + 4);
  ++C.Polls;
  UINT32 Steps = Min(C.StepCount, ENGINE_CONSENT_STEP_ROOM);
  // With no steps scripted the answer is 1 at once, which the host takes as done.
  if (Steps == 0) {
    C.CurrentId = 1;
  } else if (C.Next < Steps && (C.Steps[C.Next].Key == ENGINE_ANY_KEY || C.Steps[C.Next].Key == C.LastKey)) {
    // Moves on only when the key fits the waiting step. With steps {10, any key} and {20, key 13},
    // the first poll gives 10, further polls repeat 10 until key 13 arrives, and then 20 is given.
    // After the last step its id is repeated.
    C.CurrentId = C.Steps[C.Next].Id;
    ++C.Next;
  }
  Put32(Out, C.CurrentId);
  return WHOLE;
}

EngineAnswer HandleGetConsentImageInfo(EngineCoreState *State, const UINT8 *In, UINT8 *Out, UINT64) {
  const EngineImage *Image = FindImage(State, Get32(In + 4));
  if (Image == nullptr) {
    return REFUSED;
  }
  // The override makes the announced size differ from the data that the chunks deliver.
  Put32(Out, Image->ReportedSize != ENGINE_NO_OVERRIDE ? Image->ReportedSize : Image->Size);
  return WHOLE;
}

EngineAnswer HandleGetConsentImageChunk(EngineCoreState *State, const UINT8 *In, UINT8 *Out, UINT64) {
  const EngineImage *Image = FindImage(State, Get32(In));
  UINT32 Offset = Get32(In + 4);
  UINT32 Count = Get32(In + 8);
  // A count above CHUNK_ROOM is refused, as the reply row is sized for 1024 image bytes and no
  // more.
  if (Image == nullptr || Count > CHUNK_ROOM) {
    return REFUSED;
  }
  // An offset at or past the end gives 0 instead of wrapping. For 2500 bytes, offset 2048 and
  // count 1024, 452 bytes are available and the payload is 4 + 452 bytes.
  UINT32 Available = Offset < Image->Size ? Image->Size - Offset : 0;
  UINT32 Length = Image->ChunkLength != ENGINE_NO_OVERRIDE ? Image->ChunkLength : Min(Count, Available);
  // An overridden length can claim more than exists. It is cut to the reply's room here, and the
  // copy below also stops at the image's end, so the surplus bytes stay zero.
  UINT32 Carried = Min(Length, CHUNK_ROOM);
  Put32(Out, Length);
  if (Image->Data != nullptr && Available != 0) {
    Copy(Out + 4, Image->Data + Offset, Min(Carried, Available));
  }
  return {0, 4 + Carried};
}

EngineAnswer HandleSetBinarySetting(EngineCoreState *State, const UINT8 *In, UINT8 *, UINT64) {
  State->Stored.BinarySet = TRUE;
  Copy(State->Stored.Binary, In, 16);
  return DONE;
}

// ---- The table ---------------------------------------------------------------------------------
using F = EngineFieldForm;
// The field count is deduced from the array, so the two cannot drift apart when a field is added.
template <UINT32 N>
constexpr EngineLayout Layout(const EngineField (&Fields)[N]) {
  return {Fields, N};
}

// The numbers in a field are its offset, its size and the offset of the count it depends on, 0
// where unused. In kernel layouts offsets count from the start of the message, so data begins at
// 4, behind the header.
constexpr EngineField VALUE_HEX_AT_4[] = {{"Value", F::Hex32, 4, 0, 0}};
constexpr EngineField WORD_AT_4[] = {{"Word", F::Hex32, 4, 0, 0}};
constexpr EngineField CHANGE_CREDENTIAL_REQUEST[] = {{"Current", F::Secret, 11, 32, 10},
                                                     {"New", F::Secret, 44, 32, 43}};
constexpr EngineField VERIFY_CREDENTIAL_REQUEST[] = {{"Credential", F::Secret, 12, 32, 11}};
constexpr EngineField VERIFY_CREDENTIAL_REPLY[] = {{"Refused", F::Dec32, 8, 0, 0}};
constexpr EngineField SETTING_ID[] = {{"Id", F::Hex32, 4, 0, 0}};
constexpr EngineField SETTING_VALUE[] = {{"Value", F::Hex32, 9, 0, 0}};
constexpr EngineField SET_SETTING_REQUEST[] = {
    {"Id", F::Hex32, 4, 0, 0}, {"Value", F::Hex32, 9, 0, 0}, {"DataLength", F::Dec8UnlessFour, 8, 0, 0}};
constexpr EngineField CONFIRMATION_REQUEST[] = {{"Wanted", F::Dec8, 4, 0, 0},
                                                {"ListA", F::AnySet, 5, 32, 0},
                                                {"ListB", F::AnySet, 37, 32, 0},
                                                {"Reset", F::Dec8, 69, 0, 0}};
constexpr EngineField CONFIRMATION_VALUE[] = {{"Value", F::Dec8, 4, 0, 0}};
// Offset 3 is the top byte of the reply header, where EngineCoreKernel puts the result.
constexpr EngineField UNCONFIGURATION_STATE[] = {{"State", F::ResultHex, 3, 0, 0}};

// From here on the layouts belong to management messages, and their offsets count from the
// payload: 12 bytes into a request, 16 into a reply.
constexpr EngineField VALUE_DEC[] = {{"Value", F::Dec32, 0, 0, 0}};
constexpr EngineField VALUE_HEX[] = {{"Value", F::Hex32, 0, 0, 0}};
constexpr EngineField HANDLE[] = {{"Handle", F::Dec32, 0, 0, 0}};
constexpr EngineField INTERFACE[] = {{"Interface", F::Dec32, 0, 0, 0}};
constexpr EngineField STATE[] = {{"State", F::Dec32, 0, 0, 0}};
constexpr EngineField WIRED_IPV4_SETTINGS[] = {{"Mode", F::Dec32, 0, 0, 0}, {"Parameters", F::Bytes, 4, 20, 0}};
constexpr EngineField WIRED_IPV4_REPLY[] = {{"Mode", F::Dec32, 0, 0, 0}, {"Gateway", F::Ipv4, 12, 0, 0}};
constexpr EngineField FLAG_PAIR[] = {{"Bit0", F::Dec32, 0, 0, 0}, {"Bit1", F::Dec32, 4, 0, 0}};
// 33 handles of 4 bytes behind the count fill the 136-byte payload exactly.
constexpr EngineField HASH_LIST[] = {{"Count", F::Dec32, 0, 0, 0}, {"Handles", F::List32, 4, 33, 0}};
constexpr EngineField HASH_ENTRY[] = {{"Default", F::Dec32, 0, 0, 0},
                                      {"Algorithm", F::Dec8, 72, 0, 0},
                                      {"NameLength", F::Dec16, 73, 0, 0},
                                      {"Name", F::CountedText, 75, 33, 73}};
constexpr EngineField TEXT_SETTING[] = {{"Length", F::Dec16, 0, 0, 0}, {"Text", F::CountedText, 2, 0xFFFF, 0}};
constexpr EngineField HASH_STATE[] = {{"Handle", F::Dec32, 0, 0, 0}, {"State", F::Dec32, 4, 0, 0}};
constexpr EngineField ADD_HASH[] = {{"Flag", F::Dec32, 0, 0, 0},
                                    {"Algorithm", F::Dec8, 68, 0, 0},
                                    {"NameLength", F::Dec16, 69, 0, 0},
                                    {"Name", F::CountedText, 71, 192, 69}};
constexpr EngineField CONNECTION_STATUS[] = {{"RemoteAccessState", F::Dec32, 0, 0, 0},
                                             {"ConnectionState", F::Dec32, 4, 0, 0},
                                             {"NameLength", F::Dec16, 12, 0, 0},
                                             {"Name", F::Text, 14, 256, 0}};
constexpr EngineField IPV4_INTERFACE[] = {{"Address", F::Ipv4, 4, 0, 0}, {"Dhcp", F::Dec32, 8, 0, 0}};
constexpr EngineField SERVER_ADDRESS[] = {{"Port", F::Dec16, 0, 0, 0},
                                          {"Address", F::Text, 2, 46, 0},
                                          {"NameLength", F::Dec16, 48, 0, 0},
                                          {"Name", F::CountedText, 50, 256, 48}};
constexpr EngineField IPV6_INTERFACE[] = {{"Gateway", F::Text, 0, 46, 0}, {"Count", F::Dec32, 138, 0, 0}};
// The last address ends at 213, which with the 12 header bytes makes the 225 of the table row.
constexpr EngineField IPV6_SETTINGS[] = {{"Mode", F::Dec32, 0, 0, 0},       {"Value1", F::Dec32, 4, 0, 0},
                                         {"Value2", F::Dec32, 8, 0, 0},     {"Bytes", F::Bytes, 12, 17, 0},
                                         {"Address1", F::Text, 29, 46, 0},  {"Address2", F::Text, 75, 46, 0},
                                         {"Address3", F::Text, 121, 46, 0}, {"Address4", F::Text, 167, 46, 0}};
constexpr EngineField FQDN_REQUEST[] = {{"Option1", F::Dec32, 0, 0, 0},
                                        {"Option2", F::Dec32, 4, 0, 0},
                                        {"HostLength", F::Dec32, 16, 0, 0},
                                        {"FqdnLength", F::Dec16, 20, 0, 0},
                                        {"Text", F::Text, 22, 256, 0}};
constexpr EngineField FQDN_REPLY[] = {
    {"HostLength", F::Dec32, 16, 0, 0}, {"FqdnLength", F::Dec16, 20, 0, 0}, {"Text", F::Text, 22, 256, 0}};
constexpr EngineField ACTION[] = {{"Action", F::Dec32, 0, 0, 0}};
constexpr EngineField TRI_STATE_PAIR[] = {{"First", F::Hex32, 0, 0, 0}, {"Second", F::Hex32, 4, 0, 0}};
constexpr EngineField CONSENT_POLL[] = {{"LastId", F::Dec32, 0, 0, 0}, {"Key", F::Dec32, 4, 0, 0}};
constexpr EngineField CONSENT_ID[] = {{"Id", F::Dec32, 0, 0, 0}};
constexpr EngineField IMAGE_INFO[] = {
    {"First", F::Dec16, 0, 0, 0}, {"Second", F::Dec16, 2, 0, 0}, {"Id", F::Dec32, 4, 0, 0}};
constexpr EngineField IMAGE_SIZE[] = {{"Size", F::Dec32, 0, 0, 0}};
constexpr EngineField IMAGE_CHUNK[] = {
    {"Id", F::Dec32, 0, 0, 0}, {"Offset", F::Dec32, 4, 0, 0}, {"Count", F::Dec32, 8, 0, 0}};
constexpr EngineField CHUNK_LENGTH[] = {{"Length", F::Dec32, 0, 0, 0}};
constexpr EngineField BINARY_SETTING[] = {{"Value", F::Bytes, 0, 16, 0}};

constexpr EngineLayout NONE = {};
constexpr const CHAR8 *RECORD_SETTING = "a setting from the provisioning record";
constexpr EngineMessageKind K = EngineMessageKind::Kernel;
constexpr EngineMessageKind M = EngineMessageKind::Management;
using Stored = EngineStoredSettings;

// Kind, code, name, request and reply sizes (header included), handler, request and reply
// layouts, what the message is for.
constexpr EngineMessage MESSAGES[] = {
    {K, ENGINE_KERNEL_GET_HOST_REQUESTS, "GetHostRequests", 4, 8, HandleGetHostRequests, NONE, Layout(WORD_AT_4),
     "the requests the engine has queued for the host"},
    {K, ENGINE_KERNEL_REPORT_HOST_STATUS, "ReportHostStatus", 8, 4, HandleReportHostStatus, Layout(VALUE_HEX_AT_4),
     NONE, "tells the engine its requests were dealt with"},
    {K, ENGINE_KERNEL_CLEAR_HOST_REQUESTS, "ClearHostRequests", 8, 4, HandleClearHostRequests, Layout(WORD_AT_4), NONE,
     "hands the served requests back to the engine"},
    {K, ENGINE_KERNEL_CHANGE_CREDENTIAL, "ChangeCredential", 76, 8, HandleChangeCredential,
     Layout(CHANGE_CREDENTIAL_REQUEST), NONE, "replaces the engine's credential"},
    {K, ENGINE_KERNEL_VERIFY_CREDENTIAL, "VerifyCredential", 44, 12, HandleVerifyCredential,
     Layout(VERIFY_CREDENTIAL_REQUEST), Layout(VERIFY_CREDENTIAL_REPLY),
     "checks the record's credential with the engine"},
    {K, ENGINE_KERNEL_GET_ENGINE_SETTING, "GetEngineSetting", 8, 13, HandleGetEngineSetting, Layout(SETTING_ID),
     Layout(SETTING_VALUE), "reads an engine setting"},
    {K, ENGINE_KERNEL_SET_ENGINE_SETTING, "SetEngineSetting", 13, 8, HandleSetEngineSetting,
     Layout(SET_SETTING_REQUEST), NONE, "writes an engine setting"},
    {K, ENGINE_KERNEL_GET_CONFIRMATION_REQUEST, "GetConfirmationRequest", 4, 70, HandleGetConfirmationRequest, NONE,
     Layout(CONFIRMATION_REQUEST), "what the engine asks the user to confirm"},
    {K, ENGINE_KERNEL_SEND_CONFIRMATION, "SendConfirmation", 5, 4, HandleSendConfirmation, Layout(CONFIRMATION_VALUE),
     NONE, "the user's confirmation"},
    {K, ENGINE_KERNEL_START_UNCONFIGURATION, "StartUnconfiguration", 4, 4, HandleStartUnconfiguration, NONE, NONE,
     "starts unconfiguring the engine"},
    {K, ENGINE_KERNEL_GET_UNCONFIGURATION_STATE, "GetUnconfigurationState", 4, 4, HandleGetUnconfigurationState, NONE,
     Layout(UNCONFIGURATION_STATE), "progress of the unconfiguration (1 running, 2 and 3 done)"},

    {M, ENGINE_CMD_GET_WIRED_IPV4_SETTINGS, "GetWiredIpv4Settings", 12, 234, HandleGetWiredIpv4Settings, NONE,
     Layout(WIRED_IPV4_REPLY), "the wired interface's IPv4 settings"},
    // 228 bytes, then the 16-bit value at block offset 24 (request offset 36) more.
    {M,
     ENGINE_CMD_SET_WIRED_IPV4_SETTINGS,
     "SetWiredIpv4Settings",
     0,
     16,
     HandleSetWiredIpv4Settings,
     Layout(WIRED_IPV4_SETTINGS),
     NONE,
     "the wired interface's IPv4 settings",
     {228, 36, 0, 0xFFFF}},
    {M, ENGINE_CMD_GET_PROVISIONING_STATE, "GetProvisioningState", 12, 20, HandleGetProvisioningState, NONE,
     Layout(STATE), "0 not provisioned, 1 in provisioning mode, 2 provisioned"},
    {M, ENGINE_CMD_SET_FLAG_PAIR, "SetFlagPair", 20, 16,
     HandleStorePair<&Stored::FlagPairSet, &Stored::FlagBit0, &Stored::FlagBit1>, Layout(FLAG_PAIR), NONE,
     RECORD_SETTING},
    {M, ENGINE_CMD_ENUMERATE_HASH_ENTRIES, "EnumerateHashEntries", 12, 152, HandleEnumerateHashEntries, NONE,
     Layout(HASH_LIST), "lists the engine's certificate hashes"},
    {M, ENGINE_CMD_GET_HASH_ENTRY, "GetHashEntry", 16, 124, HandleGetHashEntry, Layout(HANDLE), Layout(HASH_ENTRY),
     "reads one certificate hash (Default=1: built in)"},
    // 1 to 224 text bytes behind their 16-bit length.
    {M,
     ENGINE_CMD_SET_TEXT_SETTING,
     "SetTextSetting",
     0,
     16,
     HandleSetTextSetting,
     Layout(TEXT_SETTING),
     NONE,
     RECORD_SETTING,
     {14, 12, 1, 224}},
    {M, ENGINE_CMD_SET_WORD_SETTING, "SetWordSetting", 16, 16, HandleStoreWord<&Stored::WordSet, &Stored::Word>,
     Layout(VALUE_HEX), NONE, RECORD_SETTING},
    {M, ENGINE_CMD_SET_HASH_ENTRY_STATE, "SetHashEntryState", 20, 16, HandleSetHashEntryState, Layout(HASH_STATE), NONE,
     "enables or disables a certificate hash"},
    {M, ENGINE_CMD_ADD_HASH_ENTRY, "AddHashEntry", 275, 20, HandleAddHashEntry, Layout(ADD_HASH), Layout(HANDLE),
     "adds a certificate hash"},
    {M, ENGINE_CMD_DELETE_HASH_ENTRY, "DeleteHashEntry", 16, 16, HandleDeleteHashEntry, Layout(HANDLE), NONE,
     "deletes a certificate hash"},
    {M, ENGINE_CMD_SET_GUARDED_SWITCH, "SetGuardedSwitch", 16, 16,
     HandleStoreWord<&Stored::GuardedSwitchSet, &Stored::GuardedSwitch>, Layout(VALUE_DEC), NONE, "the guarded switch"},
    {M, ENGINE_CMD_OPEN_REMOTE_CONNECTION, "OpenRemoteConnection", 12, 16, HandleOpenRemoteConnection, NONE, NONE,
     "asks the engine to connect to its presence server (2: no network yet)"},
    {M, ENGINE_CMD_CLOSE_REMOTE_CONNECTION, "CloseRemoteConnection", 12, 16, HandleCloseRemoteConnection, NONE, NONE,
     "closes the presence-server connection"},
    {M, ENGINE_CMD_GET_REMOTE_CONNECTION_STATUS, "GetRemoteConnectionStatus", 12, 286, HandleGetRemoteConnectionStatus,
     NONE, Layout(CONNECTION_STATUS), "the connection's state (1 connecting, 2 connected) and server"},
    {M, ENGINE_CMD_GET_IPV4_INTERFACE_SETTINGS, "GetIpv4InterfaceSettings", 16, 36, HandleGetIpv4InterfaceSettings,
     Layout(INTERFACE), Layout(IPV4_INTERFACE), "an interface's IPv4 address and DHCP flag (0 wired, 1 wireless)"},
    {M, ENGINE_CMD_SET_BYTE_SETTING, "SetByteSetting", 16, 16, HandleStoreWord<&Stored::ByteSet, &Stored::Byte>,
     Layout(VALUE_HEX), NONE, RECORD_SETTING},
    {M, ENGINE_CMD_SET_SERVER_ADDRESS, "SetServerAddress", 318, 16, HandleSetServerAddress, Layout(SERVER_ADDRESS),
     NONE, "the management server's address, port and name"},
    {M, ENGINE_CMD_GET_IPV6_INTERFACE_SETTINGS, "GetIpv6InterfaceSettings", 16, 698, HandleGetIpv6InterfaceSettings,
     Layout(INTERFACE), Layout(IPV6_INTERFACE), "an interface's IPv6 addresses (0 wired, 1 wireless)"},
    {M, ENGINE_CMD_SET_IPV6_SETTINGS, "SetIpv6Settings", 225, 16, HandleSetIpv6Settings, Layout(IPV6_SETTINGS), NONE,
     "the IPv6 settings"},
    {M, ENGINE_CMD_GET_FQDN_SETTINGS, "GetFqdnSettings", 12, 294, HandleGetFqdnSettings, NONE, Layout(FQDN_REPLY),
     "the engine's host and domain name"},
    {M, ENGINE_CMD_SET_FQDN_SETTINGS, "SetFqdnSettings", 290, 16, HandleSetFqdnSettings, Layout(FQDN_REQUEST), NONE,
     "the engine's host and domain name"},
    {M, ENGINE_CMD_GET_FLAG_BITS, "GetFlagBits", 12, 20, HandleGetFlagBits, NONE, Layout(VALUE_HEX),
     "flag bits that the platform keeps in its record store"},
    {M, ENGINE_CMD_LEAVE_PROVISIONING_MODE, "LeaveProvisioningMode", 12, 16, HandleLeaveProvisioningMode, NONE, NONE,
     "takes the engine out of provisioning mode"},
    {M, ENGINE_CMD_ENTER_PROVISIONING_MODE, "EnterProvisioningMode", 16, 16, HandleEnterProvisioningMode,
     Layout(VALUE_DEC), NONE, "puts the engine into provisioning mode"},
    {M, ENGINE_CMD_GET_MODE_CHANGE_STATUS, "GetModeChangeStatus", 12, 20, HandleGetModeChangeStatus, NONE,
     Layout(VALUE_DEC), "progress of a provisioning-mode change"},
    {M, ENGINE_CMD_CONTROL_HOST_CONFIGURATION, "ControlHostConfiguration", 16, 16, HandleControlHostConfiguration,
     Layout(ACTION), NONE, "begins (0) or ends (1) a host configuration session"},
    {M, ENGINE_CMD_SET_TRI_STATE_PAIR, "SetTriStatePair", 20, 16,
     HandleStorePair<&Stored::TriStateSet, &Stored::TriStateFirst, &Stored::TriStateSecond>, Layout(TRI_STATE_PAIR),
     NONE, RECORD_SETTING},
    {M, ENGINE_CMD_SET_ON_OFF_SETTING, "SetOnOffSetting", 16, 16, HandleStoreWord<&Stored::OnOffSet, &Stored::OnOff>,
     Layout(VALUE_DEC), NONE, RECORD_SETTING},
    {M, ENGINE_CMD_GET_SWITCH_GUARD, "GetSwitchGuard", 12, 20, HandleGetSwitchGuard, NONE, Layout(VALUE_HEX),
     "whether the guarded switch may be set"},
    {M, ENGINE_CMD_POLL_CONSENT_SCREEN, "PollConsentScreen", 20, 20, HandlePollConsentScreen, Layout(CONSENT_POLL),
     Layout(CONSENT_ID), "which consent picture the engine wants shown (1: done)"},
    {M, ENGINE_CMD_GET_CONSENT_IMAGE_INFO, "GetConsentImageInfo", 20, 24, HandleGetConsentImageInfo, Layout(IMAGE_INFO),
     Layout(IMAGE_SIZE), "the consent picture's size in bytes"},
    {M, ENGINE_CMD_GET_CONSENT_IMAGE_CHUNK, "GetConsentImageChunk", 24, 16 + 4 + CHUNK_ROOM, HandleGetConsentImageChunk,
     Layout(IMAGE_CHUNK), Layout(CHUNK_LENGTH), "a piece of the consent picture"},
    {M, ENGINE_CMD_SET_BINARY_SETTING, "SetBinarySetting", 28, 16, HandleSetBinarySetting, Layout(BINARY_SETTING), NONE,
     RECORD_SETTING},
};

constexpr UINT32 MANAGEMENT_VERSION = 0x00000101;
constexpr UINT32 MANAGEMENT_REPLY_FLAG = 0x00800000;
// The longest fixed request has 318 bytes. This room also caps SetWiredIpv4Settings: behind its
// 228 bytes at most 92 more are accepted, although its row allows a larger count.
constexpr UINT32 MANAGEMENT_REQUEST_ROOM = 320;
// The size of the longest kernel request, ChangeCredential; a longer message needs more room here
// or it is always malformed.
constexpr UINT32 KERNEL_REQUEST_ROOM = 76;
// The size of the longest kernel reply, GetConfirmationRequest. The reply is built in a local
// array of this size, so a longer row must raise it.
constexpr UINT32 KERNEL_REPLY_ROOM = 70;

// The request's length as the row says: fixed, or Base plus the count it carries.
BOOLEAN RequestLengthFits(const EngineMessage &Message, const UINT8 *Request, UINT32 Length) {
  // A size of 0 in the row marks a request of variable length.
  if (Message.RequestBytes != 0) {
    return Length == Message.RequestBytes;
  }
  const EngineVariableLength &V = Message.Variable;
  // The 16-bit count must lie inside the request before it is trusted to give the length.
  if (Length < static_cast<UINT32>(V.CountAt) + 2) {
    return FALSE;
  }
  UINT32 Count = Get16(Request + V.CountAt);
  // For SetTextSetting the base is 14, so a count of 5 needs exactly 19 bytes; a count of 0 falls
  // below the row's minimum.
  return Count >= V.MinCount && Count <= V.MaxCount && Length == V.Base + Count;
}

VOID WriteManagementHeader(UINT8 *Buffer, UINT32 Code, UINT32 EngineStatus, UINT32 PayloadBytes) {
  Put32(Buffer, MANAGEMENT_VERSION);
  Put32(Buffer + 4, Code | MANAGEMENT_REPLY_FLAG);
  // The length field covers what follows the first 12 bytes, so the status word adds 4 to the
  // payload.
  Put32(Buffer + 8, PayloadBytes + 4);
  Put32(Buffer + 12, EngineStatus);
}

}  // namespace

const EngineMessage *EngineCoreMessages(UINT32 *Count) {
  *Count = sizeof MESSAGES / sizeof MESSAGES[0];
  return MESSAGES;
}

const EngineMessage *EngineCoreFindMessage(EngineMessageKind Kind, UINT32 Code) {
  for (const EngineMessage &Message : MESSAGES) {
    // Kind is part of the key, so the two kinds may use the same code for different messages.
    if (Message.Kind == Kind && Message.Code == Code) {
      return &Message;
    }
  }
  return nullptr;
}

EFI_STATUS EngineCoreKernel(EngineCoreState *State, UINT8 *Buffer, UINT32 Length, UINT32 *ReceiveLength, UINT64 Now) {
  if (State == nullptr || Buffer == nullptr || ReceiveLength == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Too short to hold a header, so no reply can be formed and the call itself fails; the message
  // still counts as malformed.
  if (Length < 4) {
    ++State->Malformed;
    return EFI_INVALID_PARAMETER;
  }
  // The request is copied out because the reply goes into the same buffer. Bytes beyond the
  // request's length read as 0.
  UINT8 Request[KERNEL_REQUEST_ROOM] = {};
  Copy(Request, Buffer, Min(Length, KERNEL_REQUEST_ROOM));
  UINT32 Header = Get32(Request);
  // The low 15 bits are the code. The bits above them are checked separately below, so a stray one
  // makes the message malformed instead of unknown.
  const EngineMessage *Message = EngineCoreFindMessage(EngineMessageKind::Kernel, Header & 0x7FFF);
  // A request header carries neither the response bit nor a result; its length is fixed.
  BOOLEAN WellFormed = Message != nullptr && (Header & 0xFFFF8000u) == 0 && Length <= KERNEL_REQUEST_ROOM &&
                       RequestLengthFits(*Message, Request, Length);
  // A malformed request is answered with the bare 4-byte header.
  UINT32 ReplyBytes = WellFormed ? Message->ReplyBytes : 4;
  // Tested before the handler runs, so a buffer that is too small changes no engine state and the
  // host can send the request again.
  if (*ReceiveLength < ReplyBytes) {
    return EFI_BUFFER_TOO_SMALL;
  }
  UINT8 Reply[KERNEL_REPLY_ROOM] = {};
  UINT8 Result = ENGINE_KERNEL_RESULT_MALFORMED;
  if (WellFormed) {
    Result = static_cast<UINT8>(Message->Handler(State, Request, Reply, Now).Status);
  } else {
    ++State->Malformed;
  }
  // Written after the handler, which fills the reply from offset 4 on. Code 3 with result 1 gives
  // 0x01008003: the code, the response bit 0x8000 and the result in the top byte.
  Put32(Reply, (Header & 0xFFFF) | 0x8000 | (static_cast<UINT32>(Result) << 24));
  // The full reply size is sent whatever the result is; fields that the handler left alone are 0.
  Copy(Buffer, Reply, ReplyBytes);
  *ReceiveLength = ReplyBytes;
  return EFI_SUCCESS;
}

EFI_STATUS EngineCoreManagement(EngineCoreState *State, UINT8 *Buffer, UINT32 SendLength, UINT32 *ReceiveLength,
                                UINT64 Now) {
  if (State == nullptr || Buffer == nullptr || ReceiveLength == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Version, code and length make up the 12 bytes that each management request starts with.
  if (SendLength < 12) {
    ++State->Malformed;
    return EFI_INVALID_PARAMETER;
  }
  // The copy lets the handler read its request while it writes the reply straight into Buffer.
  UINT8 Request[MANAGEMENT_REQUEST_ROOM] = {};
  Copy(Request, Buffer, Min(SendLength, MANAGEMENT_REQUEST_ROOM));
  UINT32 Code = Get32(Request + 4);
  const EngineMessage *Message = EngineCoreFindMessage(EngineMessageKind::Management, Code);
  // The length field must agree with the bytes sent, so a 16-byte request carries 4 there. Version
  // and table length have to fit as well.
  BOOLEAN WellFormed = Message != nullptr && SendLength <= MANAGEMENT_REQUEST_ROOM &&
                       Get32(Request) == MANAGEMENT_VERSION && Get32(Request + 8) == SendLength - 12 &&
                       RequestLengthFits(*Message, Request, SendLength);
  UINT32 Room = WellFormed ? Message->ReplyBytes : 16;
  // As with kernel messages, this comes before the handler so that a failed call has no effect and
  // can be repeated.
  if (*ReceiveLength < Room) {
    return EFI_BUFFER_TOO_SMALL;
  }
  // Removes the request from the buffer, so no part of it shows up in reply bytes that the handler
  // does not set.
  Fill(Buffer, Room);
  // Stays in force for a malformed request: the transfer succeeds and the refusal is told in the
  // reply's status word.
  EngineAnswer Reply = {ENGINE_CORE_STATUS_REFUSED, 0};
  if (WellFormed) {
    Reply = Message->Handler(State, Request + 12, Buffer + 16, Now);
    if (Reply.PayloadBytes == ENGINE_WHOLE_REPLY) {
      // A 20-byte row such as GetProvisioningState yields 4 payload bytes.
      Reply.PayloadBytes = Room - 16;
    }
  } else {
    ++State->Malformed;
  }
  // A status other than 0 carries no payload, whatever the handler returned.
  UINT32 PayloadBytes = Reply.Status == 0 ? Reply.PayloadBytes : 0;
  if (PayloadBytes == 0) {
    // Wipes anything a handler wrote before it refused.
    Fill(Buffer + 16, Room - 16);
  }
  WriteManagementHeader(Buffer, Code, Reply.Status, PayloadBytes);
  *ReceiveLength = 16 + PayloadBytes;
  return EFI_SUCCESS;
}

EFI_STATUS EngineCoreGetStatus(EngineCoreState *State, UINT32 *Status) {
  if (State == nullptr || Status == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ++State->StatusReads;
  // A failing call is counted but takes nothing from the scripted statuses and leaves *Status
  // unwritten.
  if (EFI_ERROR(State->StatusCallStatus)) {
    return State->StatusCallStatus;
  }
  *Status = State->Statuses.Take(0);
  return EFI_SUCCESS;
}

EFI_STATUS EngineCoreGetMode(EngineCoreState *State, UINT32 *Mode) {
  if (State == nullptr || Mode == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ++State->ModeReads;
  // The read is counted first, so failed calls show in ModeReads too, and *Mode keeps its value.
  if (EFI_ERROR(State->ModeCallStatus)) {
    return State->ModeCallStatus;
  }
  *Mode = State->Mode;
  return EFI_SUCCESS;
}

BOOLEAN EngineCoreKernelTarget(UINT32 Device, UINT8 HostAddress, UINT8 EngineClientAddress) {
  return Device == 0 && HostAddress == 0 && EngineClientAddress == 7;
}

BOOLEAN EngineCoreManagementTarget(UINT32 Device, const EFI_GUID *ClientGuid) {
  constexpr EFI_GUID ManagementClient = {0x12F80028, 0xB4B7, 0x4B2D, {0xAC, 0xA8, 0x46, 0xE0, 0xFF, 0x65, 0x81, 0x4C}};
  // The null test must come before the comparison, which dereferences the pointer.
  return Device == 0 && ClientGuid != nullptr && *ClientGuid == ManagementClient;
}

UINT32 EngineCoreKernelReplySize(UINT32 Code) {
  const EngineMessage *Message = EngineCoreFindMessage(EngineMessageKind::Kernel, Code);
  // Includes the 4-byte header; 0 tells that the code is unknown.
  return Message != nullptr ? Message->ReplyBytes : 0;
}

UINT32 EngineCoreManagementReplySize(UINT32 Code) {
  const EngineMessage *Message = EngineCoreFindMessage(EngineMessageKind::Management, Code);
  // Includes the 16 bytes of header and status; 0 tells that the code is unknown.
  return Message != nullptr ? Message->ReplyBytes : 0;
}

UINT32 EngineCoreGetSetting(const EngineCoreState *State, UINT32 Id) {
  // The cast only lets one search serve both kinds of caller; nothing is written through the
  // result here.
  EngineSetting *Setting = FindSetting(const_cast<EngineCoreState *>(State), Id);
  // An unknown id reads as 0, just like a setting that holds 0; EngineCoreHasSetting tells them
  // apart.
  return Setting != nullptr ? Setting->Value : 0;
}

BOOLEAN EngineCoreHasSetting(const EngineCoreState *State, UINT32 Id) {
  return FindSetting(const_cast<EngineCoreState *>(State), Id) != nullptr;
}

BOOLEAN EngineCoreSetSetting(EngineCoreState *State, UINT32 Id, UINT32 Value) {
  EngineSetting *Setting = FindSetting(State, Id);
  if (Setting == nullptr) {
    // A full table refuses new ids only; settings already in it can still be changed.
    if (State->SettingCount >= ENGINE_SETTING_ROOM) {
      return FALSE;
    }
    Setting = &State->Settings[State->SettingCount++];
    Setting->Id = Id;
  }
  Setting->Value = Value;
  return TRUE;
}

UINT32 EngineCoreAddHash(EngineCoreState *State, UINT32 Default, UINT8 Algorithm, const UINT8 *Digest,
                         UINT32 DigestLength, const UINT8 *Name, UINT16 NameLength) {
  // Checked before a slot is taken, so a refused hash leaves the table as it was.
  if (NameLength > ENGINE_HASH_NAME_ROOM || DigestLength > 64) {
    return 0;
  }
  for (EngineHashEntry &Entry : State->Hashes.Entries) {
    if (!Entry.InUse) {
      // The first free slot is reused, so leftovers of its former entry are cleared before the new
      // fields go in.
      Entry = EngineHashEntry{};
      Entry.InUse = TRUE;
      // Handles only count up and are not tied to slots, so a deleted entry's handle does not come
      // to mean the new one. NextHandle must start above 0, since 0 is the failure value.
      Entry.Handle = State->Hashes.NextHandle++;
      Entry.Default = Default;
      Entry.Algorithm = Algorithm;
      // A null digest is allowed and leaves the digest zero; the same goes for the name, whose
      // length is stored regardless.
      if (Digest != nullptr) {
        Copy(Entry.Digest, Digest, DigestLength);
      }
      Entry.NameLength = NameLength;
      if (Name != nullptr) {
        Copy(Entry.Name, Name, NameLength);
      }
      return Entry.Handle;
    }
  }
  return 0;
}

EngineHashEntry *EngineCoreFindHash(EngineCoreState *State, UINT32 Handle) {
  for (EngineHashEntry &Entry : State->Hashes.Entries) {
    // The InUse test keeps an emptied slot from matching by its leftover or zero handle.
    if (Entry.InUse && Entry.Handle == Handle) {
      return &Entry;
    }
  }
  return nullptr;
}

UINT32 EngineCoreHashCount(const EngineCoreState *State) {
  UINT32 Count = 0;
  for (const EngineHashEntry &Entry : State->Hashes.Entries) {
    // Counts the real entries, regardless of the ReportedCount that the host may be shown.
    Count += Entry.InUse ? 1 : 0;
  }
  return Count;
}

UINT32 EngineCoreConnectionState(const EngineCoreState *State, UINT64 Now) {
  const EngineRemote &R = State->Remote;
  // The order matters: a closed connection reports 0 even if a state before opening is set, and
  // the times below have a meaning only once an open was accepted.
  if (R.Closed) {
    return 0;
  }
  if (!R.Accepted) {
    return R.StateBeforeOpen;
  }
  // Stays at 1 until both limits are passed. With ConnectingReads at 2 and ConnectingFor at 3000,
  // a third read at 2000 after acceptance still gives 1, and one at 3000 gives FinalState. Now
  // must not lie before AcceptedTime, or the unsigned difference wraps.
  if (R.StatusReads < R.ConnectingReads || Now - R.AcceptedTime < R.ConnectingFor) {
    return 1;
  }
  return R.FinalState;
}
