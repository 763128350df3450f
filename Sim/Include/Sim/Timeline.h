// Virtual time and the timeline of everything the driver did. Host only (uses the STL).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

using Micros = uint64_t;

// One clock in microseconds. Reads of the ACPI PM timer advance it, so busy waits cost no
// wall time. Actions can be scheduled to run when the clock passes a time.
class Clock {
 public:
  Micros Now() const { return mNow; }
  void Advance(Micros Delta);
  void At(Micros When, std::function<void()> Action);
  void Reset();

 private:
  struct Scheduled {
    Micros When;
    std::function<void()> Action;
  };
  Micros mNow = 0;
  std::vector<Scheduled> mScheduled;
};

enum class EventKind {
  PostCode,    // Name "PostCode", Args "0x0E07"
  StatusCode,  // Name "Progress"/"Error"/..., Args "0x03008000"
  Ui,          // Name = BootUiProtocol slot, Args = its arguments ("112"); Detail = English text
  Console,     // Name "Print", Args = the text as the driver wrote it (UTF-8 of the UCS-2)
  Kernel,      // Name = kernel message name, Args = decoded request fields, Detail = reply
  Management,  // Name = management command name, Args = decoded request, Detail = reply
  File,        // Name "Open"/"Read"/"Write"/"SetPosition"/"GetInfo"/"Close", Args = path/offset/len
  Pool,        // Name "AllocateFailed"/"Leak"/"DoubleFree"/"SecretInFreedPool"
  Reset,       // Name "ResetSystem", Args "type=3 status=0 data=..."
  Stall,       // Name "Delay", Args = microseconds waited (coalesced by the driver's MicroSecondDelay)
  Trace,       // Name "SysT", Args = decoded message text
  Protocol,    // Name "Install"/"Uninstall"/"Notify"/"CloseEvent", Args = protocol name
  Note,        // anything the simulator itself wants to say (scenario steps, boot number)
};

const char *EventKindName(EventKind Kind);

struct Event {
  Micros Time = 0;
  EventKind Kind = EventKind::Note;
  std::string Name;
  std::string Args;
  std::string Detail;
  // "Name(Args)": the form tests compare against.
  std::string Call() const { return Name + "(" + Args + ")"; }
};

class Timeline {
 public:
  explicit Timeline(const Clock &Clock) : mClock(Clock) {}
  void Add(EventKind Kind, std::string Name, std::string Args = "", std::string Detail = "");
  const std::vector<Event> &Events() const { return mEvents; }
  // The Call() strings of every event of one kind, in order.
  std::vector<std::string> Calls(EventKind Kind) const;
  std::vector<const Event *> Of(EventKind Kind) const;
  void Clear() { mEvents.clear(); }
  // Readable text, one line per event: "  12.500000 s  ui       ShowMessage(112)  Press Enter..."
  std::string Render() const;

 private:
  const Clock &mClock;
  std::vector<Event> mEvents;
};

}  // namespace sim
