// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fault sweeps: a scenario runs once on a fresh platform to count its allocations (or file
// operations), then once more for every k with the k-th one failing. Each rerun is judged by
// where the failure struck (the timeline before the failed call) and must end as the driver's
// rules give for that place, without a leak or a secret left in freed pool.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Sim/Platform.h"

namespace sweep {

// Where in the timeline the failure struck: the index of the failed call's event.
struct Strike {
  size_t Index = 0;
  std::string Call;  // "AllocateFailed(512, EfiBootServicesData)", "Write(\setup.bin, off=512, len=1024)"
};

// The first event of the run whose detail marks the injected failure.
inline Strike FindStrike(const sim::Platform &P, sim::EventKind Kind, const std::string &Marker) {
  const std::vector<sim::Event> &Events = P.Timeline.Events();
  for (size_t Index = 0; Index < Events.size(); ++Index) {
    if (Events[Index].Kind == Kind && Events[Index].Detail.find(Marker) != std::string::npos) {
      return {Index, Events[Index].Call()};
    }
  }
  return {Events.size(), ""};
}

// Whether an event with this Call() happened before (Before) or anywhere (Before = npos).
inline bool Happened(const sim::Platform &P, const std::string &Call, size_t Before = std::string::npos) {
  const std::vector<sim::Event> &Events = P.Timeline.Events();
  for (size_t Index = 0; Index < Events.size() && Index < Before; ++Index) {
    if (Events[Index].Call() == Call) return true;
  }
  return false;
}

inline void ExpectNoProblems(const sim::Platform &P) {
  for (const std::string &Problem : P.Problems()) ADD_FAILURE() << Problem;
}

}  // namespace sweep
