// SPDX-License-Identifier: BSD-2-Clause-Patent
// libFuzzer entry point of fuzz_scenario_reader: any bytes as a scenario file through mbsim's
// checked reader and scenario parser. Every input gives a scenario or one ScenarioError; any
// other exception, a crash, a hang or a leak is a finding. Relative paths start in a folder
// that does not exist, so inputs name no files of the machine by accident.
#include <cstdint>
#include <string>

#include "JsonReader.h"
#include "Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  try {
    mbsim::ParseScenario(std::string(reinterpret_cast<const char *>(Data), Size), "fuzz", "/nonexistent-fuzz-base");
  } catch (const mbsim::ScenarioError &) {
  }
  return 0;
}
