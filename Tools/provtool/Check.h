// SPDX-License-Identifier: BSD-2-Clause-Patent
// provtool check: what the driver would do with a provisioning file at the next boot, from its
// own header check, record check and entry rules, with the endings of its record interpreter.
// The engine's state is not known here: a record that passes is "applied, given the engine
// accepts the credential", and the steps that the engine decides are listed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ProvtoolBytes.h"

namespace provtool {

enum class CheckOutcome {
  NotTaken,    // the header check fails: the driver shows nothing and passes the file over
  NotApplied,  // the next record is refused or stops the run
  Applied,     // the next record would be applied
};

// How a refused run ends (the record interpreter's endings).
enum class RunEnding {
  None,
  Aborted,  // the run returns an error: error 97 follows the code
  Quiet,    // the run returns success: no error 97
};

struct Verdict {
  CheckOutcome Outcome = CheckOutcome::NotTaken;
  std::string Header;            // the header check's result
  std::optional<uint32_t> Slot;  // the slot of the next record
  std::optional<uint32_t> Code;  // the code that ends the run
  std::string Meaning;           // the ending in words (or why the file is not taken)
  RunEnding Ending = RunEnding::None;
  std::vector<uint32_t> Errors;          // every error code the driver shows, in order, 97 included
  std::vector<uint32_t> Messages;        // numbered messages beyond the usual ones (108)
  bool Consumed = false;                 // the driver moves the file's counter past this slot
  std::vector<std::string> Notes;        // what the driver shows, skips or leaves applied on the way
  std::vector<std::string> EngineSteps;  // what the engine (or the platform) decides
};

// The next record, or with Slot the record in that slot as if the ones before it were consumed.
Verdict CheckProvisioningFile(const Bytes &File, std::optional<uint32_t> Slot = std::nullopt);

// check --all: every record still pending, each judged as the next one (the engine's state is
// not carried from one record to the next).
struct FileVerdicts {
  Verdict First;  // the file as it stands: its header check and next record
  uint32_t RecordCount = 0;
  uint32_t ConsumedRecordCount = 0;
  std::vector<Verdict> Pending;  // slots ConsumedRecordCount to RecordCount - 1, in order
  bool AllApplied() const;
};
FileVerdicts CheckEveryRecord(const Bytes &File);

nlohmann::ordered_json VerdictJson(const Verdict &Verdict);
std::string RenderVerdict(const Verdict &Verdict, const char *Label = "Next record");
nlohmann::ordered_json FileVerdictsJson(const FileVerdicts &Verdicts);
std::string RenderFileVerdicts(const FileVerdicts &Verdicts);

}  // namespace provtool
