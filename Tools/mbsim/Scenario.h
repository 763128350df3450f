// SPDX-License-Identifier: BSD-2-Clause-Patent
// A scenario: the simulated platform, engine, boot UI and volumes that mbsim builds, and the
// boots it runs on them. Parsing checks the whole file first and turns every section into
// steps that are applied to the platform later, so a malformed scenario runs nothing.
// docs/scenarios.md describes every key.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Sim/Platform.h"

namespace mbsim {

enum class BootUiInstall { BeforeEntry, AfterEntry, Never };
const char *BootUiInstallName(BootUiInstall Install);

enum class PendingBit { Auto, On, Off };

// Where in a boot a scenario's action happens: at a step of the platform, at a virtual time
// since the boot began (while the driver waits, RunBootActions included), after the Nth engine
// exchange of a kind or after the Nth write of a post code.
enum class ActionPoint {
  BeforeEntry,
  AfterEntry,
  BeforeBootActions,
  AfterBootActions,
  AtTime,
  AfterExchange,
  AfterPostCode
};

struct RunState;
struct Action {
  ActionPoint At = ActionPoint::BeforeEntry;
  sim::Micros AfterUs = 0;  // AtTime
  std::string Exchange;     // AfterExchange: the request's name as the engine model records it
  uint16_t PostCode = 0;    // AfterPostCode
  uint64_t Nth = 1;         // AfterExchange, AfterPostCode: counted from the boot's start
  std::string What;         // for the timeline: "install BootUiProtocol"
  std::function<void(RunState &)> Do;
};

// What persists from the scenario's steps across boots, beside the platform itself.
struct RunState {
  explicit RunState(sim::Platform &Platform) : P(Platform) {}
  sim::Platform &P;
  BootUiInstall Install = BootUiInstall::BeforeEntry;
  uint32_t Status2 = 0;                // EngineFirmwareStatus2 without HostRequestsPending
  std::vector<uint32_t> Status2Reads;  // when given: successive values of it, the last repeats
  size_t Status2Read = 0;
  uint32_t NextStatus2() {
    if (Status2Reads.empty()) return Status2;
    return Status2Reads[std::min(Status2Read++, Status2Reads.size() - 1)];
  }
  PendingBit Pending = PendingBit::Auto;                             // Auto: bit 3 follows the engine's queued requests
  std::vector<std::pair<EFI_GUID, std::vector<uint8_t>>> ExtraHobs;  // added at every boot
  int BootActionCalls = 1;                // how often the platform calls RunBootActions per boot
  bool ContinueAfterReset = false;        // a reset request that returns does not end the boot
  std::vector<Action> Actions;            // this boot's (given by its section; cleared per boot)
  std::function<void()> InstallBootUi;    // the runner's boot UI, for an action that installs it
  std::function<void()> ApplyPendingBit;  // register 0x48 as Status2 and Pending say, now
};

using Step = std::function<void(RunState &)>;

struct Plan {
  std::string Title;
  std::string Description;
  std::vector<Step> BeforeBoot;  // read by the boot that follows (options, engine, volumes, ...)
  std::vector<Step> AtBoot;      // once the boot has started: faults counted from its entry
};

struct Scenario {
  std::string Name;
  std::string Description;
  std::string Source;  // the file name, or "built-in"
  Plan Setup;          // the top-level sections: before the first boot
  std::vector<Plan> Boots;
  std::vector<std::string> Secrets;  // must not be left in freed pool
};

// Parses and checks a scenario. Throws ScenarioError (JsonReader.h) with the file, the JSON
// path and what was expected. BaseDir: where relative paths start.
Scenario ParseScenario(const std::string &Text, const std::string &File, const std::string &BaseDir);
Scenario LoadScenarioFile(const std::string &Path);

// The built-in scenario: a provisioning USB stick with a two-record setup.bin, two boots.
const std::string &DefaultScenarioText();
Scenario DefaultScenario();

// Names used by scenarios: EFI status values and key codes.
std::optional<uint64_t> StatusByName(const std::string &Name);
std::optional<uint32_t> KeyByName(const std::string &Name);

}  // namespace mbsim
