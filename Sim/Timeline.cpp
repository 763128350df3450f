// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Sim/Timeline.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "Core/StatusNames.h"

namespace sim {

void Clock::RunScheduled(uint64_t Target) {
  // The front is read afresh each round, so an action that schedules another one due by Target
  // gets it run in this same call.
  while (!mScheduled.empty() && mScheduled.begin()->first <= Target) {
    auto First = mScheduled.begin();
    // Time does not go back: an action whose moment has passed runs at the current time.
    if (First->first > mUnits) mUnits = First->first;
    // Taken out and erased before the call, so the action may schedule, reset the clock or advance
    // it again without running twice or leaving First dangling.
    std::function<void()> Action = std::move(First->second);
    mScheduled.erase(First);
    Action();
  }
  // An action may itself have moved the clock beyond Target.
  if (Target > mUnits) mUnits = Target;
}

void Clock::At(Micros When, std::function<void()> Action) {
  // When is a point on this clock, not a distance from now.
  mScheduled.emplace(When * UnitsPerMicro, std::move(Action));
}

void Clock::Reset() {
  mUnits = 0;
  // Pending actions are dropped without being run.
  mScheduled.clear();
}

const char *EventKindName(EventKind Kind) {
  switch (Kind) {
    case EventKind::PostCode: return "postcode";
    case EventKind::StatusCode: return "status";
    case EventKind::Ui: return "ui";
    case EventKind::Console: return "console";
    case EventKind::Kernel: return "kernel";
    case EventKind::Management: return "mgmt";
    case EventKind::File: return "file";
    case EventKind::Pool: return "pool";
    case EventKind::Reset: return "reset";
    case EventKind::Stall: return "stall";
    case EventKind::Trace: return "trace";
    case EventKind::Debug: return "debug";
    case EventKind::Protocol: return "protocol";
    case EventKind::Service: return "service";
    case EventKind::Note: return "note";
    case EventKind::Pci: return "pci";
    case EventKind::Io: return "io";
    case EventKind::Mmio: return "mmio";
    case EventKind::Hob: return "hob";
    case EventKind::Memory: return "memory";
    case EventKind::Event: return "event";
    case EventKind::Lookup: return "lookup";
    case EventKind::Scripted: return "scripted";
  }
  // Reached only by a value outside the cases above.
  return "?";
}

std::string Timeline::FormatDuration(uint64_t Units) {
  char Text[48];
  // Tenths of a microsecond, rounded down: a wait is never shown longer than it was.
  const uint64_t Tenths = Units * 10 / Clock::UnitsPerMicro;
  // From 10 ms on, whole milliseconds: 12.34 ms gives 123400 tenths and prints "12 ms".
  if (Tenths >= 100000) {
    std::snprintf(Text, sizeof Text, "%" PRIu64 " ms", Tenths / 10000);
  } else if (Tenths >= 10000) {
    // From 1 ms to below 10 ms, one decimal unless it is zero: 2.55 ms gives 25500 tenths, then
    // 25, and prints "2.5 ms".
    const uint64_t MsTenths = Tenths / 1000;
    if (MsTenths % 10 == 0)
      std::snprintf(Text, sizeof Text, "%" PRIu64 " ms", MsTenths / 10);
    else
      std::snprintf(Text, sizeof Text, "%" PRIu64 ".%" PRIu64 " ms", MsTenths / 10, MsTenths % 10);
  } else if (Tenths >= 100 || Tenths % 10 == 0) {
    // From 10 us the fraction is dropped, so 12.5 us prints "12 us", while 7.5 us keeps its
    // decimal below.
    std::snprintf(Text, sizeof Text, "%" PRIu64 " us", Tenths / 10);
  } else {
    std::snprintf(Text, sizeof Text, "%" PRIu64 ".%" PRIu64 " us", Tenths / 10, Tenths % 10);
  }
  return Text;
}

void Timeline::StartDelay(uint64_t UnitsBefore) {
  // The wait stays open until Add either commits it or folds it into a repeated event. If it began
  // at unit 100 and an event was added at 140, it counts from 140.
  mDelayPending = true;
  // A read that an event interrupted (a scheduled action) resumes the wait at the event.
  mDelayStart = std::max(UnitsBefore, mLastAdd);
}

void Timeline::Record(EventKind Kind, std::string Name, std::string Args, std::string Detail, std::string Fields,
                      std::optional<Micros> Time) {
  // The detailed log is separate from mEvents: it gets each event singly, with no folding of
  // repeats.
  if (!mDetailed) return;
  Event E;
  E.Time = Time.value_or(mClock.Now());
  E.Kind = Kind;
  E.Name = std::move(Name);
  E.Args = std::move(Args);
  E.Detail = std::move(Detail);
  E.Fields = std::move(Fields);
  E.Boot = mBoot;
  // While held, or with no sink set, events queue in mDetail in the order they came.
  if (mDetailSink && mHeld == 0)
    mDetailSink(E);
  else
    mDetail.push_back(std::move(E));
}

void Timeline::Release() {
  // Holds nest, and only the release of the last one empties the queue into the sink. A release
  // without a hold does nothing.
  if (mHeld > 0 && --mHeld == 0 && mDetailSink) {
    for (const Event &E : mDetail) mDetailSink(E);
    mDetail.clear();
  }
}

void Timeline::Add(EventKind Kind, std::string Name, std::string Args, std::string Detail, std::string Fields) {
  // Name, Args and Detail are copied because they are compared and moved below; Fields goes to the
  // detailed log alone, so it can be moved.
  if (mDetailed) Record(Kind, Name, Args, Detail, std::move(Fields));
  const Micros Now = mClock.Now();
  if (!mEvents.empty()) {
    Event &Last = mEvents.back();
    // Only the latest event can absorb a repeat, so another event in between starts a new run.
    // Fields are not compared.
    if (Last.Kind == Kind && Kind != EventKind::Stall && Last.Boot == mBoot && Last.Name == Name && Last.Args == Args &&
        Last.Detail == Detail) {
      // A poll that found the same as before: the wait between is part of the run.
      Last.Repeat++;
      // Measured from the first event of the run: the same read at 100, 150 and 200 us becomes one
      // event with Repeat 3 and Span 100.
      Last.Span = Now - Last.Time;
      // Span already covers this wait, so it must not also appear as a Delay.
      mDelayPending = false;
      mLastAdd = mClock.Units();
      return;
    }
  }
  // The wait lasted until this event.
  if (mDelayPending) mDelayEnd = std::max(mDelayEnd, mClock.Units());
  // The wait has to be stored before the event that ended it, to keep the list in time order.
  Flush();
  mLastAdd = mClock.Units();
  Event E;
  E.Time = Now;
  E.Kind = Kind;
  E.Name = std::move(Name);
  E.Args = std::move(Args);
  E.Detail = std::move(Detail);
  E.Boot = mBoot;
  mEvents.push_back(std::move(E));
}

// Builds the event without changing anything, so Flush and Events() describe a wait in the same
// way.
Event Timeline::PendingDelay() const {
  Event E;
  E.Time = mDelayStart / Clock::UnitsPerMicro;
  E.Kind = EventKind::Stall;
  E.Name = "Delay";
  // The text is made from exact clock units, while Span is cut to whole microseconds.
  E.Args = FormatDuration(mDelayEnd - mDelayStart);
  E.Span = (mDelayEnd - mDelayStart) / Clock::UnitsPerMicro;
  E.Boot = mBoot;
  return E;
}

// Commits a pending delay as its own event. Const because readers see it too: they get a
// snapshot instead (see Events()), so only Add commits.
void Timeline::Flush() const {
  if (!mDelayPending) return;
  // Writing through this cast is defined only for an object that was not created const, which
  // holds when the non-const Add calls it.
  auto *Self = const_cast<Timeline *>(this);
  Self->mEvents.push_back(PendingDelay());
  Self->mDelayPending = false;
}

const std::vector<Event> &Timeline::Events() const {
  if (!mDelayPending) return mEvents;
  // The copy is rebuilt on each call while a wait is pending, which invalidates references and
  // pointers taken from the previous snapshot.
  mSnapshot = mEvents;
  mSnapshot.push_back(PendingDelay());
  return mSnapshot;
}

std::vector<std::string> Timeline::Calls(EventKind Kind) const {
  std::vector<std::string> Out;
  // A folded run gives one entry here; AllCalls gives one for each repeat.
  for (const Event &E : Events())
    if (E.Kind == Kind) Out.push_back(E.Call());
  return Out;
}

std::vector<std::string> Timeline::AllCalls(EventKind Kind) const {
  std::vector<std::string> Out;
  for (const Event &E : Events())
    if (E.Kind == Kind) Out.insert(Out.end(), E.Repeat, E.Call());
  return Out;
}

std::vector<const Event *> Timeline::Of(EventKind Kind) const {
  std::vector<const Event *> Out;
  for (const Event &E : Events())
    if (E.Kind == Kind) Out.push_back(&E);
  // These point into the list Events() returned, so use them before the next Add, Clear or read of
  // the events.
  return Out;
}

uint64_t Timeline::Count(EventKind Kind, const std::string &Call) const {
  uint64_t N = 0;
  // Adds the repeats, so a call folded three times counts as 3.
  for (const Event &E : Events())
    if (E.Kind == Kind && E.Call() == Call) N += E.Repeat;
  return N;
}

void Timeline::Clear() {
  // A wait started later cannot reach back before the clearing.
  mLastAdd = mClock.Units();
  mEvents.clear();
  // Held events that have not reached the sink are lost; registered secrets stay.
  mDetail.clear();
  mSnapshot.clear();
  mDelayPending = false;
}

std::string Timeline::Render() const {
  std::string Out;
  char Head[64];
  for (const Event &E : Events()) {
    // A time of 1234567 us prints as 1.234567 s, padded on the left so that the columns line up.
    std::snprintf(Head, sizeof Head, "%7" PRIu64 ".%06" PRIu64 " s  %-9s ", E.Time / 1000000, E.Time % 1000000,
                  EventKindName(E.Kind));
    Out += Head;
    Out += E.Call();
    if (!E.Detail.empty()) Out += "  " + E.Detail;
    // Span is in microseconds but FormatDuration takes clock units, hence the conversion.
    if (E.Repeat > 1)
      Out += "  [x" + std::to_string(E.Repeat) + " over " + FormatDuration(E.Span * Clock::UnitsPerMicro) + "]";
    Out += '\n';
  }
  return Out;
}

void Timeline::AddSecret(std::vector<uint8_t> Secret) {
  // Very short secrets would match ordinary bytes by chance. An empty one would keep the search in
  // Hex from ever advancing.
  if (Secret.size() >= 4) mSecrets.push_back(std::move(Secret));
}

std::string Timeline::Hex(const uint8_t *Data, size_t Size, const std::vector<SecretSpan> &Spans) const {
  static constexpr char DIGITS[] = "0123456789abcdef";
  // Which bytes are secret: the spans given, then every registered secret found in the bytes.
  std::vector<bool> Secret;
  // The mask stays empty until a secret byte turns up, so plain data costs no extra memory.
  if (!mShowSecrets) {
    for (const SecretSpan &S : Spans) {
      if (S.Offset >= Size) continue;
      if (Secret.empty()) Secret.assign(Size, false);
      // Clipped to the data: with 8 bytes, a span at offset 6 of length 4 marks bytes 6 and 7.
      for (size_t I = S.Offset; I < std::min(Size, S.Offset + S.Length); ++I) Secret[I] = true;
    }
    for (const std::vector<uint8_t> &S : mSecrets) {
      // The search goes on after each match, so later copies of the same secret are masked too.
      for (const uint8_t *At = Data, *End = Data + Size; (At = std::search(At, End, S.begin(), S.end())) != End;
           At += S.size()) {
        if (Secret.empty()) Secret.assign(Size, false);
        for (size_t I = 0; I < S.size(); ++I) Secret[static_cast<size_t>(At - Data) + I] = true;
      }
    }
  }
  std::string Out;
  Out.reserve(Size * 2);
  for (size_t I = 0; I < Size;) {
    if (!Secret.empty() && Secret[I]) {
      // Touching or overlapping secrets merge into one run. Four secret bytes between 01 and ff
      // print as "01<4 bytes>ff".
      size_t Run = 0;
      while (I + Run < Size && Secret[I + Run]) ++Run;
      Out += "<" + std::to_string(Run) + " bytes>";
      I += Run;
      continue;
    }
    Out += DIGITS[Data[I] >> 4];
    Out += DIGITS[Data[I] & 15];
    ++I;
  }
  return Out;
}

namespace {

// The length of the UTF-8 sequence that starts at Text[At] (a byte of 0x80 or more), or 0 when
// the bytes there do not form one that the JSON texts pass.
size_t Utf8SequenceLength(std::string_view Text, size_t At) {
  const auto C = static_cast<unsigned char>(Text[At]);
  // Lead bytes C0 and C1 could only start overlong forms, and those from F5 up lie beyond
  // U+10FFFF, so both give 0.
  const size_t Length = C >= 0xF0 && C < 0xF5 ? 4 : C >= 0xE0 && C < 0xF0 ? 3 : C >= 0xC2 && C < 0xE0 ? 2 : 0;
  // A sequence cut off by the end of the text is refused, which also keeps the loop below within
  // bounds.
  if (Length == 0 || At + Length > Text.size()) return 0;
  for (size_t K = 1; K < Length; ++K)
    if ((static_cast<unsigned char>(Text[At + K]) & 0xC0) != 0x80) return 0;
  return Length;
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  // Callers test for a negative result before using the value.
  return -1;
}

void AppendJsonString(std::string &Out, std::string_view Text) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  Out += '"';
  // Most texts need no escape: copied in one piece.
  size_t Plain = 0;
  // Stops at the first byte that needs a closer look; the loop below carries on from there.
  while (Plain < Text.size()) {
    const auto C = static_cast<unsigned char>(Text[Plain]);
    if (C < 0x20 || C >= 0x7F || C == '"' || C == '\\') break;
    ++Plain;
  }
  Out.append(Text.substr(0, Plain));
  for (size_t I = Plain; I < Text.size(); ++I) {
    const auto C = static_cast<unsigned char>(Text[I]);
    if (C == '"' || C == '\\') {
      Out += '\\';
      Out += static_cast<char>(C);
    } else if (C == '\n') {
      Out += "\\n";
    } else if (C < 0x20 || C == 0x7F) {
      Out += "\\u00";
      Out += DIGITS[C >> 4];
      Out += DIGITS[C & 15];
    } else if (C < 0x80) {
      Out += static_cast<char>(C);
    } else {
      // Valid UTF-8 sequences pass; any other byte becomes U+FFFD.
      if (const size_t Length = Utf8SequenceLength(Text, I); Length != 0) {
        Out.append(Text.substr(I, Length));
        // The loop's own increment steps over the last byte.
        I += Length - 1;
      } else {
        // Replaces one byte at a time, so a cut-off sequence of two bytes gives two replacement
        // characters.
        Out += "\xEF\xBF\xBD";
      }
    }
  }
  Out += '"';
}
}  // namespace

std::string JsonString(std::string_view Text) {
  std::string Out;
  AppendJsonString(Out, Text);
  return Out;
}

void JsonFields::KeyOf(std::string_view Key) {
  // Empty text marks the first field, which takes no comma. No braces are written here, so the
  // caller has to supply them.
  if (mText.empty())
    mText.reserve(256);
  else
    mText += ',';
  mText += '"';
  // Keys go in unescaped, so they must not contain quotes, backslashes or control characters.
  mText.append(Key);
  mText.append("\":", 2);
}
JsonFields &JsonFields::Num(std::string_view Key, uint64_t Value) {
  KeyOf(Key);
  char Digits[24];
  char *End = Digits + sizeof Digits, *At = End;
  // Digits are written from the back: 507 gives 7, then 0, then 5. The loop runs at least once so
  // that 0 prints as "0"; the largest value needs 20 of the 24 places.
  do {
    *--At = static_cast<char>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  mText.append(At, static_cast<size_t>(End - At));
  return *this;
}
JsonFields &JsonFields::Signed(std::string_view Key, int64_t Value) {
  KeyOf(Key);
  mText += std::to_string(Value);
  return *this;
}
JsonFields &JsonFields::Text(std::string_view Key, std::string_view Value) {
  KeyOf(Key);
  AppendJsonString(mText, Value);
  return *this;
}
JsonFields &JsonFields::Bool(std::string_view Key, bool Value) {
  KeyOf(Key);
  mText += Value ? "true" : "false";
  return *this;
}
JsonFields &JsonFields::Null(std::string_view Key) {
  KeyOf(Key);
  mText += "null";
  return *this;
}
JsonFields &JsonFields::Json(std::string_view Key, std::string_view Value) {
  KeyOf(Key);
  // Value goes in as it stands and must already be valid JSON; plain strings belong in Text.
  mText += Value;
  return *this;
}

std::string EscapeText(std::string_view Bytes) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string Out;
  Out.reserve(Bytes.size());
  for (size_t I = 0; I < Bytes.size(); ++I) {
    const auto C = static_cast<unsigned char>(Bytes[I]);
    if (C == '\n') {
      Out += "\\n";
    } else if (C == '\r') {
      Out += "\\r";
    } else if (C == '\\') {
      // Doubling the backslash lets UnescapeText tell a backslash followed by n from a real line
      // break.
      Out += "\\\\";
    } else if (C >= 0x20 && C < 0x7F) {
      Out += static_cast<char>(C);
    } else if (const size_t Length = C >= 0x80 ? Utf8SequenceLength(Bytes, I) : 0; Length != 0) {
      Out.append(Bytes.substr(I, Length));
      I += Length - 1;
    } else {
      // Other control characters and stray high bytes: a tab becomes \x09.
      Out += "\\x";
      Out += DIGITS[C >> 4];
      Out += DIGITS[C & 15];
    }
  }
  return Out;
}

std::string UnescapeText(std::string_view Escaped) {
  std::string Out;
  Out.reserve(Escaped.size());
  for (size_t I = 0; I < Escaped.size(); ++I) {
    const std::string_view Rest = Escaped.substr(I);
    // A doubled backslash is consumed as a pair, so a letter n after it stays a letter.
    if (Rest.size() >= 2 && Rest[0] == '\\' && (Rest[1] == 'n' || Rest[1] == 'r' || Rest[1] == '\\')) {
      Out += Rest[1] == 'n' ? '\n' : Rest[1] == 'r' ? '\r' : '\\';
      I += 1;
    } else if (Rest.size() >= 4 && Rest[0] == '\\' && Rest[1] == 'x' && HexDigit(Rest[2]) >= 0 &&
               HexDigit(Rest[3]) >= 0) {
      // Either case is accepted: \x4a gives 4 * 16 + 10 = 74, the letter J.
      Out += static_cast<char>(HexDigit(Rest[2]) * 16 + HexDigit(Rest[3]));
      I += 3;
    } else {
      // No writer makes any other escape: it stands as written.
      Out += Rest[0];
    }
  }
  return Out;
}

void AppendUtf8(std::string &Out, char16_t C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    // Two bytes, six low bits in the second: U+00E9 becomes C3 A9.
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    // Three bytes, split 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

std::string StatusName(uint64_t Status) {
  if (const char *Name = EfiStatusName(Status)) return Name;
  char Text[32];
  // A status without a name prints as 16 padded hex digits, so 0x42 gives 0x0000000000000042.
  std::snprintf(Text, sizeof Text, "0x%016" PRIX64, Status);
  return Text;
}

}  // namespace sim
