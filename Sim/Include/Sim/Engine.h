// The engine model behind EngineMessageProtocol and ManagementClientProtocol: a stateful
// engine with sensible defaults plus scripting for tests (reply overrides per message or per
// call, transport failures) and a record of every request with its bytes and decoded fields.
// Its state machine lives in Sim/Core (no STL, no host services) so that the firmware harness
// compiles the same code; this class adds scripting and recording on top.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ManageabilityBootDxe.h"
#include "Sim/Timeline.h"

namespace sim {

struct EngineRequest {
  bool Management = false;  // false: kernel message
  uint32_t Code = 0;        // kernel header (request) or management command code
  std::string Name;         // "GetHostRequests", "ControlHostConfiguration", ...
  std::string Fields;       // decoded request fields, "Action=0"
  std::vector<uint8_t> Request;
  std::vector<uint8_t> Reply;
  EFI_STATUS Status = EFI_SUCCESS;  // what the transport returned
  Micros Time = 0;
};

class Engine {
 public:
  Engine(Clock &Clock, Timeline &Timeline);
  ~Engine();
  EngineMessageProtocol *MessageProtocol();
  ManagementClientProtocol *ClientProtocol();

  const std::vector<EngineRequest> &Requests() const { return mRequests; }
  // Names of the requests sent, in order ("GetHostRequests", ...).
  std::vector<std::string> RequestNames() const;
  std::vector<const EngineRequest *> RequestsNamed(const std::string &Name) const;

  // State, scripting and overrides: see the engine model's own header for the full set.
  struct Impl;
  Impl &State();

 private:
  Clock &mClock;
  Timeline &mTimeline;
  std::vector<EngineRequest> mRequests;
  Impl *mImpl;
};

}  // namespace sim
