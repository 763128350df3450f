// SPDX-License-Identifier: BSD-2-Clause-Patent
// Runs a scenario boot by boot on one simulated platform, as a platform would: the image entry,
// BootUiProtocol installed where the scenario says, RunBootActions through the installed
// ManageabilityBootActionProtocol. A reset request ends a boot: what the driver does after
// ResetSystem returns in the simulation is kept on the timeline (marked) but its effects on the
// engine, the record store and the files are rolled back, as a real reset would never have let
// them happen; unless the scenario has the boot go on after a reset that returns
// (platform.continueAfterReset). A watchdog stops a run whose driver waits for a key or an
// engine state that the scenario never provides.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Scenario.h"
#include "SysTDecoder.h"

namespace mbsim {

using Bytes = std::vector<uint8_t>;

// An engine request as reported (credentials are never part of Fields or Detail).
struct RequestRecord {
  bool Management = false;
  std::string Name, Fields, Detail;
  EFI_STATUS Status = EFI_SUCCESS;
  uint32_t EngineStatus = 0;
  uint8_t Result = 0;
  bool HasReply = false;
  sim::Micros Time = 0;
  bool AfterReset = false;  // after a reset that ended the boot: its effects were undone
};

struct FileChange {
  std::string Volume, File;
  bool Existed = false, Exists = false;
  Bytes Before, After;
};

struct EngineFacts {
  std::string Fqdn;
  uint32_t ProvisioningState = 0;
  size_t AddedHashes = 0, Hashes = 0;
  bool ManageabilityOn = false;
  bool Unconfigured = false;
  uint32_t HostRequests = 0;
  uint32_t Changes = 0;          // ChangeCredential messages accepted so far
  uint32_t ConnectionState = 0;  // of the presence-server connection: 1 connecting, 2 connected
  uint32_t Closes = 0;           // CloseRemoteConnection requests answered
  uint32_t Malformed = 0;        // requests the engine could not parse: a driver fault
};

struct BootResult {
  int Number = 0, Of = 0;
  std::string Title, Description;
  BootUiInstall Install = BootUiInstall::BeforeEntry;
  sim::Micros Start = 0, End = 0;  // virtual time
  double WallMs = 0;
  std::vector<sim::Event> Events;  // the readable timeline (runs of identical events folded)
  // The detailed record (RunOptions::Detailed): every event and platform call, nothing folded
  // (empty when streamed through RunOptions::Detail).
  std::deque<sim::Event> Detail;
  size_t DetailResetAt = SIZE_MAX;  // index in Detail of the first reset request
  size_t ResetAt = SIZE_MAX;        // index in Events of the first reset request, SIZE_MAX when none
  std::optional<EFI_STATUS> EntryStatus;
  bool ProtocolInstalled = false;
  bool ActionsRun = false;
  bool NotifyFired = false;
  bool ResetBeforeActions = false;  // the platform reset before RunBootActions was due
  // platform.continueAfterReset: the reset request returned and the boot went on with its
  // remaining steps; nothing was rolled back or cut off.
  bool ContinuedAfterReset = false;
  std::vector<RequestRecord> Requests;
  std::vector<syst::Message> Trace;
  std::vector<sim::DrawnImage> Images;
  std::vector<FileChange> Files;  // every file of every volume, before and after
  std::vector<sim::ResetRecord> Resets;
  std::vector<std::string> Problems;
  EngineFacts EngineBefore, EngineAfter;
  bool Stopped = false;  // the watchdog ended the boot
  std::string StopReason;
};

struct RunOptions {
  double TimeLimitSeconds = 600;   // virtual time one boot may take
  uint64_t SpinLimit = 100000;     // key reads in a row with no virtual time passing
  uint64_t LookupLimit = 1000000;  // protocol lookups in a row with no virtual time passing
  bool Detailed = false;           // keep the detailed record (--json)
  bool ShowSecrets = false;        // credentials in full (--show-secrets)
  // Streaming the detailed record: BootStarted gets each boot's heading fields (number, titles,
  // start time) before the driver runs, and Detail every entry of the boot's detailed record as
  // it happens; BootResult::Detail then stays empty, so memory does not grow with the boot.
  std::function<void(const BootResult &)> BootStarted;
  std::function<void(const sim::Event &)> Detail;
};

class Runner {
 public:
  Runner(const Scenario &Scenario, RunOptions Options);
  ~Runner();
  Runner(const Runner &) = delete;
  Runner &operator=(const Runner &) = delete;

  // Runs every boot and hands each result to Sink as soon as the boot ends. When the watchdog
  // stops a boot, the driver is still in the middle of it: Sink receives the partial result
  // (Stopped set) and the process then ends with exit status 3.
  void Run(const std::function<void(const BootResult &)> &Sink);

  // Every problem of every boot (leaks, double frees, secrets left in freed pool, ...).
  std::vector<std::string> Problems() const;

  struct WrittenBack {
    std::string Volume, File, HostPath;
    bool Changed = false;
    std::string Error;  // empty when written (or unchanged)
  };
  // Writes each file that came from a real file back to it, when the driver changed it.
  std::vector<WrittenBack> WriteBack();

  sim::Platform &Platform() { return *mPlatform; }

  struct Impl;

 private:
  std::unique_ptr<Impl> mImpl;
  std::unique_ptr<sim::Platform> mPlatform;
};

}  // namespace mbsim
