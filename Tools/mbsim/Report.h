// SPDX-License-Identifier: BSD-2-Clause-Patent
// The outputs of mbsim: the readable timeline (default), JSON Lines (--json, schema in
// docs/scenarios.md), the console as a person would see it (--screen) and the decoded trace
// messages (--trace), and one HTML page (--html). Each report is written boot by boot as the
// boots end; the JSON Lines and the page take the detailed record as it happens, so that what
// they hold does not grow with the length of a boot.
#pragma once

#include <cstdint>
#include <functional>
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
  // Whether the report reads the detailed record (then BootStart and Detail are called).
  virtual bool WantsDetail() const { return false; }
  // A boot begins: its number, titles and start time are set, nothing else yet.
  virtual void BootStart(const BootResult &Boot) { (void)Boot; }
  // One entry of the boot's detailed record, as it happens.
  virtual void Detail(const sim::Event &Event) { (void)Event; }
  // ImageFiles: the PNG written for each image of the boot (empty names when none written).
  virtual void Boot(const BootResult &Boot, const std::vector<std::string> &ImageFiles) = 0;
  virtual void WriteBack(const std::vector<Runner::WrittenBack> &Files) = 0;
  virtual void End(const EndInfo &End) = 0;
};

std::unique_ptr<Report> MakeTextReport(std::ostream &Out, ReportOptions Options);
std::unique_ptr<Report> MakeJsonReport(std::ostream &Out, ReportOptions Options);

// The page of --html: one self-contained HTML file. Firmware, when set, is the work folder of
// the same scenario's run in firmware (scripts/qemu-run.sh): its screenshots, files and parity
// differences are shown beside the simulator's.
struct HtmlOptions {
  bool ShowSecrets = false;
  std::string Firmware;
  // The hex of file contents with the run's secrets masked, as the detailed record has them.
  std::function<std::string(const uint8_t *, size_t)> Hex;
};
std::unique_ptr<Report> MakeHtmlReport(std::ostream &Out, HtmlOptions Options);

// Several reports of one run (the timeline or JSON Lines on standard output, the page in a file).
std::unique_ptr<Report> MakeReports(std::vector<std::unique_ptr<Report>> Reports);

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
