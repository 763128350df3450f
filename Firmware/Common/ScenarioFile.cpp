// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ScenarioFile.h"

namespace {

constexpr UINT32 TOKEN_ROOM = 72;   // a keyword and up to 64 values plus slack
constexpr UINT32 LINE_ROOM = 1024;  // longer lines are refused, not cut

struct Token {
  const CHAR8 *Start = nullptr;
  UINT32 Length = 0;
};

struct Line {
  Token Tokens[TOKEN_ROOM];
  UINT32 Count = 0;
};

BOOLEAN IsBlank(CHAR8 C) { return C == ' ' || C == '\t' || C == '\r'; }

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
    if (Out->Count == TOKEN_ROOM) return FALSE;
    Token &T = Out->Tokens[Out->Count++];
    T.Start = Start + Index;
    while (Index < Length && !IsBlank(Start[Index]) && Start[Index] != '#') Index++;
    T.Length = static_cast<UINT32>(Start + Index - T.Start);
  }
  return TRUE;
}

BOOLEAN ParseNumber(const Token &T, UINT64 Limit, UINT64 *Value) {
  UINT64 Result = 0;
  UINT32 Index = 0;
  UINT32 Radix = 10;
  if (T.Length > 2 && T.Start[0] == '0' && (T.Start[1] == 'x' || T.Start[1] == 'X')) {
    Radix = 16;
    Index = 2;
  }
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
    if (Result > (Limit - Digit) / Radix) return FALSE;
    Result = Result * Radix + Digit;
  }
  *Value = Result;
  return TRUE;
}

template <typename T>
BOOLEAN ParseAs(const Token &Tok, T *Value) {
  UINT64 Wide = 0;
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
    return TRUE;
  }
  *Present = TRUE;
  return ParseAs(T, Flags);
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
