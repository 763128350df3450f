// SPDX-License-Identifier: BSD-2-Clause-Patent
// The engine model's state machine (freestanding; see EngineCore.h).
#include "Core/EngineCore.h"

namespace {

// The accessors work byte by byte in little-endian order, so message fields may sit at odd
// offsets, such as the setting value at offset 9.
UINT16 Get16(const UINT8 *P) { return static_cast<UINT16>(P[0] | (P[1] << 8)); }
UINT32 Get32(const UINT8 *P) {
  // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return static_cast<UINT32>(P[0]) | (static_cast<UINT32>(P[1]) << 8) | (static_cast<UINT32>(P[2]) << 16) |
         (static_cast<UINT32>(P[3]) << 24);
}
// Stores the low 16 bits and drops the rest: 0x12345 is written as 45 23.
VOID Put16(UINT8 *P, UINT32 V) {
  P[0] = static_cast<UINT8>(V);
  P[1] = static_cast<UINT8>(V >> 8);
}
VOID Put32(UINT8 *P, UINT32 V) {
  for (UINT32 I = 0; I < 4; ++I) {
    P[I] = static_cast<UINT8>(V >> (8 * I));
  }
}
// Copies upwards from the first byte, so the destination must not begin inside the source range. A
// Length of 0 does nothing.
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
BOOLEAN Same(const UINT8 *A, const UINT8 *B, UINT32 Length) {
  for (UINT32 I = 0; I < Length; ++I) {
    if (A[I] != B[I]) {
      return FALSE;
    }
  }
  return TRUE;
}
// Returns Room when no NUL is found, so a text that fills its field completely is still measured
// without reading past it.
UINT32 TextLength(const CHAR8 *Text, UINT32 Room) {
  UINT32 Length = 0;
  while (Length < Room && Text[Length] != 0) {
    ++Length;
  }
  return Length;
}
UINT32 Min(UINT32 A, UINT32 B) { return A < B ? A : B; }

// ---- Kernel messages -------------------------------------------------------------------------
struct KernelShape {
  UINT32 Code;
  UINT32 RequestBytes;
  UINT32 ReplyBytes;
};
// Each row gives the code, the exact request length and the reply length. Both lengths include the
// 4-byte header.
constexpr KernelShape KERNEL_SHAPES[] = {
    {ENGINE_KERNEL_GET_HOST_REQUESTS, 4, 8},         {ENGINE_KERNEL_REPORT_HOST_STATUS, 8, 4},
    {ENGINE_KERNEL_CLEAR_HOST_REQUESTS, 8, 4},       {ENGINE_KERNEL_CHANGE_CREDENTIAL, 76, 8},
    {ENGINE_KERNEL_VERIFY_CREDENTIAL, 44, 12},       {ENGINE_KERNEL_GET_ENGINE_SETTING, 8, 13},
    {ENGINE_KERNEL_SET_ENGINE_SETTING, 13, 8},       {ENGINE_KERNEL_GET_CONFIRMATION_REQUEST, 4, 70},
    {ENGINE_KERNEL_SEND_CONFIRMATION, 5, 4},         {ENGINE_KERNEL_START_UNCONFIGURATION, 4, 4},
    {ENGINE_KERNEL_GET_UNCONFIGURATION_STATE, 4, 4},
};
// These are the largest request and reply lengths in the table, 76 and 70. They must grow with it,
// because EngineCoreKernel sizes its local buffers by them.
constexpr UINT32 KERNEL_REQUEST_ROOM = 76;
constexpr UINT32 KERNEL_REPLY_ROOM = 70;

const KernelShape *FindKernelShape(UINT32 Code) {
  for (const KernelShape &Shape : KERNEL_SHAPES) {
    if (Shape.Code == Code) {
      return &Shape;
    }
  }
  return nullptr;
}

// Setting FEATURE_BIT in the control setting turns it on in the state setting at once, while the
// ready setting gets it later, through reads.
constexpr UINT32 SETTING_STATE = 0x20;
constexpr UINT32 SETTING_CONTROL = 0x21;
constexpr UINT32 SETTING_READY = 0x27;
constexpr UINT32 FEATURE_BIT = 1u << 2;

EngineSetting *FindSetting(EngineCoreState *State, UINT32 Id) {
  // The second bound keeps the search inside the array even if SettingCount is larger than the
  // room.
  for (UINT32 I = 0; I < State->SettingCount && I < ENGINE_SETTING_ROOM; ++I) {
    if (State->Settings[I].Id == Id) {
      return &State->Settings[I];
    }
  }
  return nullptr;
}

// A read of the ready setting also drives the switch-on: it either completes the wait or counts
// itself. With ReadyAfterReads 2 and the time already passed, two reads come back without the bit
// and the third has it.
UINT32 ReadSetting(EngineCoreState *State, UINT32 Id, UINT64 Now) {
  EngineSwitchOn &SwitchOn = State->SwitchOn;
  if (Id == SETTING_READY && SwitchOn.Started && (EngineCoreGetSetting(State, Id) & FEATURE_BIT) == 0) {
    // The read count and the elapsed time must both be reached; NeverReady overrules them.
    BOOLEAN Ready = !SwitchOn.NeverReady && SwitchOn.ReadsSinceStart >= SwitchOn.ReadyAfterReads &&
                    Now - SwitchOn.StartTime >= SwitchOn.ReadyAfterMicros;
    if (Ready) {
      EngineCoreSetSetting(State, Id, EngineCoreGetSetting(State, Id) | FEATURE_BIT);
      // Ending the wait here lets a later off and on start a new one.
      SwitchOn.Started = FALSE;
    } else {
      ++SwitchOn.ReadsSinceStart;
    }
  }
  return EngineCoreGetSetting(State, Id);
}

VOID WriteSetting(EngineCoreState *State, UINT32 Id, UINT32 Value, UINT64 Now) {
  EngineCoreSetSetting(State, Id, Value);
  if (Id != SETTING_CONTROL) {
    return;
  }
  if ((Value & FEATURE_BIT) != 0) {
    EngineCoreSetSetting(State, SETTING_STATE, EngineCoreGetSetting(State, SETTING_STATE) | FEATURE_BIT);
    // Writing the bit again during a wait does not restart the clock or the read count, and an
    // engine that is already ready starts no wait.
    if ((EngineCoreGetSetting(State, SETTING_READY) & FEATURE_BIT) == 0 && !State->SwitchOn.Started) {
      State->SwitchOn.Started = TRUE;
      State->SwitchOn.StartTime = Now;
      State->SwitchOn.ReadsSinceStart = 0;
    }
  } else {
    // Switching off has no delay: both bits drop immediately and a running wait is cancelled.
    EngineCoreSetSetting(State, SETTING_STATE, EngineCoreGetSetting(State, SETTING_STATE) & ~FEATURE_BIT);
    EngineCoreSetSetting(State, SETTING_READY, EngineCoreGetSetting(State, SETTING_READY) & ~FEATURE_BIT);
    State->SwitchOn.Started = FALSE;
  }
}

// A finished unconfiguration leaves the engine as delivered: not provisioned, no added hashes,
// nothing stored by the Set* commands, no host configuration open.
VOID ClearConfiguration(EngineCoreState *State) {
  // Default hashes survive with their current State. NextHandle is not reset, so the handles of
  // removed entries are not handed out again by this step.
  State->Provisioning.State = 0;
  for (EngineHashEntry &Entry : State->Hashes.Entries) {
    if (Entry.InUse && Entry.Default == 0) {
      Entry = EngineHashEntry{};
    }
  }
  State->Stored = EngineStoredSettings{};
  State->HostConfiguration.Begun = FALSE;
  // Keeps later polls that report a final state from clearing the configuration again.
  State->Unconfiguration.Finished = TRUE;
}

// Fills Reply (zeroed, ReplyBytes long) and returns the Result byte.
UINT8 RunKernel(EngineCoreState *State, UINT32 Code, const UINT8 *Request, UINT8 *Reply, UINT64 Now) {
  // The fixed offsets below rely on EngineCoreKernel having matched the request length against the
  // table. Bytes 0 to 3 of Reply are left alone because the caller writes the header afterwards.
  switch (Code) {
    case ENGINE_KERNEL_GET_HOST_REQUESTS: Put32(Reply + 4, State->HostRequestWord); return 0;
    case ENGINE_KERNEL_REPORT_HOST_STATUS:
      State->HostStatus = Get32(Request + 4);
      ++State->HostStatusReports;
      return 0;
    case ENGINE_KERNEL_CLEAR_HOST_REQUESTS: {
      UINT32 Word = Get32(Request + 4);
      // ClearedWord collects the bits of all clears, whether or not they were set. Clearing 5 from
      // a request word of 7 leaves 2.
      State->ClearedWord |= Word;
      State->HostRequestWord &= ~Word;
      ++State->Clears;
      return 0;
    }
    case ENGINE_KERNEL_CHANGE_CREDENTIAL: {
      UINT8 CurrentLength = Request[10];
      UINT8 NewLength = Request[43];
      // The length limits come first so that the comparison stays within 32 bytes. The new length
      // is checked here too, so a refusal leaves the old credential intact. Two empty credentials
      // match.
      if (CurrentLength > 32 || NewLength > 32 || CurrentLength != State->CredentialLength ||
          !Same(Request + 11, State->Credential, CurrentLength)) {
        return State->ChangeMismatchResult;
      }
      // Wiping first removes the tail of a longer old credential.
      Fill(State->Credential, sizeof State->Credential);
      Copy(State->Credential, Request + 44, NewLength);
      State->CredentialLength = NewLength;
      ++State->Changes;
      return 0;
    }
    case ENGINE_KERNEL_VERIFY_CREDENTIAL: {
      UINT8 Length = Request[11];
      ++State->Verifies;
      BOOLEAN Match =
          Length <= 32 && Length == State->CredentialLength && Same(Request + 12, State->Credential, Length);
      if (!Match) {
        ++State->VerifyRefusals;
      }
      // A mismatch is reported in the payload as 1, while the Result byte still says that the
      // command itself worked.
      Put32(Reply + 8, Match ? 0 : 1);
      return 0;
    }
    case ENGINE_KERNEL_GET_ENGINE_SETTING: {
      UINT32 Id = Get32(Request + 4);
      Put32(Reply + 4, Id);
      // This byte is the length of the value that follows; the set command insists on the same 4.
      Reply[8] = 4;
      Put32(Reply + 9, ReadSetting(State, Id, Now));
      return 0;
    }
    case ENGINE_KERNEL_SET_ENGINE_SETTING: {
      UINT32 Id = Get32(Request + 4);
      Put32(Reply + 4, Id);
      // The setting stays unchanged on this path, though the Id has already been placed in the
      // reply.
      if (Request[8] != 4) {
        ++State->Malformed;
        return ENGINE_KERNEL_RESULT_MALFORMED;
      }
      WriteSetting(State, Id, Get32(Request + 9), Now);
      return 0;
    }
    case ENGINE_KERNEL_GET_CONFIRMATION_REQUEST: {
      const EngineConfirmation &C = State->Confirmation;
      Reply[4] = C.ConfirmationWanted;
      for (UINT32 I = 0; I < 8; ++I) {
        // The two lists take bytes 5 to 36 and 37 to 68, eight 32-bit words each, which leaves
        // byte 69 as the last of the 70.
        Put32(Reply + 5 + 4 * I, C.ListA[I]);
        Put32(Reply + 37 + 4 * I, C.ListB[I]);
      }
      Reply[69] = C.ResetRequested;
      return 0;
    }
    case ENGINE_KERNEL_SEND_CONFIRMATION:
      // The value is recorded even when SendResult refuses it; Sent counts the accepted ones.
      State->Confirmation.LastValue = Request[4];
      if (State->Confirmation.SendResult == 0) {
        ++State->Confirmation.Sent;
      }
      return State->Confirmation.SendResult;
    case ENGINE_KERNEL_START_UNCONFIGURATION:
      // A refused start changes nothing. An accepted one resets Finished, so that the next final
      // state clears the configuration again.
      if (State->Unconfiguration.StartResult == 0) {
        State->Unconfiguration.Started = TRUE;
        State->Unconfiguration.Finished = FALSE;
      }
      return State->Unconfiguration.StartResult;
    case ENGINE_KERNEL_GET_UNCONFIGURATION_STATE: {
      // The state travels in the Result byte, not in the payload. Both 2 and 3 count as final and
      // trigger the clearing, once per accepted start.
      UINT8 UnconfigurationState = State->Unconfiguration.States.Take(2);
      if ((UnconfigurationState == 2 || UnconfigurationState == 3) && !State->Unconfiguration.Finished) {
        ClearConfiguration(State);
      }
      return UnconfigurationState;
    }
    default: return ENGINE_KERNEL_RESULT_MALFORMED;
  }
}

// ---- Management commands ---------------------------------------------------------------------
struct CommandShape {
  UINT32 Code;
  UINT32 SendLength;  // 0: depends on the request (checked by the command)
  UINT32 ReplyLength;
};
// Send lengths include the 12-byte request header and reply lengths the 16-byte reply header with
// its status. The reply length is the room the caller must offer, even if the actual reply turns
// out shorter.
constexpr CommandShape COMMAND_SHAPES[] = {
    {ENGINE_CMD_GET_WIRED_IPV4_SETTINGS, 12, 234},
    {ENGINE_CMD_SET_WIRED_IPV4_SETTINGS, 0, 16},
    {ENGINE_CMD_GET_PROVISIONING_STATE, 12, 20},
    {ENGINE_CMD_SET_FLAG_PAIR, 20, 16},
    {ENGINE_CMD_ENUMERATE_HASH_ENTRIES, 12, 152},
    {ENGINE_CMD_GET_HASH_ENTRY, 16, 124},
    {ENGINE_CMD_SET_TEXT_SETTING, 0, 16},
    {ENGINE_CMD_SET_WORD_SETTING, 16, 16},
    {ENGINE_CMD_SET_HASH_ENTRY_STATE, 20, 16},
    {ENGINE_CMD_ADD_HASH_ENTRY, 275, 20},
    {ENGINE_CMD_DELETE_HASH_ENTRY, 16, 16},
    {ENGINE_CMD_SET_GUARDED_SWITCH, 16, 16},
    {ENGINE_CMD_OPEN_REMOTE_CONNECTION, 12, 16},
    {ENGINE_CMD_CLOSE_REMOTE_CONNECTION, 12, 16},
    {ENGINE_CMD_GET_REMOTE_CONNECTION_STATUS, 12, 286},
    {ENGINE_CMD_GET_IPV4_INTERFACE_SETTINGS, 16, 36},
    {ENGINE_CMD_SET_BYTE_SETTING, 16, 16},
    {ENGINE_CMD_SET_SERVER_ADDRESS, 318, 16},
    {ENGINE_CMD_GET_IPV6_INTERFACE_SETTINGS, 16, 698},
    {ENGINE_CMD_SET_IPV6_SETTINGS, 225, 16},
    {ENGINE_CMD_GET_FQDN_SETTINGS, 12, 294},
    {ENGINE_CMD_SET_FQDN_SETTINGS, 290, 16},
    {ENGINE_CMD_GET_FLAG_BITS, 12, 20},
    {ENGINE_CMD_LEAVE_PROVISIONING_MODE, 12, 16},
    {ENGINE_CMD_ENTER_PROVISIONING_MODE, 16, 16},
    {ENGINE_CMD_GET_MODE_CHANGE_STATUS, 12, 20},
    {ENGINE_CMD_CONTROL_HOST_CONFIGURATION, 16, 16},
    {ENGINE_CMD_SET_TRI_STATE_PAIR, 20, 16},
    {ENGINE_CMD_SET_ON_OFF_SETTING, 16, 16},
    {ENGINE_CMD_GET_SWITCH_GUARD, 12, 20},
    {ENGINE_CMD_POLL_CONSENT_SCREEN, 20, 20},
    {ENGINE_CMD_GET_CONSENT_IMAGE_INFO, 20, 24},
    {ENGINE_CMD_GET_CONSENT_IMAGE_CHUNK, 24, 1044},
    {ENGINE_CMD_SET_BINARY_SETTING, 28, 16},
};
constexpr UINT32 MANAGEMENT_VERSION = 0x00000101;
constexpr UINT32 MANAGEMENT_REPLY_FLAG = 0x00800000;
// Has to hold the longest fixed request, 318 bytes; it also caps the requests of variable length.
constexpr UINT32 MANAGEMENT_REQUEST_ROOM = 320;
// A full chunk reply is 16 header bytes, a 4-byte length and these 1024 bytes, which makes the
// 1044 in the table.
constexpr UINT32 CHUNK_ROOM = 1024;

const CommandShape *FindCommandShape(UINT32 Code) {
  for (const CommandShape &Shape : COMMAND_SHAPES) {
    if (Shape.Code == Code) {
      return &Shape;
    }
  }
  return nullptr;
}

// The variable send lengths: SetTextSetting carries 1..224 text bytes, SetWiredIpv4Settings
// 228 bytes plus the 16-bit value at block offset 24.
BOOLEAN SendLengthFits(const CommandShape &Shape, const UINT8 *Request, UINT32 SendLength) {
  if (Shape.SendLength != 0) {
    return SendLength == Shape.SendLength;
  }
  if (Shape.Code == ENGINE_CMD_SET_TEXT_SETTING) {
    // 14 bytes are the header and the 16-bit text length. A text of 5 bytes must then arrive as
    // exactly 19.
    if (SendLength < 14) {
      return FALSE;
    }
    UINT32 Length = Get16(Request + 12);
    return Length >= 1 && Length <= 224 && SendLength == 14 + Length;
  }
  // Offset 36 is block offset 24 behind the 12-byte header, and 38 bytes are needed to include
  // that field. A value of 10 there calls for 238 bytes.
  return SendLength >= 38 && SendLength == 228 + static_cast<UINT32>(Get16(Request + 36));
}

// What a command hands back to EngineCoreManagement. A nonzero EngineStatus reduces the reply to
// its header.
struct Answer {
  UINT32 EngineStatus;
  UINT32 PayloadBytes;  // behind EngineStatus; counted only when EngineStatus is 0
};

// Id 0 marks an unused slot, so a request for image 0 finds nothing.
EngineImage *FindImage(EngineCoreState *State, UINT32 Id) {
  for (EngineImage &Image : State->Consent.Images) {
    if (Image.Id != 0 && Image.Id == Id) {
      return &Image;
    }
  }
  return nullptr;
}

// The caller has checked the request against Shape and zeroed Out, so the cases write only the
// fields they have and leave the others 0. Commands that just store something return no payload.
Answer RunCommand(EngineCoreState *State, const CommandShape &Shape, const UINT8 *Request, UINT8 *Out, UINT64 Now) {
  const UINT8 *In = Request + 12;
  // The payload size without the header, for example 234 - 16 = 218. A reply length in the table
  // must never be below 16, or this would wrap.
  const UINT32 Full = Shape.ReplyLength - 16;
  switch (Shape.Code) {
    case ENGINE_CMD_GET_WIRED_IPV4_SETTINGS:
      Put32(Out, State->Network.WiredIpv4.Mode);
      Copy(Out + 4, State->Network.WiredIpv4.Addresses, 20);
      return {0, Full};
    case ENGINE_CMD_SET_WIRED_IPV4_SETTINGS:
      // Written to the same fields the get command reads, so a later get returns the new values.
      State->Network.WiredIpv4.Mode = Get32(In);
      Copy(State->Network.WiredIpv4.Addresses, In + 4, 20);
      State->Stored.WiredIpv4Set = TRUE;
      return {0, 0};
    case ENGINE_CMD_GET_PROVISIONING_STATE: Put32(Out, State->Provisioning.State); return {0, Full};
    case ENGINE_CMD_SET_FLAG_PAIR:
      State->Stored.FlagPairSet = TRUE;
      State->Stored.FlagBit0 = Get32(In);
      State->Stored.FlagBit1 = Get32(In + 4);
      return {0, 0};
    case ENGINE_CMD_ENUMERATE_HASH_ENTRIES: {
      UINT32 Count = 0;
      for (const EngineHashEntry &Entry : State->Hashes.Entries) {
        if (Entry.InUse) {
          // Handles of used entries are packed without gaps from offset 4. The 136-byte payload
          // has space for the count and 33 handles.
          Put32(Out + 4 + 4 * Count, Entry.Handle);
          ++Count;
        }
      }
      // The override changes the count alone; the handles listed are still those of the entries in
      // use.
      Put32(Out, State->Hashes.ReportedCount != ENGINE_NO_OVERRIDE ? State->Hashes.ReportedCount : Count);
      return {0, Full};
    }
    case ENGINE_CMD_GET_HASH_ENTRY: {
      const EngineHashEntry *Entry = EngineCoreFindHash(State, Get32(In));
      if (Entry == nullptr) {
        return {ENGINE_CORE_STATUS_REFUSED, 0};
      }
      Put32(Out, Entry->Default);
      Put32(Out + 4, Entry->State);
      Copy(Out + 8, Entry->Digest, 64);
      Out[72] = Entry->Algorithm;
      Put16(Out + 73, Entry->NameLength);
      // The copy stops at 33 bytes because the name field runs from offset 75 to the payload's end
      // at 108. The length field above is not cut.
      Copy(Out + 75, Entry->Name, Min(Entry->NameLength, 33));
      return {0, Full};
    }
    case ENGINE_CMD_SET_TEXT_SETTING:
      State->Stored.TextSet = TRUE;
      // SendLengthFits has limited this length to 1 to 224 and matched it to the bytes sent.
      State->Stored.TextLength = Get16(In);
      Fill(State->Stored.Text, sizeof State->Stored.Text);
      Copy(State->Stored.Text, In + 2, State->Stored.TextLength);
      return {0, 0};
    case ENGINE_CMD_SET_WORD_SETTING:
      State->Stored.WordSet = TRUE;
      State->Stored.Word = Get32(In);
      return {0, 0};
    case ENGINE_CMD_SET_HASH_ENTRY_STATE: {
      EngineHashEntry *Entry = EngineCoreFindHash(State, Get32(In));
      if (Entry == nullptr) {
        return {ENGINE_CORE_STATUS_REFUSED, 0};
      }
      Entry->State = Get32(In + 4);
      return {0, 0};
    }
    case ENGINE_CMD_ADD_HASH_ENTRY: {
      UINT16 NameLength = Get16(In + 69);
      if (NameLength > ENGINE_HASH_NAME_ROOM) {
        return {ENGINE_CORE_STATUS_REFUSED, 0};
      }
      // The digest lies at 4 to 67, the algorithm at 68, the name length at 69 and the name from
      // 71. Default 0 marks the entry as added, which makes it deletable and lets an
      // unconfiguration remove it.
      UINT32 Handle = EngineCoreAddHash(State, 0, In[68], In + 4, 64, In + 71, NameLength);
      // Handle 0 means that no slot was free.
      if (Handle == 0) {
        return {ENGINE_CORE_STATUS_REFUSED, 0};
      }
      Put32(Out, Handle);
      return {0, Full};
    }
    case ENGINE_CMD_DELETE_HASH_ENTRY: {
      EngineHashEntry *Entry = EngineCoreFindHash(State, Get32(In));
      // Default entries cannot be deleted; their State can still be changed.
      if (Entry == nullptr || Entry->Default != 0) {
        return {ENGINE_CORE_STATUS_REFUSED, 0};
      }
      *Entry = EngineHashEntry{};
      return {0, 0};
    }
    case ENGINE_CMD_SET_GUARDED_SWITCH:
      State->Stored.GuardedSwitchSet = TRUE;
      State->Stored.GuardedSwitch = Get32(In);
      return {0, 0};
    case ENGINE_CMD_OPEN_REMOTE_CONNECTION: {
      EngineRemote &R = State->Remote;
      // The first open ever made starts the busy period. Closing does not reset Opens, so a later
      // reopening does not start another one.
      if (R.Opens++ == 0) {
        R.FirstOpenTime = Now;
      }
      // With OpenBusyFor 500 and a first open at 1000, opens before 1500 are answered as not
      // ready. Take is not called for those, so OpenStatuses is consulted from the first open
      // after the period.
      UINT32 Status = Now - R.FirstOpenTime < R.OpenBusyFor ? ENGINE_CORE_STATUS_NOT_READY : R.OpenStatuses.Take(0);
      if (Status == 0 || Status == ENGINE_CORE_STATUS_NO_REMOTE_CONFIG) {
        // ENGINE_CORE_STATUS_NO_REMOTE_CONFIG counts as accepted like 0. Repeated opens keep the
        // first AcceptedTime, so they do not prolong the connecting phase.
        if (!R.Accepted) {
          R.Accepted = TRUE;
          R.AcceptedTime = Now;
        }
        R.Closed = FALSE;
      }
      return {Status, 0};
    }
    case ENGINE_CMD_CLOSE_REMOTE_CONNECTION:
      ++State->Remote.Closes;
      State->Remote.Closed = TRUE;
      // Lets the next successful open take a fresh AcceptedTime.
      State->Remote.Accepted = FALSE;
      return {0, 0};
    case ENGINE_CMD_GET_REMOTE_CONNECTION_STATUS: {
      EngineRemote &R = State->Remote;
      // Time stands at 0 until an open is accepted, so a name change with a nonzero AfterMicros
      // waits for the connection.
      UINT64 Elapsed = R.Accepted ? Now - R.AcceptedTime : 0;
      for (EngineNameChange &Change : R.NameChanges) {
        // Both thresholds must be reached, and each change applies once. If several are due in the
        // same read, the last in array order sets the name.
        if (Change.InUse && R.StatusReads >= Change.AfterStatusReads && Elapsed >= Change.AfterMicros) {
          Copy(R.ServerName, Change.Name, sizeof R.ServerName);
          Change.InUse = FALSE;
        }
      }
      Put32(Out, R.RemoteAccessState);
      Put32(Out + 4, EngineCoreConnectionState(State, Now));
      UINT32 NameLength = TextLength(R.ServerName, sizeof R.ServerName);
      Put16(Out + 12, R.ReportedNameLength != ENGINE_NO_OVERRIDE ? R.ReportedNameLength : NameLength);
      Copy(Out + 14, R.ServerName, sizeof R.ServerName);
      // Counted last, so the name changes and the connection state above see the number of earlier
      // reads: AfterStatusReads 1 takes effect on the second read.
      ++R.StatusReads;
      return {0, Full};
    }
    case ENGINE_CMD_GET_IPV4_INTERFACE_SETTINGS: {
      UINT32 Interface = Get32(In);
      // The range test comes first because Interface is used as an index right after it.
      if (Interface > 1 || !State->Network.Interfaces[Interface].Ipv4Present) {
        return {ENGINE_CORE_STATUS_NO_INTERFACE, 0};
      }
      Put32(Out + 4, State->Network.Interfaces[Interface].Ipv4Address);
      Put32(Out + 8, State->Network.Interfaces[Interface].DhcpFlag);
      return {0, Full};
    }
    case ENGINE_CMD_SET_BYTE_SETTING:
      State->Stored.ByteSet = TRUE;
      State->Stored.Byte = Get32(In);
      return {0, 0};
    case ENGINE_CMD_SET_SERVER_ADDRESS: {
      UINT16 NameLength = Get16(In + 48);
      // Checked before anything is stored, so a refused request leaves the previous server
      // settings whole.
      if (NameLength > sizeof State->Stored.ServerName) {
        return {ENGINE_CORE_STATUS_REFUSED, 0};
      }
      EngineStoredSettings &S = State->Stored;
      S.ServerAddressSet = TRUE;
      S.ServerPort = Get16(In);
      Copy(S.ServerAddress, In + 2, sizeof S.ServerAddress);
      S.ServerNameLength = NameLength;
      // The whole field is copied, including bytes behind the name; ServerNameLength tells how
      // much of it counts.
      Copy(S.ServerName, In + 50, sizeof S.ServerName);
      return {0, 0};
    }
    case ENGINE_CMD_GET_IPV6_INTERFACE_SETTINGS: {
      UINT32 Interface = Get32(In);
      if (Interface > 1) {
        return {ENGINE_CORE_STATUS_NO_INTERFACE, 0};
      }
      const EngineInterface &I = State->Network.Interfaces[Interface];
      // The interface's own status is passed on as the engine status, and no payload goes with it.
      if (I.Ipv6Status != 0) {
        return {I.Ipv6Status, 0};
      }
      Copy(Out, I.Ipv6Gateway, 46);
      // The full count is reported even when it exceeds the entries held; the loop below is what
      // stays within the array.
      Put32(Out + 138, I.Ipv6Count);
      for (UINT32 E = 0; E < Min(I.Ipv6Count, ENGINE_IPV6_ENTRY_ROOM); ++E) {
        // Entries are 54 bytes apart: 46 for the address, 4 for Kind and 4 left zero. The second
        // one starts at 142 + 54 = 196.
        Copy(Out + 142 + 54 * E, I.Ipv6Entries[E].Address, 46);
        Put32(Out + 142 + 54 * E + 46, I.Ipv6Entries[E].Kind);
      }
      return {0, Full};
    }
    case ENGINE_CMD_SET_IPV6_SETTINGS:
      // The settings belong to the wired interface; without it there is nothing to configure.
      if (!State->Network.Interfaces[0].Ipv4Present) {
        return {ENGINE_CORE_STATUS_NO_INTERFACE, 0};
      }
      State->Stored.Ipv6Set = TRUE;
      State->Stored.Ipv6Mode = Get32(In);
      Copy(State->Stored.Ipv6Settings, In + 4, sizeof State->Stored.Ipv6Settings);
      return {0, 0};
    case ENGINE_CMD_GET_FQDN_SETTINGS: {
      const EngineFqdn &F = State->Network.Fqdn;
      Put32(Out, F.Option1);
      Put32(Out + 4, F.Option2);
      Put32(Out + 16, F.HostLength);
      Put16(Out + 20, F.ReportedLength != ENGINE_NO_OVERRIDE ? F.ReportedLength : TextLength(F.Text, sizeof F.Text));
      Copy(Out + 22, F.Text, sizeof F.Text);
      return {0, Full};
    }
    case ENGINE_CMD_SET_FQDN_SETTINGS: {
      EngineFqdn &F = State->Network.Fqdn;
      F.Option1 = Get32(In);
      F.Option2 = Get32(In + 4);
      F.HostLength = Get32(In + 16);
      // The length sent takes the place of the measured one, so a later get reports what the
      // caller claimed unless it equals ENGINE_NO_OVERRIDE.
      F.ReportedLength = Get16(In + 20);
      Copy(F.Text, In + 22, sizeof F.Text);
      State->Stored.FqdnSet = TRUE;
      return {0, 0};
    }
    case ENGINE_CMD_GET_FLAG_BITS: Put32(Out, State->FlagBits); return {0, Full};
    case ENGINE_CMD_LEAVE_PROVISIONING_MODE:
      // Leaving works from state 1 alone, so a second leave in a row is refused and not counted.
      if (State->Provisioning.State != 1) {
        return {ENGINE_CORE_STATUS_REFUSED, 0};
      }
      State->Provisioning.State = 0;
      ++State->Provisioning.Leaves;
      return {0, 0};
    case ENGINE_CMD_ENTER_PROVISIONING_MODE:
      // State 1 gets its own status so that the caller can tell "already there" from other states
      // that forbid entering. Entering requires state 0.
      if (State->Provisioning.State == 1) {
        return {ENGINE_CORE_STATUS_IN_PROVISIONING, 0};
      }
      if (State->Provisioning.State != 0) {
        return {ENGINE_CORE_STATUS_REFUSED, 0};
      }
      State->Provisioning.State = 1;
      ++State->Provisioning.Enters;
      return {0, 0};
    case ENGINE_CMD_GET_MODE_CHANGE_STATUS:
      Put32(Out, State->Provisioning.ModeChangeStatuses.Take(0));
      return {0, Full};
    case ENGINE_CMD_CONTROL_HOST_CONFIGURATION: {
      EngineHostConfiguration &H = State->HostConfiguration;
      UINT32 Action = Get32(In);
      if (Action == 0) {
        // A nested begin is refused only if the model is set up that way; otherwise it succeeds
        // and is counted. Begun is a flag and not a depth, so one end closes any number of begins.
        if (H.Begun && H.RefuseNestedBegin) {
          return {ENGINE_CORE_STATUS_BEGUN, 0};
        }
        H.Begun = TRUE;
        ++H.Begins;
        return {0, 0};
      }
      if (Action == 1) {
        H.Begun = FALSE;
        ++H.Ends;
        return {0, 0};
      }
      return {ENGINE_CORE_STATUS_REFUSED, 0};
    }
    case ENGINE_CMD_SET_TRI_STATE_PAIR:
      State->Stored.TriStateSet = TRUE;
      State->Stored.TriStateFirst = Get32(In);
      State->Stored.TriStateSecond = Get32(In + 4);
      return {0, 0};
    case ENGINE_CMD_SET_ON_OFF_SETTING:
      State->Stored.OnOffSet = TRUE;
      State->Stored.OnOff = Get32(In);
      return {0, 0};
    case ENGINE_CMD_GET_SWITCH_GUARD: Put32(Out, State->SwitchGuard); return {0, Full};
    case ENGINE_CMD_POLL_CONSENT_SCREEN: {
      EngineConsent &C = State->Consent;
      // Recorded before the step is chosen, because the match below compares against LastKey.
      C.LastShownId = Get32(In);
      C.LastKey = Get32(In + 4);
      ++C.Polls;
      UINT32 Steps = Min(C.StepCount, ENGINE_CONSENT_STEP_ROOM);
      if (Steps == 0) {
        // Without any steps, every poll is answered with screen 1.
        C.CurrentId = 1;
      } else if (C.Next < Steps && (C.Steps[C.Next].Key == ENGINE_ANY_KEY || C.Steps[C.Next].Key == C.LastKey)) {
        // The script advances when the key fits the next step; otherwise the current screen is
        // repeated. If the next step wants key 2 and shows screen 6, polls with other keys keep
        // the old screen and key 2 brings 6. After the last step its screen stays.
        C.CurrentId = C.Steps[C.Next].Id;
        ++C.Next;
      }
      Put32(Out, C.CurrentId);
      return {0, Full};
    }
    case ENGINE_CMD_GET_CONSENT_IMAGE_INFO: {
      const EngineImage *Image = FindImage(State, Get32(In + 4));
      if (Image == nullptr) {
        return {ENGINE_CORE_STATUS_REFUSED, 0};
      }
      // The override lets the announced size differ from the data that the chunk command can
      // deliver.
      Put32(Out, Image->ReportedSize != ENGINE_NO_OVERRIDE ? Image->ReportedSize : Image->Size);
      return {0, Full};
    }
    case ENGINE_CMD_GET_CONSENT_IMAGE_CHUNK: {
      const EngineImage *Image = FindImage(State, Get32(In));
      UINT32 Offset = Get32(In + 4);
      UINT32 Count = Get32(In + 8);
      if (Image == nullptr || Count > CHUNK_ROOM) {
        return {ENGINE_CORE_STATUS_REFUSED, 0};
      }
      // The comparison keeps the subtraction from wrapping when Offset lies beyond the image. For
      // 1500 bytes and offset 1024, 476 are available.
      UINT32 Available = Offset < Image->Size ? Image->Size - Offset : 0;
      UINT32 Length = Image->ChunkLength != ENGINE_NO_OVERRIDE ? Image->ChunkLength : Min(Count, Available);
      // Length is what the reply claims and Carried what it holds: a ChunkLength of 5000 is
      // reported as 5000 but carries 1024 bytes.
      UINT32 Carried = Min(Length, CHUNK_ROOM);
      Put32(Out, Length);
      if (Image->Data != nullptr && Available != 0) {
        // Never reads past the image. Carried bytes without image data behind them stay zero.
        Copy(Out + 4, Image->Data + Offset, Min(Carried, Available));
      }
      return {0, 4 + Carried};
    }
    case ENGINE_CMD_SET_BINARY_SETTING:
      State->Stored.BinarySet = TRUE;
      Copy(State->Stored.Binary, In, 16);
      return {0, 0};
    default: return {ENGINE_CORE_STATUS_REFUSED, 0};
  }
}

VOID WriteManagementHeader(UINT8 *Buffer, UINT32 Code, UINT32 EngineStatus, UINT32 PayloadBytes) {
  Put32(Buffer, MANAGEMENT_VERSION);
  Put32(Buffer + 4, Code | MANAGEMENT_REPLY_FLAG);
  // The length field counts the 4-byte status as well, so it is 4 when there is no payload.
  Put32(Buffer + 8, PayloadBytes + 4);
  Put32(Buffer + 12, EngineStatus);
}

}  // namespace

// Runs one kernel message in place: the reply replaces the request in Buffer, which must have room
// for the *ReceiveLength bytes announced on entry.
EFI_STATUS EngineCoreKernel(EngineCoreState *State, UINT8 *Buffer, UINT32 Length, UINT32 *ReceiveLength, UINT64 Now) {
  if (State == nullptr || Buffer == nullptr || ReceiveLength == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Length < 4) {
    ++State->Malformed;
    return EFI_INVALID_PARAMETER;
  }
  // The copy is needed because the reply overwrites Buffer. Bytes beyond a short request read as
  // zero, and an overlong one is cut here and then rejected by its Length.
  UINT8 Request[KERNEL_REQUEST_ROOM] = {};
  Copy(Request, Buffer, Min(Length, KERNEL_REQUEST_ROOM));
  UINT32 Header = Get32(Request);
  UINT32 Code = Header & 0x7FFF;
  const KernelShape *Shape = FindKernelShape(Code);
  // A request header carries neither the response bit nor a result; its length is fixed.
  BOOLEAN WellFormed = Shape != nullptr && (Header & 0xFFFF8000u) == 0 && Length == Shape->RequestBytes;
  UINT32 ReplyBytes = WellFormed ? Shape->ReplyBytes : 4;
  // Checked before the command runs, so a call with too little room changes no state and can be
  // repeated with a larger buffer.
  if (*ReceiveLength < ReplyBytes) {
    return EFI_BUFFER_TOO_SMALL;
  }
  UINT8 Reply[KERNEL_REPLY_ROOM] = {};
  // A malformed message still returns EFI_SUCCESS; the failure shows in the Result byte of a bare
  // 4-byte header.
  UINT8 Result = ENGINE_KERNEL_RESULT_MALFORMED;
  if (WellFormed) {
    Result = RunKernel(State, Code, Request, Reply, Now);
  } else {
    ++State->Malformed;
  }
  // Echoes the low half of the request header, sets bit 15 as the reply mark and puts Result in
  // the top byte: header 5 with result 1 becomes 0x01008005.
  Put32(Reply, (Header & 0xFFFF) | 0x8000 | (static_cast<UINT32>(Result) << 24));
  Copy(Buffer, Reply, ReplyBytes);
  *ReceiveLength = ReplyBytes;
  return EFI_SUCCESS;
}

// The same scheme as EngineCoreKernel, with a 12-byte request header and a 16-byte reply header.
// Failures of a command are reported in the reply's EngineStatus, while the call itself succeeds.
EFI_STATUS EngineCoreManagement(EngineCoreState *State, UINT8 *Buffer, UINT32 SendLength, UINT32 *ReceiveLength,
                                UINT64 Now) {
  if (State == nullptr || Buffer == nullptr || ReceiveLength == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (SendLength < 12) {
    ++State->Malformed;
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Request[MANAGEMENT_REQUEST_ROOM] = {};
  Copy(Request, Buffer, Min(SendLength, MANAGEMENT_REQUEST_ROOM));
  UINT32 Code = Get32(Request + 4);
  const CommandShape *Shape = FindCommandShape(Code);
  // The order matters: Shape must be known before it is dereferenced, and the size cap ensures
  // that the whole request is in the local copy. The header's own length field must equal the
  // bytes behind the header.
  BOOLEAN WellFormed = Shape != nullptr && SendLength <= MANAGEMENT_REQUEST_ROOM &&
                       Get32(Request) == MANAGEMENT_VERSION && Get32(Request + 8) == SendLength - 12 &&
                       SendLengthFits(*Shape, Request, SendLength);
  UINT32 Room = WellFormed ? Shape->ReplyLength : 16;
  if (*ReceiveLength < Room) {
    return EFI_BUFFER_TOO_SMALL;
  }
  // RunCommand writes straight into Buffer, so the request bytes must be gone before it runs, or
  // they would show up in fields it leaves alone.
  Fill(Buffer, Room);
  Answer Reply = {ENGINE_CORE_STATUS_REFUSED, 0};
  if (WellFormed) {
    Reply = RunCommand(State, *Shape, Request, Buffer + 16, Now);
  } else {
    ++State->Malformed;
  }
  UINT32 PayloadBytes = Reply.EngineStatus == 0 ? Reply.PayloadBytes : 0;
  // Removes anything behind the header when there is no payload to deliver.
  if (PayloadBytes == 0) {
    Fill(Buffer + 16, Room - 16);
  }
  WriteManagementHeader(Buffer, Code, Reply.EngineStatus, PayloadBytes);
  *ReceiveLength = 16 + PayloadBytes;
  return EFI_SUCCESS;
}

EFI_STATUS EngineCoreGetStatus(EngineCoreState *State, UINT32 *Status) {
  if (State == nullptr || Status == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Counted before the configured failure, so failed calls are included. On failure neither
  // *Status nor the Statuses sequence is touched.
  ++State->StatusReads;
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
  // Counts failed calls too, as for the status; the mode itself is a fixed value and not a
  // sequence.
  ++State->ModeReads;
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
  // A null ClientGuid is answered with FALSE and not dereferenced.
  return Device == 0 && ClientGuid != nullptr && *ClientGuid == ManagementClient;
}

// The size includes the header; 0 means an unknown code.
UINT32 EngineCoreKernelReplySize(UINT32 Code) {
  const KernelShape *Shape = FindKernelShape(Code);
  return Shape != nullptr ? Shape->ReplyBytes : 0;
}

// Gives the room to offer, including the 16-byte header. The reply may be shorter, for instance
// after a refusal.
UINT32 EngineCoreManagementReplySize(UINT32 Code) {
  const CommandShape *Shape = FindCommandShape(Code);
  return Shape != nullptr ? Shape->ReplyLength : 0;
}

UINT32 EngineCoreGetSetting(const EngineCoreState *State, UINT32 Id) {
  // The cast only serves to share FindSetting, which does not modify the state.
  EngineSetting *Setting = FindSetting(const_cast<EngineCoreState *>(State), Id);
  // A missing setting reads as 0, the same as a stored 0; EngineCoreHasSetting tells them apart.
  return Setting != nullptr ? Setting->Value : 0;
}

BOOLEAN EngineCoreHasSetting(const EngineCoreState *State, UINT32 Id) {
  return FindSetting(const_cast<EngineCoreState *>(State), Id) != nullptr;
}

BOOLEAN EngineCoreSetSetting(EngineCoreState *State, UINT32 Id, UINT32 Value) {
  EngineSetting *Setting = FindSetting(State, Id);
  if (Setting == nullptr) {
    // Only a new Id can fail for lack of room; updating an existing one works even when the table
    // is full.
    if (State->SettingCount >= ENGINE_SETTING_ROOM) {
      return FALSE;
    }
    Setting = &State->Settings[State->SettingCount++];
    Setting->Id = Id;
  }
  Setting->Value = Value;
  return TRUE;
}

// Takes the first free slot and returns its handle, or 0 if an argument is too long or no slot is
// free. A null Digest or Name leaves that field at its default, though NameLength is stored either
// way.
UINT32 EngineCoreAddHash(EngineCoreState *State, UINT32 Default, UINT8 Algorithm, const UINT8 *Digest,
                         UINT32 DigestLength, const UINT8 *Name, UINT16 NameLength) {
  if (NameLength > ENGINE_HASH_NAME_ROOM || DigestLength > 64) {
    return 0;
  }
  for (EngineHashEntry &Entry : State->Hashes.Entries) {
    if (!Entry.InUse) {
      // Starts from a default entry so that nothing of a former occupant remains, such as the tail
      // of a longer name.
      Entry = EngineHashEntry{};
      Entry.InUse = TRUE;
      Entry.Handle = State->Hashes.NextHandle++;
      Entry.Default = Default;
      Entry.Algorithm = Algorithm;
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
    // InUse is tested as well because a freed slot still holds a default Handle value.
    if (Entry.InUse && Entry.Handle == Handle) {
      return &Entry;
    }
  }
  return nullptr;
}

UINT32 EngineCoreHashCount(const EngineCoreState *State) {
  UINT32 Count = 0;
  for (const EngineHashEntry &Entry : State->Hashes.Entries) {
    Count += Entry.InUse ? 1 : 0;
  }
  return Count;
}

UINT32 EngineCoreConnectionState(const EngineCoreState *State, UINT64 Now) {
  const EngineRemote &R = State->Remote;
  // Closed wins over everything else; a successful open resets it.
  if (R.Closed) {
    return 0;
  }
  if (!R.Accepted) {
    return R.StateBeforeOpen;
  }
  // Still connecting until both the read count and the time are reached. With ConnectingReads 2
  // and ConnectingFor 0, the first two status reads give 1 and the third gives FinalState,
  // provided no status was read earlier.
  if (R.StatusReads < R.ConnectingReads || Now - R.AcceptedTime < R.ConnectingFor) {
    return 1;
  }
  return R.FinalState;
}
