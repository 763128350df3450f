// SPDX-License-Identifier: BSD-2-Clause-Patent
// Virtual time and the timeline of everything the driver did. Host only (uses the STL).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

using Micros = uint64_t;

// One clock for the whole platform. Its unit is 1/3,579,545 µs, so that one microsecond
// (3,579,545 units) and one tick of the 3,579,545 Hz ACPI PM timer (1,000,000 units) are both
// whole numbers. Reads of the PM timer advance it, so busy waits cost no wall time. Actions can
// be scheduled to run when the clock reaches a time (engine behaviour over time uses this).
class Clock {
 public:
  static constexpr uint64_t UnitsPerMicro = 3579545;
  static constexpr uint64_t UnitsPerTick = 1000000;

  Micros Now() const { return mUnits / UnitsPerMicro; }
  uint64_t Units() const { return mUnits; }
  uint64_t PmTicks() const { return mUnits / UnitsPerTick; }

  void Advance(Micros Delta) { AdvanceUnits(Delta * UnitsPerMicro); }
  void AdvanceTicks(uint64_t Ticks) { AdvanceUnits(Ticks * UnitsPerTick); }
  // Moves time forward; every scheduled action whose time is reached on the way runs, in time
  // order (equal times in the order scheduled), with the clock set to its time.
  void AdvanceUnits(uint64_t Delta) {
    if (mScheduled.empty() || mScheduled.begin()->first > mUnits + Delta)
      mUnits += Delta;
    else
      RunScheduled(mUnits + Delta);
  }

  // Runs Action once the clock reaches When (absolute µs). A time already past runs at the
  // next advance.
  void At(Micros When, std::function<void()> Action);
  void After(Micros Delay, std::function<void()> Action) { At(Now() + Delay, std::move(Action)); }
  size_t PendingActions() const { return mScheduled.size(); }
  // Back to time 0 with nothing scheduled.
  void Reset();

 private:
  void RunScheduled(uint64_t Target);
  uint64_t mUnits = 0;
  std::multimap<uint64_t, std::function<void()>> mScheduled;  // by time in units
};

enum class EventKind {
  PostCode,    // Name "PostCode", Args "0x0E07"
  StatusCode,  // Name "Progress"/"Error"/..., Args "0x03008000"
  Ui,          // Name = BootUiProtocol slot, Args = its arguments ("112"); Detail = English text
  Console,     // Name "Print" (Args = the text, control characters escaped) or "ClearScreen"
  Kernel,      // Name = kernel message name, Args = decoded request fields, Detail = reply
  Management,  // Name = management command name, Args = decoded request, Detail = reply
  File,        // Name "Open"/"Read"/"Write"/"SetPosition"/"GetInfo"/"Close", Args = path/offset/len
  Pool,        // Name "AllocateFailed"/"DoubleFree"/"BadFree"/"Overrun"
  Reset,       // Name "ResetSystem", Args "type=3 status=0x0 size=36", Detail = decoded data
  Stall,       // Name "Delay" (a run of PM-timer reads), or "Stall" (boot service); Args "1000 ms"
  Trace,       // Name "SysT", Args = decoded message text
  Debug,       // Name "DebugPrint", Args = the error level's name, Detail = the text (no line end)
  Protocol,    // Name "Install"/"Uninstall"/"RegisterNotify"/"Notify"/"CloseEvent", Args = protocol
  Service,     // a platform service call tests look at ("RecordStore.Read", "GetLocation", ...)
  Note,        // anything the simulator itself wants to say (scenario steps, boot number)
  // Only in the detailed record (Timeline::Detail), never on the readable timeline:
  Pci,       // Name "ConfigRead": a read through the PCI Express window
  Io,        // Name "IoRead"/"IoWrite": a port access (PM-timer reads are counted by the waits)
  Mmio,      // Name "MmioRead"/"MmioWrite": the trace control byte and the trace window
  Hob,       // Name "GetFirstGuidHob": a HOB lookup, found or not
  Memory,    // Name "AllocatePool"/"FreePool": every pool call
  Event,     // Name "CreateEvent"/"SignalEvent"
  Lookup,    // Name "LocateProtocol"/"HandleProtocol"/"LocateHandleBuffer"/"LocateHandle"
  Scripted,  // Name "Action": a scenario's platform event (a protocol installed, a register set)
};

const char *EventKindName(EventKind Kind);  // "ui", "kernel", ... as Render() shows it

struct Event {
  Micros Time = 0;  // when it happened (the first occurrence of a coalesced run)
  EventKind Kind = EventKind::Note;
  std::string Name;
  std::string Args;
  std::string Detail;
  // Consecutive identical events (same kind, name, args and detail, e.g. ReadKey polls that
  // found no key, with only PM-timer waits between them) become one event with a count.
  uint64_t Repeat = 1;
  // Stall: the virtual time waited. A coalesced run: from its first to its last occurrence.
  Micros Span = 0;
  int Boot = 0;  // the platform's boot number when it happened
  // Detailed record only: further JSON members, '"key":value' joined by commas (no braces).
  std::string Fields;
  // "Name(Args)": the form tests compare against.
  std::string Call() const { return Name + "(" + Args + ")"; }
};

// Builds the Fields of an event: JSON members in the order written.
class JsonFields {
 public:
  JsonFields &Num(std::string_view Key, uint64_t Value);
  JsonFields &Signed(std::string_view Key, int64_t Value);
  JsonFields &Text(std::string_view Key, std::string_view Value);
  JsonFields &Bool(std::string_view Key, bool Value);
  JsonFields &Null(std::string_view Key);
  JsonFields &Json(std::string_view Key, std::string_view Value);  // Value is JSON already
  std::string Take() { return std::move(mText); }

 private:
  void KeyOf(std::string_view Key);
  std::string mText;
};
// A JSON string literal (quotes included) of UTF-8 text; other bytes as \u00XX.
std::string JsonString(std::string_view Text);

// A byte range that holds a secret, masked in the detailed record.
struct SecretSpan {
  size_t Offset = 0, Length = 0;
};

class Timeline {
 public:
  explicit Timeline(const Clock &Clock) : mClock(Clock) {}
  // An event of the readable timeline; when the detailed record is on, also one entry there,
  // with Fields.
  void Add(EventKind Kind, std::string Name, std::string Args = "", std::string Detail = "", std::string Fields = "");
  // An event of the detailed record only (bus accesses, pool calls, lookups): nothing when off.
  // Time: when it began, when not now (a delay is recorded once it has ended).
  void Record(EventKind Kind, std::string Name, std::string Args, std::string Detail, std::string Fields,
              std::optional<Micros> Time = std::nullopt);
  // The detailed record: every event as it happened, one entry per call (nothing folded), and
  // every platform call the driver made. Off by default (it costs time and memory).
  void SetDetailed(bool On) { mDetailed = On; }
  bool Detailed() const { return mDetailed; }
  const std::deque<Event> &Detail() const { return mDetail; }
  // A call recorded when it began gets the members of its outcome once it has ended: Hold()
  // before its Record call, AppendFields(Index) with Index = Detail().size() before that call,
  // then Release(). While held, entries are kept even when a sink is set, so that the call's
  // entry is complete when it is handed on; the last Release hands the kept ones over in order.
  void Hold() { mHeld++; }
  void Release();
  void AppendFields(size_t Index, std::string_view Fields) {
    if (Index < mDetail.size() && !Fields.empty())
      mDetail[Index].Fields += (mDetail[Index].Fields.empty() ? "" : ",") + std::string(Fields);
  }
  // Hands the detailed record over and starts it afresh.
  std::deque<Event> TakeDetail() { return std::exchange(mDetail, {}); }
  // While set, each entry of the detailed record goes to Sink as it happens instead of being
  // kept (a report that streams it holds nothing of it); an empty function keeps them again.
  void SetDetailSink(std::function<void(const Event &)> Sink) { mDetailSink = std::move(Sink); }
  // Secrets: byte strings (4 bytes or longer) that Hex() masks wherever they appear, unless
  // shown on purpose (mbsim --show-secrets).
  void AddSecret(std::vector<uint8_t> Secret);
  void SetShowSecrets(bool Show) { mShowSecrets = Show; }
  bool ShowSecrets() const { return mShowSecrets; }
  // Lower-case hex of the bytes, with each secret (the spans given and every registered one)
  // replaced by "<n bytes>" unless secrets are shown.
  std::string Hex(const uint8_t *Data, size_t Size, const std::vector<SecretSpan> &Spans = {}) const;
  // Called by the bus for each ACPI PM-timer read, with the clock's units before the read
  // advanced it. A run of reads with no other event in between becomes one Stall "Delay"
  // event whose Args is the time waited ("1000 ms", "1.5 ms", "18 us"), added when the next
  // event comes (or when the timeline is read).
  void NoteTimerRead(uint64_t UnitsBefore) {
    if (!mDelayPending) StartDelay(UnitsBefore);
    mDelayEnd = mClock.Units();
  }
  void SetBoot(int Boot) { mBoot = Boot; }
  Micros Now() const { return mClock.Now(); }

  // Every event so far, a pending delay included.
  const std::vector<Event> &Events() const;
  // The Call() strings of every event of one kind, in order (a coalesced run counts once).
  std::vector<std::string> Calls(EventKind Kind) const;
  // The same with every repeat of a coalesced run listed (polls included: mind the length).
  std::vector<std::string> AllCalls(EventKind Kind) const;
  std::vector<const Event *> Of(EventKind Kind) const;  // the events of one kind, in order
  // How many times an event with this kind and Call() happened, repeats included.
  uint64_t Count(EventKind Kind, const std::string &Call) const;
  void Clear();  // drops every event and the detailed record, and any pending delay
  // Readable text, one line per event:
  //   "     12.500000 s  ui        ShowMessage(112)  Press <Enter> to continue"
  std::string Render() const;

  // "1000 ms" (10 ms and more: whole ms, rounded down), "1.5 ms" (1 to 10 ms: tenths),
  // "18 us" (below 1 ms: whole µs, tenths below 10 µs), for a time in clock units.
  static std::string FormatDuration(uint64_t Units);

 private:
  void StartDelay(uint64_t UnitsBefore);
  void Flush() const;
  Event PendingDelay() const;  // the pending delay as an event, committed or not
  const Clock &mClock;
  int mBoot = 0;
  std::vector<Event> mEvents;
  bool mDelayPending = false;
  uint64_t mDelayStart = 0, mDelayEnd = 0;
  uint64_t mLastAdd = 0;                 // clock units at the last event
  mutable std::vector<Event> mSnapshot;  // mEvents plus the pending delay, for readers
  bool mDetailed = false, mShowSecrets = false;
  std::deque<Event> mDetail;  // long boots have many: no moves as it grows
  std::function<void(const Event &)> mDetailSink;
  unsigned mHeld = 0;
  std::vector<std::vector<uint8_t>> mSecrets;
};

// "EFI_SUCCESS", "EFI_NOT_FOUND", ..., or "0x8000000000000063" for other values.
std::string StatusName(uint64_t Status);

// The encoding of the texts in events' Args (console output, trace payloads): printable ASCII
// and UTF-8 sequences as they stand; newline, carriage return and backslash as \n, \r and \\;
// every other byte as \xHH (two upper-case hex digits). UnescapeText gives the bytes back, and
// leaves any other backslash (\t, a \x without two hex digits, one at the end) as it stands.
std::string EscapeText(std::string_view Bytes);
std::string UnescapeText(std::string_view Escaped);

// Appends the UTF-8 form of one UCS-2 character (a surrogate as it stands, in three bytes).
void AppendUtf8(std::string &Out, char16_t C);

}  // namespace sim
