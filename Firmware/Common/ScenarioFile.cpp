// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ScenarioFile.h"

namespace {

constexpr UINT32 TOKEN_ROOM = 72;   // a keyword and up to 64 values plus slack
constexpr UINT32 LINE_ROOM = 1024;  // longer lines are refused, not cut

// A view into the scenario text, not a terminated string: it is valid only while that text is, and
// readers must stop at Length.
struct Token {
  const CHAR8 *Start = nullptr;
  UINT32 Length = 0;
};

struct Line {
  Token Tokens[TOKEN_ROOM];
  UINT32 Count = 0;
};

// Counting '\r' as blank lets files with CRLF line ends parse like those with LF.
BOOLEAN IsBlank(CHAR8 C) { return C == ' ' || C == '\t' || C == '\r'; }

// Matches whole words only. "keys" against "key" fails at the terminator of Word, and "key"
// against "keys" fails in the final test because an 's' is left. Testing for the terminator first
// also keeps the loop inside Word.
BOOLEAN Equals(const Token &T, const CHAR8 *Word) {
  UINT32 Index = 0;
  for (; Index < T.Length; Index++)
    if (Word[Index] == 0 || Word[Index] != T.Start[Index]) return FALSE;
  return Word[Index] == 0;
}

// Splits one line into tokens; a '#' ends the line. FALSE when there are too many.
BOOLEAN Tokenize(const CHAR8 *Start, UINT32 Length, Line *Out) {
  Out->Count = 0;
  UINT32 Index = 0;
  while (Index < Length) {
    while (Index < Length && IsBlank(Start[Index])) Index++;
    if (Index >= Length || Start[Index] == '#') break;
    // Tested before the slot is taken, so a token beyond the last slot is refused and never
    // written.
    if (Out->Count == TOKEN_ROOM) return FALSE;
    Token &T = Out->Tokens[Out->Count++];
    T.Start = Start + Index;
    while (Index < Length && !IsBlank(Start[Index]) && Start[Index] != '#') Index++;
    // A '#' ends a token even without a blank before it: "2#x" yields the token "2", and the outer
    // loop then stops at the '#'.
    T.Length = static_cast<UINT32>(Start + Index - T.Start);
  }
  return TRUE;
}

// Reads a decimal or 0x-hex number no greater than Limit. *Value is written only on success. Limit
// must be at least 15, or Limit - Digit below could wrap; the limits passed by ParseAs meet this
// for unsigned types of 8 bits and more.
BOOLEAN ParseNumber(const Token &T, UINT64 Limit, UINT64 *Value) {
  UINT64 Result = 0;
  UINT32 Index = 0;
  UINT32 Radix = 10;
  // A bare "0x" is too short for this branch, so it is read as decimal and refused at the 'x'.
  if (T.Length > 2 && T.Start[0] == '0' && (T.Start[1] == 'x' || T.Start[1] == 'X')) {
    Radix = 16;
    Index = 2;
  }
  // Refuses an empty token, such as the key part of "2:" in a consent step.
  if (Index >= T.Length) return FALSE;
  for (; Index < T.Length; Index++) {
    const CHAR8 C = T.Start[Index];
    UINT32 Digit;
    if (C >= '0' && C <= '9')
      Digit = static_cast<UINT32>(C - '0');
    else if (Radix == 16 && C >= 'a' && C <= 'f')
      Digit = static_cast<UINT32>(C - 'a' + 10);
    else if (Radix == 16 && C >= 'A' && C <= 'F')
      Digit = static_cast<UINT32>(C - 'A' + 10);
    else
      return FALSE;
    // Checks before multiplying, so Result can't overflow. With Limit 255 and Result 25, digit 5
    // passes since 250 / 10 is 25, but digit 6 fails since 249 / 10 is 24.
    if (Result > (Limit - Digit) / Radix) return FALSE;
    Result = Result * Radix + Digit;
  }
  *Value = Result;
  return TRUE;
}

template <typename T>
BOOLEAN ParseAs(const Token &Tok, T *Value) {
  UINT64 Wide = 0;
  // The largest value of T is the limit, so a number too wide for the field is refused and not
  // truncated. The outer cast matters for narrow types: ~ promotes a UINT8 to int and gives -1,
  // which would widen to a huge limit; cast back it is 255.
  if (!ParseNumber(Tok, static_cast<T>(~static_cast<T>(0)), &Wide)) return FALSE;
  *Value = static_cast<T>(Wide);
  return TRUE;
}

BOOLEAN ParseYesNo(const Token &T, BOOLEAN *Value) {
  if (Equals(T, "yes"))
    *Value = TRUE;
  else if (Equals(T, "no"))
    *Value = FALSE;
  else
    return FALSE;
  return TRUE;
}

BOOLEAN CopyText(const Token &T, CHAR8 *Out, UINT32 Room) {
  // Length must stay below Room so that a terminator fits: a 48-byte field takes 47 characters.
  // The loop then zeroes the rest, so no tail of an earlier value remains.
  if (T.Length >= Room) return FALSE;
  for (UINT32 Index = 0; Index < Room; Index++) Out[Index] = Index < T.Length ? T.Start[Index] : 0;
  return TRUE;
}

// "Escape", "Enter" or a number.
BOOLEAN ParseKeyCode(const Token &T, UINT32 *Code) {
  if (Equals(T, "Escape"))
    *Code = 1;
  else if (Equals(T, "Enter"))
    *Code = 2;
  else
    return ParseAs(T, Code);
  return TRUE;
}

// A flag byte, or "none" for a HOB left out.
BOOLEAN ParseHob(const Token &T, BOOLEAN *Present, UINT8 *Flags) {
  if (Equals(T, "none")) {
    *Present = FALSE;
    // The flags keep their former value here, as only Present says whether the HOB exists.
    return TRUE;
  }
  *Present = TRUE;
  return ParseAs(T, Flags);
}

// A GUID in registry form, 8-4-4-4-12 hexadecimal digits.
BOOLEAN ParseGuid(const Token &T, EFI_GUID *Guid) {
  constexpr UINT32 GROUPS[] = {8, 4, 4, 4, 12};
  UINT8 Bytes[16] = {};
  UINT32 At = 0, Nibble = 0;
  for (UINT32 Group = 0; Group < 5; Group++) {
    if (Group > 0 && (At >= T.Length || T.Start[At++] != '-')) return FALSE;
    for (UINT32 Digit = 0; Digit < GROUPS[Group]; Digit++, Nibble++) {
      const CHAR8 Hex[3] = {'0', 'x', At < T.Length ? T.Start[At] : '-'};
      UINT64 Value = 0;
      if (!ParseNumber(Token{Hex, 3}, 0xF, &Value)) return FALSE;
      Bytes[Nibble / 2] = static_cast<UINT8>(Bytes[Nibble / 2] | (Value << (Nibble % 2 == 0 ? 4 : 0)));
      At++;
    }
  }
  if (At != T.Length) return FALSE;
  Guid->Data1 = (static_cast<UINT32>(Bytes[0]) << 24) | (static_cast<UINT32>(Bytes[1]) << 16) |
                (static_cast<UINT32>(Bytes[2]) << 8) | Bytes[3];
  Guid->Data2 = static_cast<UINT16>((Bytes[4] << 8) | Bytes[5]);
  Guid->Data3 = static_cast<UINT16>((Bytes[6] << 8) | Bytes[7]);
  for (UINT32 Index = 0; Index < 8; Index++) Guid->Data4[Index] = Bytes[8 + Index];
  return TRUE;
}

// "<nth> once|from": the counting rule of a fault.
BOOLEAN ParseRule(const Token &Nth, const Token &Mode, sim::FaultRule *Rule) {
  UINT64 N = 0;
  if (!ParseNumber(Nth, ~0ULL, &N) || N == 0 || (!Equals(Mode, "once") && !Equals(Mode, "from"))) return FALSE;
  *Rule = sim::FaultRule{N, Equals(Mode, "from") != FALSE};
  return TRUE;
}

// The fault lines: fault-call, fault-pool, fault-file (DriverFaults.h).
const CHAR8 *ApplyFault(const Token &K, const Token *V, UINT32 Values, DriverFaultPlan *Plan) {
  if (Equals(K, "fault-call")) {
    constexpr const CHAR8 *USAGE = "fault-call <service> any|<guid> <nth> once|from <status>, at most 16";
    if (Values != 5 || Plan->CallCount == DRIVER_FAULT_ROOM) return USAGE;
    CallFault &F = Plan->Calls[Plan->CallCount];
    F.Service = DriverFaultServiceByName(V[0].Start, V[0].Length);
    F.OfProtocol = !Equals(V[1], "any");
    if (F.Service == FAULT_SERVICE_COUNT || (F.OfProtocol && !ParseGuid(V[1], &F.Protocol)) ||
        !ParseRule(V[2], V[3], &F.Rule) || !ParseAs(V[4], &F.Status))
      return USAGE;
    Plan->CallCount++;
    return nullptr;
  }
  if (Equals(K, "fault-pool")) {
    constexpr const CHAR8 *USAGE = "fault-pool <nth> once|from <min-size> <max-size> any|<pool type>, at most 16";
    if (Values != 5 || Plan->PoolCount == DRIVER_FAULT_ROOM) return USAGE;
    PoolFault &F = Plan->Pool[Plan->PoolCount];
    F.PoolType = FAULT_ANY_POOL_TYPE;
    if (!ParseRule(V[0], V[1], &F.Rule) || !ParseAs(V[2], &F.MinSize) || !ParseAs(V[3], &F.MaxSize) ||
        (!Equals(V[4], "any") && !ParseAs(V[4], &F.PoolType)))
      return USAGE;
    Plan->PoolCount++;
    return nullptr;
  }
  constexpr const CHAR8 *USAGE = "fault-file any|<operation> <nth> once|from <status>, at most 16";
  if (Values != 4 || Plan->FileCount == DRIVER_FAULT_ROOM) return USAGE;
  FileFault &F = Plan->Files[Plan->FileCount];
  F.Op = Equals(V[0], "any") ? static_cast<UINT8>(FAULT_ANY_FILE_OPERATION)
                             : DriverFaultFileOpByName(V[0].Start, V[0].Length);
  if (F.Op == FAULT_FILE_OP_COUNT || !ParseRule(V[1], V[2], &F.Rule) || !ParseAs(V[3], &F.Status)) return USAGE;
  Plan->FileCount++;
  return nullptr;
}

// "<offset>:<hex bytes>", a patch or a request pattern of an override.
BOOLEAN ParsePattern(const Token &T, OverridePattern *Pattern) {
  UINT32 Colon = 0;
  while (Colon < T.Length && T.Start[Colon] != ':') Colon++;
  const UINT32 Digits = T.Length - Colon - (Colon < T.Length ? 1 : 0);
  if (!ParseAs(Token{T.Start, Colon}, &Pattern->Offset) || Pattern->Offset > 4096 || Digits == 0 || Digits % 2 != 0 ||
      Digits / 2 > OVERRIDE_PATTERN_BYTES)
    return FALSE;
  Pattern->Length = Digits / 2;
  for (UINT32 Index = 0; Index < Pattern->Length; Index++) {
    const CHAR8 Hex[4] = {'0', 'x', T.Start[Colon + 1 + 2 * Index], T.Start[Colon + 2 + 2 * Index]};
    if (!ParseAs(Token{Hex, 4}, &Pattern->Bytes[Index])) return FALSE;
  }
  return TRUE;
}

// One "name=value" field of an override line (or "always").
BOOLEAN ParseOverrideField(const Token &T, EngineOverrideEntry *O) {
  if (Equals(T, "always")) return O->Always = TRUE;
  UINT32 Eq = 0;
  while (Eq < T.Length && T.Start[Eq] != '=') Eq++;
  if (Eq == T.Length) return FALSE;
  const Token Name{T.Start, Eq}, Value{T.Start + Eq + 1, T.Length - Eq - 1};
  struct Field {
    const CHAR8 *Name;
    UINT32 Flag;
  };
  if (Equals(Name, "skip")) return ParseAs(Value, &O->Skip);
  if (Equals(Name, "count")) return ParseAs(Value, &O->Count) && O->Count > 0;
  if (Equals(Name, "patch") || Equals(Name, "match")) {
    const BOOLEAN Patch = Equals(Name, "patch");
    UINT32 &Count = Patch ? O->PatchCount : O->MatchCount;
    if (Count == OVERRIDE_PATTERN_ROOM) return FALSE;
    return ParsePattern(Value, &(Patch ? O->Patches : O->Matches)[Count++]);
  }
  constexpr Field FIELDS[] = {{"transport", OVERRIDE_TRANSPORT_STATUS},
                              {"engine-status", OVERRIDE_ENGINE_STATUS},
                              {"result", OVERRIDE_RESULT},
                              {"header", OVERRIDE_HEADER},
                              {"length", OVERRIDE_LENGTH},
                              {"return", OVERRIDE_RETURN_STATUS},
                              {"reply-length", OVERRIDE_REPLY_LENGTH},
                              {"value", OVERRIDE_VALUE}};
  for (const Field &F : FIELDS) {
    if (!Equals(Name, F.Name)) continue;
    O->Fields |= F.Flag;
    switch (F.Flag) {
      case OVERRIDE_TRANSPORT_STATUS: return ParseAs(Value, &O->TransportStatus);
      case OVERRIDE_ENGINE_STATUS: return ParseAs(Value, &O->EngineStatus);
      case OVERRIDE_RESULT: return ParseAs(Value, &O->Result);
      case OVERRIDE_HEADER: return ParseAs(Value, &O->Header);
      case OVERRIDE_LENGTH: return ParseAs(Value, &O->Length);
      case OVERRIDE_RETURN_STATUS: return ParseAs(Value, &O->ReturnStatus);
      case OVERRIDE_REPLY_LENGTH: return ParseAs(Value, &O->ReplyLength) && O->ReplyLength <= 4096;
      default: return ParseAs(Value, &O->Value);
    }
  }
  return FALSE;
}

// "override <code> <field>...", "override-value GetEngineStatus|GetEngineMode <field>...".
const CHAR8 *ApplyOverride(const Token &K, const Token *V, UINT32 Values, EngineOverrideSet *Set) {
  constexpr const CHAR8 *USAGE =
      "override <code>|override-value GetEngineStatus|GetEngineMode [always] [skip=n] [count=n] [transport=s] "
      "[engine-status=n] [result=n] [header=n] [length=n] [return=s] [reply-length=n] [value=n] [patch=o:hex] "
      "[match=o:hex], at most 16";
  if (Values == 0 || Set->Count == ENGINE_OVERRIDE_ROOM) return USAGE;
  EngineOverrideEntry &O = Set->Entries[Set->Count];
  O = EngineOverrideEntry{};
  if (Equals(K, "override-value")) {
    if (Equals(V[0], "GetEngineStatus"))
      O.Kind = OVERRIDE_ENGINE_STATUS_CALL;
    else if (Equals(V[0], "GetEngineMode"))
      O.Kind = OVERRIDE_ENGINE_MODE_CALL;
    else
      return USAGE;
  } else if (!ParseAs(V[0], &O.Code)) {
    return USAGE;
  }
  for (UINT32 Index = 1; Index < Values; Index++)
    if (!ParseOverrideField(V[Index], &O)) return USAGE;
  Set->Count++;
  return nullptr;
}

// "action <point>|<µs> key <code>|engine-mode <n>|host-requests <word>".
const CHAR8 *ApplyAction(const Token *V, UINT32 Values, ScenarioSettings *S) {
  constexpr const CHAR8 *USAGE =
      "action before-entry|after-entry|before-boot-actions|after-boot-actions|<us> key <code>|engine-mode "
      "<n>|host-requests <word>, at most 32";
  if (Values != 3 || S->ActionCount == SCENARIO_ACTION_ROOM) return USAGE;
  ScenarioAction &A = S->Actions[S->ActionCount];
  constexpr const CHAR8 *POINTS[] = {"before-entry", "after-entry", "before-boot-actions", "after-boot-actions"};
  A.At = ACTION_AT_TIME;
  for (UINT8 Point = 0; Point < ACTION_AT_TIME; Point++)
    if (Equals(V[0], POINTS[Point])) A.At = Point;
  if (A.At == ACTION_AT_TIME && !ParseAs(V[0], &A.AfterUs)) return USAGE;
  if (Equals(V[1], "key"))
    A.Effect = ACTION_KEY;
  else if (Equals(V[1], "engine-mode"))
    A.Effect = ACTION_ENGINE_MODE;
  else if (Equals(V[1], "host-requests"))
    A.Effect = ACTION_HOST_REQUESTS;
  else
    return USAGE;
  if (!(A.Effect == ACTION_KEY ? ParseKeyCode(V[2], &A.Value) : ParseAs(V[2], &A.Value))) return USAGE;
  S->ActionCount++;
  return nullptr;
}

const CHAR8 *ApplyLine(const Line &L, ScenarioSettings *S) {
  const Token &K = L.Tokens[0];
  const Token *V = &L.Tokens[1];
  const UINT32 Values = L.Count - 1;
  auto Want = [&](UINT32 N) { return Values == N; };

  if (Equals(K, "name")) return Want(1) && CopyText(V[0], S->Name, sizeof(S->Name)) ? nullptr : "name <text>";
  if (Equals(K, "register")) {
    if (!Want(2) || S->RegisterCount == SCENARIO_REGISTER_ROOM) return "register <reg> <value>, at most 8";
    ScenarioRegister &R = S->Registers[S->RegisterCount];
    if (!ParseAs(V[0], &R.Register) || !ParseAs(V[1], &R.Value) || R.Register > 0xFFC || (R.Register & 3) != 0)
      return "register <reg> <value>";
    S->RegisterCount++;
    return nullptr;
  }
  if (Equals(K, "trace-control")) return Want(1) && ParseAs(V[0], &S->TraceControl) ? nullptr : "trace-control <byte>";
  if (Equals(K, "policy-protocol"))
    return Want(1) && ParseYesNo(V[0], &S->PolicyProtocol) ? nullptr : "policy-protocol yes|no";
  if (Equals(K, "policy-flags")) return Want(1) && ParseAs(V[0], &S->PolicyFlags) ? nullptr : "policy-flags <byte>";
  if (Equals(K, "policy-hob"))
    return Want(1) && ParseHob(V[0], &S->PolicyHob, &S->PolicyHobFlags) ? nullptr : "policy-hob <byte>|none";
  if (Equals(K, "state-hob"))
    return Want(1) && ParseHob(V[0], &S->StateHob, &S->StateHobFlags) ? nullptr : "state-hob <byte>|none";
  if (Equals(K, "record-store")) return Want(1) && ParseYesNo(V[0], &S->RecordStore) ? nullptr : "record-store yes|no";

  if (Equals(K, "key")) {
    if (!Want(2) || S->KeyCount == SCENARIO_KEY_ROOM) return "key <after-us> Escape|Enter|fail|<code>, at most 32";
    sim::KeyStep &Step = S->Keys[S->KeyCount];
    UINT64 After = 0;
    if (!ParseAs(V[0], &After)) return "key <after-us> ...";
    Step.After = After;
    Step.Fail = Equals(V[1], "fail");
    Step.Code = 0;
    if (!Step.Fail && !ParseKeyCode(V[1], &Step.Code)) return "key <after-us> Escape|Enter|fail|<code>";
    S->KeyCount++;
    return nullptr;
  }
  if (Equals(K, "keys")) {
    if (!Want(1) || !Equals(V[0], "console")) return "keys console";
    S->KeysFromConsole = TRUE;
    return nullptr;
  }
  if (Equals(K, "keys-exhausted")) {
    if (!Want(1)) return "keys-exhausted none|fail|<code>";
    S->FailWhenExhausted = Equals(V[0], "fail");
    S->KeyWhenExhausted = 0;
    if (S->FailWhenExhausted || Equals(V[0], "none")) return nullptr;
    return ParseKeyCode(V[0], &S->KeyWhenExhausted) ? nullptr : "keys-exhausted none|fail|<code>";
  }
  if (Equals(K, "screen"))
    return Want(2) && ParseAs(V[0], &S->ScreenWidth) && ParseAs(V[1], &S->ScreenHeight) ? nullptr : "screen <w> <h>";
  if (Equals(K, "hold-after-draw"))
    return Want(1) && ParseAs(V[0], &S->HoldAfterDrawMs) && S->HoldAfterDrawMs <= 30000 ? nullptr
                                                                                        : "hold-after-draw <ms>";

  if (Equals(K, "image")) {
    if (!Want(2) || S->ImageCount == SCENARIO_IMAGE_ROOM) return "image <id> <file>, at most 4";
    ScenarioImage &I = S->Images[S->ImageCount];
    if (!ParseAs(V[0], &I.Id) || I.Id == 0 || !CopyText(V[1], I.FileName, sizeof(I.FileName)))
      return "image <id> <file>";
    S->ImageCount++;
    return nullptr;
  }

  if (Equals(K, "engine-state"))
    return Want(1) && CopyText(V[0], S->EngineStateFile, sizeof(S->EngineStateFile)) ? nullptr : "engine-state <file>";
  if (Equals(K, "engine-present"))
    return Want(1) && ParseYesNo(V[0], &S->EnginePresent) ? nullptr : "engine-present yes|no";
  if (Equals(K, "boot-ui")) {
    if (!Want(1)) return "boot-ui before-entry|after-entry|never";
    if (Equals(V[0], "before-entry"))
      S->BootUiInstall = SCENARIO_BOOT_UI_BEFORE_ENTRY;
    else if (Equals(V[0], "after-entry"))
      S->BootUiInstall = SCENARIO_BOOT_UI_AFTER_ENTRY;
    else if (Equals(V[0], "never"))
      S->BootUiInstall = SCENARIO_BOOT_UI_NEVER;
    else
      return "boot-ui before-entry|after-entry|never";
    return nullptr;
  }
  if (Equals(K, "fault-call") || Equals(K, "fault-pool") || Equals(K, "fault-file"))
    return ApplyFault(K, V, Values, &S->Faults);
  if (Equals(K, "action")) return ApplyAction(V, Values, S);
  if (Equals(K, "overrides-clear")) {
    if (!Want(0)) return "overrides-clear";
    S->Overrides.Clear = TRUE;
    S->Overrides.Count = 0;
    return nullptr;
  }
  if (Equals(K, "override") || Equals(K, "override-value")) return ApplyOverride(K, V, Values, &S->Overrides);
  if (Equals(K, "boot-action-calls"))
    return Want(1) && ParseAs(V[0], &S->BootActionCalls) && S->BootActionCalls <= 2 ? nullptr
                                                                                    : "boot-action-calls 0|1|2";
  if (Equals(K, "expect-entry"))
    return Want(1) && CopyText(V[0], S->ExpectEntry, sizeof(S->ExpectEntry)) ? nullptr : "expect-entry <status>";
  if (Equals(K, "expect-reset")) return Want(1) && ParseYesNo(V[0], &S->ExpectReset) ? nullptr : "expect-reset yes|no";
  return "unknown setting";
}

}  // namespace

BOOLEAN ParseScenario(const CHAR8 *Text, UINTN Size, ScenarioSettings *Settings, ScenarioError *Error) {
  static_assert(sizeof(Line) < 2048, "the tokens of one line live on the stack");
  Line Current;
  UINTN Position = 0;
  UINT32 Number = 0;
  while (Position < Size) {
    UINTN End = Position;
    while (End < Size && Text[End] != '\n') End++;
    Number++;
    const CHAR8 *Reason = nullptr;
    if (End - Position > LINE_ROOM)
      Reason = "line too long";
    else if (!Tokenize(Text + Position, static_cast<UINT32>(End - Position), &Current))
      Reason = "too many values";
    else if (Current.Count > 0)
      Reason = ApplyLine(Current, Settings);
    if (Reason != nullptr) {
      Error->Line = Number;
      Error->Reason = Reason;
      return FALSE;
    }
    Position = End + 1;
  }
  return TRUE;
}
