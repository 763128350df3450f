#include "Sim/Timeline.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "Core/StatusNames.h"

namespace sim {

void Clock::RunScheduled(uint64_t Target) {
  while (!mScheduled.empty() && mScheduled.begin()->first <= Target) {
    auto First = mScheduled.begin();
    if (First->first > mUnits) mUnits = First->first;
    std::function<void()> Action = std::move(First->second);
    mScheduled.erase(First);
    Action();
  }
  if (Target > mUnits) mUnits = Target;
}

void Clock::At(Micros When, std::function<void()> Action) {
  mScheduled.emplace(When * UnitsPerMicro, std::move(Action));
}

void Clock::Reset() {
  mUnits = 0;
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
    case EventKind::Protocol: return "protocol";
    case EventKind::Service: return "service";
    case EventKind::Note: return "note";
  }
  return "?";
}

std::string Timeline::FormatDuration(uint64_t Units) {
  char Text[48];
  // Tenths of a microsecond, rounded down: a wait is never shown longer than it was.
  const uint64_t Tenths = Units * 10 / Clock::UnitsPerMicro;
  if (Tenths >= 100000) {
    std::snprintf(Text, sizeof Text, "%" PRIu64 " ms", Tenths / 10000);
  } else if (Tenths >= 10000) {
    const uint64_t MsTenths = Tenths / 1000;
    if (MsTenths % 10 == 0)
      std::snprintf(Text, sizeof Text, "%" PRIu64 " ms", MsTenths / 10);
    else
      std::snprintf(Text, sizeof Text, "%" PRIu64 ".%" PRIu64 " ms", MsTenths / 10, MsTenths % 10);
  } else if (Tenths >= 100 || Tenths % 10 == 0) {
    std::snprintf(Text, sizeof Text, "%" PRIu64 " us", Tenths / 10);
  } else {
    std::snprintf(Text, sizeof Text, "%" PRIu64 ".%" PRIu64 " us", Tenths / 10, Tenths % 10);
  }
  return Text;
}

void Timeline::StartDelay(uint64_t UnitsBefore) {
  mDelayPending = true;
  // A read that an event interrupted (a scheduled action) resumes the wait at the event.
  mDelayStart = std::max(UnitsBefore, mLastAdd);
}

void Timeline::Add(EventKind Kind, std::string Name, std::string Args, std::string Detail) {
  const Micros Now = mClock.Now();
  if (!mEvents.empty()) {
    Event &Last = mEvents.back();
    if (Last.Kind == Kind && Kind != EventKind::Stall && Last.Boot == mBoot && Last.Name == Name &&
        Last.Args == Args && Last.Detail == Detail) {
      // A poll that found the same as before: the wait between is part of the run.
      Last.Repeat++;
      Last.Span = Now - Last.Time;
      mDelayPending = false;
      mLastAdd = mClock.Units();
      return;
    }
  }
  // The wait lasted until this event.
  if (mDelayPending) mDelayEnd = std::max(mDelayEnd, mClock.Units());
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

Event Timeline::PendingDelay() const {
  Event E;
  E.Time = mDelayStart / Clock::UnitsPerMicro;
  E.Kind = EventKind::Stall;
  E.Name = "Delay";
  E.Args = FormatDuration(mDelayEnd - mDelayStart);
  E.Span = (mDelayEnd - mDelayStart) / Clock::UnitsPerMicro;
  E.Boot = mBoot;
  return E;
}

// Commits a pending delay as its own event. Const because readers see it too: they get a
// snapshot instead (see Events()), so only Add commits.
void Timeline::Flush() const {
  if (!mDelayPending) return;
  auto *Self = const_cast<Timeline *>(this);
  Self->mEvents.push_back(PendingDelay());
  Self->mDelayPending = false;
}

const std::vector<Event> &Timeline::Events() const {
  if (!mDelayPending) return mEvents;
  mSnapshot = mEvents;
  mSnapshot.push_back(PendingDelay());
  return mSnapshot;
}

std::vector<std::string> Timeline::Calls(EventKind Kind) const {
  std::vector<std::string> Out;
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
  return Out;
}

uint64_t Timeline::Count(EventKind Kind, const std::string &Call) const {
  uint64_t N = 0;
  for (const Event &E : Events())
    if (E.Kind == Kind && E.Call() == Call) N += E.Repeat;
  return N;
}

void Timeline::Clear() {
  mLastAdd = mClock.Units();
  mEvents.clear();
  mSnapshot.clear();
  mDelayPending = false;
}

std::string Timeline::Render() const {
  std::string Out;
  char Head[64];
  for (const Event &E : Events()) {
    std::snprintf(Head, sizeof Head, "%7" PRIu64 ".%06" PRIu64 " s  %-9s ", E.Time / 1000000, E.Time % 1000000,
                  EventKindName(E.Kind));
    Out += Head;
    Out += E.Call();
    if (!E.Detail.empty()) Out += "  " + E.Detail;
    if (E.Repeat > 1)
      Out += "  [x" + std::to_string(E.Repeat) + " over " + FormatDuration(E.Span * Clock::UnitsPerMicro) + "]";
    Out += '\n';
  }
  return Out;
}

void AppendUtf8(std::string &Out, char16_t C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

std::string StatusName(uint64_t Status) {
  if (const char *Name = EfiStatusName(Status)) return Name;
  char Text[32];
  std::snprintf(Text, sizeof Text, "0x%016" PRIX64, Status);
  return Text;
}

}  // namespace sim
