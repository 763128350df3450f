// SPDX-License-Identifier: BSD-2-Clause-Patent
// provtool check: what the driver would do with a provisioning file at the next boot, from its
// own header check, record check and entry rules, with the endings of its record interpreter.
// The engine's state is not known here: a record that passes is "applied, given the engine
// accepts the credential", and the steps that the engine decides are listed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FileView.h"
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
  std::string Host;                      // the record's host name ("ws-1.corp.example.com"), if any
};

// The next record, or with Slot the record in that slot as if the ones before it were consumed.
Verdict CheckProvisioningFile(const FileView &File, std::optional<uint32_t> Slot = std::nullopt);
Verdict CheckProvisioningFile(const Bytes &File, std::optional<uint32_t> Slot = std::nullopt);

// check --all: every record still pending, each judged as the next one (the engine's state is
// not carried from one record to the next), one at a time: Each gets every verdict in slot
// order, and none is kept.
struct FileVerdicts {
  Verdict First;  // the file as it stands: its header check and next record
  uint32_t RecordCount = 0;
  uint32_t ConsumedRecordCount = 0;
  size_t Judged = 0;   // the pending records: slots ConsumedRecordCount to RecordCount - 1
  size_t Applied = 0;  // of them, those that would be applied
  bool AllApplied() const;
};
FileVerdicts CheckEveryRecord(const FileView &File, const std::function<void(const Verdict &)> &Each);
// check --all's output, handed to Out piece by piece: a table (record, host, verdict, codes)
// and a summary line, or with Json one object whose Records are the check --json objects.
FileVerdicts WriteFileVerdicts(const FileView &File, bool Json, const std::function<void(const std::string &)> &Out);

nlohmann::ordered_json VerdictJson(const Verdict &Verdict);
std::string RenderVerdict(const Verdict &Verdict, const char *Label = "Next record");

}  // namespace provtool
