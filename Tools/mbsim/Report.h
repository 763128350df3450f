// SPDX-License-Identifier: BSD-2-Clause-Patent
// The outputs of mbsim: the readable timeline (default), JSON Lines (--json, schema in
// docs/scenarios.md), the console as a person would see it (--screen) and the decoded trace
// messages (--trace). Each report is written boot by boot as the boots end.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Runner.h"

namespace mbsim {

struct ReportOptions {
  bool Screen = false;  // the console transcript instead of the timeline
  bool Trace = false;   // decoded SyS-T trace messages
  bool All = false;     // every event, also those a reset cut off and the volumes' publication
};

struct EndInfo {
  int Boots = 0;
  std::vector<std::string> Problems;
  std::optional<std::string> Stopped;
  int ExitStatus = 0;
  double WallMs = 0;
};

class Report {
 public:
  virtual ~Report() = default;
  virtual void Begin(const Scenario &Scenario) = 0;
  // ImageFiles: the PNG written for each image of the boot (empty names when none written).
  virtual void Boot(const BootResult &Boot, const std::vector<std::string> &ImageFiles) = 0;
  virtual void WriteBack(const std::vector<Runner::WrittenBack> &Files) = 0;
  virtual void End(const EndInfo &End) = 0;
};

std::unique_ptr<Report> MakeTextReport(std::ostream &Out, ReportOptions Options);
std::unique_ptr<Report> MakeJsonReport(std::ostream &Out, ReportOptions Options);

// ---- Shared by both reports ---------------------------------------------------------------
// The stable kind names of the JSON schema ("ui", "command", "wait", ...).
const char *KindName(sim::EventKind Kind);

// What a boot amounted to, for the closing summary.
struct ProvisioningFileFacts {
  uint32_t RecordCount = 0, ConsumedBefore = 0, ConsumedAfter = 0;
  bool KeepRecords = false;
};
struct FileSummary {
  std::string Volume, File;
  bool Changed = false, Created = false, Deleted = false;
  std::string OpenStatus;  // of the driver's last Open of the file; empty when never opened
  uint64_t Reads = 0, Writes = 0, BytesWritten = 0;
  size_t BytesDiffering = 0;
  std::optional<ProvisioningFileFacts> Provisioning;  // the file is a valid provisioning file
};
struct BootSummary {
  std::string Outcome;      // "returned", "reset", "refused", "not-run", "stopped"
  std::string OutcomeText;  // one sentence
  std::vector<std::pair<uint32_t, std::string>> Messages, Errors;  // shown before any reset
  std::vector<const RequestRecord *> Applied;                      // changes the engine accepted
  std::vector<const RequestRecord *> Refused;                      // changes the engine refused or never received
  std::optional<bool> CredentialAccepted;
  std::vector<FileSummary> Files;          // files that were opened or changed
  std::vector<std::string> EngineChanges;  // sentences
};
BootSummary Summarize(const BootResult &Boot);

// The console and the boot UI's messages as a person would have seen them, in order; each
// screen clear is marked by a line.
std::string ScreenTranscript(const BootResult &Boot);

}  // namespace mbsim
