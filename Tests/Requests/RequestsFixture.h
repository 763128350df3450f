// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fixture of the engine-request tests: a booted platform with the boot UI installed, and
// the story of a run told as the calls the timeline recorded.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "PlatformFixture.h"

class RequestsTest : public PlatformTest {
 protected:
  void SetUp() override {
    P.InstallBootUi();
    P.Timeline.Clear();
  }

  // "Name(Args)" of every event of the given kinds, in order. The engine-mode reads that
  // precede some kernel messages are left out: they belong to the messaging layer.
  std::vector<std::string> Story(std::initializer_list<sim::EventKind> Kinds) const {
    std::vector<std::string> Calls;
    for (const sim::Event &E : P.Timeline.Events()) {
      if (std::find(Kinds.begin(), Kinds.end(), E.Kind) == Kinds.end()) continue;
      Calls.push_back(E.Call());
    }
    return Calls;
  }
  std::vector<std::string> Story() const {
    return Story({sim::EventKind::Kernel, sim::EventKind::Management, sim::EventKind::Ui, sim::EventKind::Stall,
                  sim::EventKind::StatusCode, sim::EventKind::Reset});
  }
  std::vector<std::string> Kernel() const { return Story({sim::EventKind::Kernel}); }
  std::vector<std::string> Ui() const { return Story({sim::EventKind::Ui}); }
  std::vector<const sim::Event *> Of(sim::EventKind Kind, const std::string &Name) const {
    std::vector<const sim::Event *> Found;
    for (const sim::Event *E : P.Timeline.Of(Kind))
      if (E->Name == Name) Found.push_back(E);
    return Found;
  }
  uint64_t Count(sim::EventKind Kind, const std::string &Call) const { return P.Timeline.Count(Kind, Call); }
  uint64_t Seconds() const { return Count(sim::EventKind::Stall, "Delay(1000 ms)"); }
};
