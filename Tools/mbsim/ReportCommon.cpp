// SPDX-License-Identifier: BSD-2-Clause-Patent
// What both reports share: the kind names, the per-boot summary and the screen transcript.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "Provisioning/ProvisioningFormat.h"
#include "Report.h"
#include "ReportInternal.h"

namespace mbsim {

namespace {

// Names of requests that change the engine (the others read from it).
bool IsChange(const std::string &Name) {
  // The match is case-sensitive and only at the start of the name, so "VerifyCredential" is no
  // change. A changing request whose name starts in another way needs its prefix here, or
  // Summarize lists it neither as applied nor as refused.
  static constexpr const char *PREFIXES[] = {"Set",   "Add",  "Delete", "Change", "Enter", "Leave",
                                             "Start", "Send", "Open",   "Close",  "Clear", "Report"};
  for (const char *Prefix : PREFIXES)
    if (Name.rfind(Prefix, 0) == 0) return true;
  return false;
}

// A request counts as accepted when the call succeeded, a reply came back and the engine's own
// result is zero. Management requests carry that result in EngineStatus, the others in Result.
bool Accepted(const RequestRecord &R) {
  if (EFI_ERROR(R.Status) || !R.HasReply) return false;
  return R.Management ? R.EngineStatus == 0 : R.Result == 0;
}

// Gives nothing when either content is shorter than a header or when Before has no known format.
// The format is judged by Before; from After only the consumed count is taken.
std::optional<ProvisioningFileFacts> ProvisioningFacts(const Bytes &Before, const Bytes &After) {
  if (Before.size() < PROVISIONING_HEADER_SIZE || After.size() < PROVISIONING_HEADER_SIZE) return std::nullopt;
  const ProvisioningHeaderFields B = ReadProvisioningHeaderFields(Before.data());
  if (FindProvisioningFormat(B.FormatGuid, B.MajorVersion, B.MinorVersion) < 0) return std::nullopt;
  const ProvisioningHeaderFields A = ReadProvisioningHeaderFields(After.data());
  return ProvisioningFileFacts{B.RecordCount, B.ConsumedRecordCount, A.ConsumedRecordCount,
                               ProvisioningKeepsRecords(B) != 0};
}

}  // namespace

const char *KindName(sim::EventKind Kind) {
  switch (Kind) {
    case sim::EventKind::PostCode: return "postcode";
    case sim::EventKind::StatusCode: return "status";
    case sim::EventKind::Ui: return "ui";
    case sim::EventKind::Console: return "console";
    case sim::EventKind::Kernel: return "kernel";
    case sim::EventKind::Management: return "command";
    case sim::EventKind::File: return "file";
    case sim::EventKind::Pool: return "pool";
    case sim::EventKind::Reset: return "reset";
    case sim::EventKind::Stall: return "wait";
    case sim::EventKind::Trace: return "trace";
    case sim::EventKind::Debug: return "debug";
    case sim::EventKind::Protocol: return "protocol";
    case sim::EventKind::Service: return "service";
    case sim::EventKind::Note: return "note";
    default: return sim::EventKindName(Kind);  // the kinds of the detailed record
  }
}

FileEventFields ParseFileEvent(const sim::Event &E) {
  FileEventFields F;
  const size_t Comma = E.Args.find(", ");
  // Without a comma the position is npos and substr takes the whole argument text as the path.
  F.Path = E.Args.substr(0, Comma);
  unsigned long long Offset = 0, Length = 0;
  // Both numbers must be read before either is stored, so Offset and Length are set together or
  // not at all.
  if (Comma != std::string::npos &&
      std::sscanf(E.Args.c_str() + Comma, ", off=%llu, len=%llu", &Offset, &Length) == 2) {
    F.Offset = Offset;
    F.Length = Length;
  }
  // Text without ": " is taken as a bare status. Volume then stays empty, which makes Summarize
  // skip the event.
  const size_t Colon = E.Detail.find(": ");
  if (Colon != std::string::npos) {
    F.Volume = E.Detail.substr(0, Colon);
    const std::string Rest = E.Detail.substr(Colon + 2);
    // find_first_of stops at a comma or a space, so "EFI_SUCCESS, 512 bytes" gives "EFI_SUCCESS".
    F.Status = Rest.substr(0, Rest.find_first_of(", "));
    unsigned long long Bytes = 0;
    const size_t Comma2 = Rest.find(", ");
    if (Comma2 != std::string::npos && std::sscanf(Rest.c_str() + Comma2, ", %llu bytes", &Bytes) == 1) F.Bytes = Bytes;
  } else {
    F.Status = E.Detail;
  }
  return F;
}

std::optional<uint32_t> LeadingNumber(const std::string &Text) {
  if (Text.empty()) return std::nullopt;
  char *End = nullptr;
  // Base 0 lets the prefix choose the base: "97,0" gives 97, "0x10" gives 16 and "010" gives 8.
  // Parsing stops at the first character that does not fit.
  const unsigned long Value = std::strtoul(Text.c_str(), &End, 0);
  // strtoul leaves End at the start when it found no number, which tells "no number" from a real
  // 0.
  if (End == Text.c_str()) return std::nullopt;
  return static_cast<uint32_t>(Value);
}

// Builds the summary from four sources: the events, the request records, the file contents before
// and after, and the engine facts before and after. Applied and Refused point into Boot.Requests,
// so Boot must outlive the summary and keep that list unchanged.
BootSummary Summarize(const BootResult &Boot) {
  BootSummary S;
  // The reset event itself still counts, hence the + 1: with ResetAt 4, events 0 to 4 are visible.
  // SIZE_MAX means no reset and is tested first, so the addition cannot wrap.
  const size_t Visible = std::min(
      Boot.ResetAt == SIZE_MAX || Boot.ContinuedAfterReset ? Boot.Events.size() : Boot.ResetAt + 1, Boot.Events.size());
  for (size_t I = 0; I < Visible; ++I) {
    const sim::Event &E = Boot.Events[I];
    if (E.Kind != sim::EventKind::Ui) continue;
    const std::optional<uint32_t> Number = LeadingNumber(E.Args);
    if (!Number) continue;
    // One event can stand for several equal calls, and each of them gets its own entry.
    for (uint64_t R = 0; R < E.Repeat; ++R) {
      if (E.Name == "ShowMessage")
        S.Messages.emplace_back(*Number, E.Detail);
      else if (E.Name == "ShowError")
        S.Errors.emplace_back(*Number, E.Detail);
    }
  }
  for (const RequestRecord &R : Boot.Requests) {
    if (R.AfterReset) continue;
    // A later check replaces an earlier one, so the last before a reset decides. The value stays
    // unset when the credential was not checked.
    if (R.Name == "VerifyCredential")
      S.CredentialAccepted = Accepted(R) && R.Detail.find("Refused=1") == std::string::npos;
    if (!IsChange(R.Name)) continue;
    (Accepted(R) ? S.Applied : S.Refused).push_back(&R);
  }

  // Files: what the driver did with each, from the file events and the contents.
  std::map<std::pair<std::string, std::string>, FileSummary> Touched;
  // Folds case and adds a leading backslash, so that "Setup.bin" and "\setup.bin" meet in one
  // entry. The file events and the content changes are joined through this key, so both must go
  // through it.
  auto Key = [](const std::string &Volume, std::string File) {
    std::transform(File.begin(), File.end(), File.begin(), [](unsigned char C) { return std::tolower(C); });
    if (!File.empty() && File[0] != '\\') File = "\\" + File;
    return std::make_pair(Volume, File);
  };
  for (size_t I = 0; I < Visible; ++I) {
    const sim::Event &E = Boot.Events[I];
    if (E.Kind != sim::EventKind::File || (E.Name != "Read" && E.Name != "Write" && E.Name != "Open")) continue;
    const FileEventFields F = ParseFileEvent(E);
    // The root directory is not a file, and an event without a volume could not be matched to a
    // file change.
    if (F.Path == "\\" || F.Volume.empty()) continue;
    FileSummary &Sum = Touched[Key(F.Volume, F.Path)];
    if (E.Name == "Open") Sum.OpenStatus = F.Status;
    if (E.Name == "Read" && F.Status == "EFI_SUCCESS") Sum.Reads += E.Repeat;
    if (E.Name == "Write" && F.Status == "EFI_SUCCESS") {
      Sum.Writes += E.Repeat;
      // The byte count is for a single call: a 512-byte write with Repeat 3 adds 1536. An event
      // without a count adds nothing.
      Sum.BytesWritten += F.Bytes.value_or(0) * E.Repeat;
    }
  }
  for (const FileChange &C : Boot.Files) {
    auto It = Touched.find(Key(C.Volume, C.File));
    const bool Changed = C.Existed != C.Exists || C.Before != C.After;
    // A file that was neither the subject of an event nor changed is left out. One that changed
    // without an event is kept, with its counts at zero.
    if (It == Touched.end() && !Changed) continue;
    FileSummary Sum = It != Touched.end() ? It->second : FileSummary{};
    Sum.Volume = C.Volume;
    Sum.File = C.File;
    Sum.Changed = Changed;
    Sum.Created = !C.Existed && C.Exists;
    Sum.Deleted = C.Existed && !C.Exists;
    // Bytes past the end of the shorter content count as differing: 512 bytes grown to 600 with
    // the same start give 88.
    for (size_t I = 0; I < std::max(C.Before.size(), C.After.size()); ++I)
      if (I >= C.Before.size() || I >= C.After.size() || C.Before[I] != C.After[I]) ++Sum.BytesDiffering;
    // For a created or deleted file the one content that exists stands for both sides, so its
    // facts can still be read; the consumed counts are then equal.
    Sum.Provisioning = ProvisioningFacts(C.Existed ? C.Before : C.After, C.Exists ? C.After : C.Before);
    S.Files.push_back(std::move(Sum));
  }

  const EngineFacts &B = Boot.EngineBefore, &A = Boot.EngineAfter;
  if (B.Fqdn != A.Fqdn) S.EngineChanges.push_back("FQDN \"" + B.Fqdn + "\" -> \"" + A.Fqdn + "\"");
  if (B.AddedHashes != A.AddedHashes)
    S.EngineChanges.push_back("added hashes " + std::to_string(B.AddedHashes) + " -> " + std::to_string(A.AddedHashes));
  if (B.ProvisioningState != A.ProvisioningState)
    S.EngineChanges.push_back("provisioning state " + std::to_string(B.ProvisioningState) + " -> " +
                              std::to_string(A.ProvisioningState));
  if (B.ManageabilityOn != A.ManageabilityOn)
    S.EngineChanges.push_back(std::string("manageability ") + (A.ManageabilityOn ? "turned on" : "turned off"));
  if (A.Changes > B.Changes) S.EngineChanges.push_back("credential changed (not shown)");
  if (!B.Unconfigured && A.Unconfigured) S.EngineChanges.push_back("unconfigured");
  if (A.Malformed > B.Malformed)
    S.EngineChanges.push_back(std::to_string(A.Malformed - B.Malformed) +
                              " MALFORMED requests the engine could not parse (a driver fault)");
  // A close during the boot goes first, so a connection that was closed and opened again is
  // reported as closed.
  if (A.Closes > B.Closes)
    S.EngineChanges.push_back("presence-server connection closed");
  else if (A.ConnectionState == 2 && B.ConnectionState != 2)
    S.EngineChanges.push_back("presence-server connection open, left in place");
  if (B.HostRequests != A.HostRequests) {
    char Text[80];
    std::snprintf(Text, sizeof Text, "queued host requests 0x%X -> 0x%X", B.HostRequests, A.HostRequests);
    S.EngineChanges.push_back(Text);
  }

  const std::string Entry = Boot.EntryStatus ? sim::StatusName(*Boot.EntryStatus) : "not run";
  // The order decides between outcomes that hold at once. A stopped boot is "stopped" even if it
  // had reset, and a reset during the entry is "reset" even when no protocol was installed.
  if (Boot.Stopped) {
    S.Outcome = "stopped";
    S.OutcomeText = "mbsim stopped the boot: " + Boot.StopReason + ".";
  } else if (!Boot.Resets.empty()) {
    S.Outcome = "reset";
    if (Boot.ContinuedAfterReset)
      S.OutcomeText =
          "The driver asked for a platform reset; ResetSystem returned and the boot went on with its remaining steps "
          "(platform.continueAfterReset).";
    else
      S.OutcomeText = Boot.ResetBeforeActions
                          ? "The driver reset the platform before RunBootActions was due; the boot ends there."
                          : "The boot ended in a platform reset; the next boot starts from scratch.";
  } else if (!Boot.ProtocolInstalled) {
    S.Outcome = "refused";
    S.OutcomeText = "The driver's entry returned " + Entry +
                    ": it does not serve this platform, installed nothing and was unloaded; RunBootActions never runs.";
  } else if (!Boot.ActionsRun) {
    S.Outcome = "not-run";
    S.OutcomeText = "RunBootActions was not called.";
  } else {
    S.Outcome = "returned";
    S.OutcomeText = "RunBootActions returned without a reset: the platform goes on booting.";
  }
  return S;
}

std::string ScreenTranscript(const BootResult &Boot) {
  std::string Out;
  ConsoleScreen S;
  static constexpr char CLEARED[] = "---------------------------------------- screen cleared\n";
  // Take empties the grid, so text written after the clear starts on a fresh screen while the
  // earlier text stays in the transcript.
  auto Cleared = [&] {
    if (!S.Empty()) Out += S.Take();
    // A clear of a screen that is clear already changes nothing a person could see.
    const size_t Length = sizeof CLEARED - 1;
    if (Out.size() < Length || Out.compare(Out.size() - Length, Length, CLEARED) != 0) Out += CLEARED;
  };
  // The same cut as in Summarize: events up to and including the reset, or all of them when the
  // boot went on.
  const size_t Visible = Boot.ResetAt == SIZE_MAX || Boot.ContinuedAfterReset ? Boot.Events.size() : Boot.ResetAt + 1;
  for (size_t I = 0; I < Visible && I < Boot.Events.size(); ++I) {
    const sim::Event &E = Boot.Events[I];
    if (E.Kind == sim::EventKind::Console) {
      if (E.Name == "ClearScreen") {
        Cleared();
      } else {
        const std::string Text = sim::UnescapeText(E.Args);
        for (uint64_t R = 0; R < E.Repeat; ++R) S.Put(std::u16string(Text.begin(), Text.end()));
      }
    } else if (E.Kind == sim::EventKind::Ui) {
      if (E.Name == "ClearScreen")
        Cleared();
      else if (E.Name == "ShowMessage")
        S.PutLine("[" + E.Args + "] " + E.Detail);
      else if (E.Name == "ShowError")
        S.PutLine("[error " + E.Args.substr(0, E.Args.find(',')) + "] " + E.Detail);
      else if (E.Name == "DrawImage" && E.Detail.rfind("image", 0) == 0) {
        // Arguments of "640,480" are shown as "[picture 640x480]".
        std::string Size = E.Args;
        std::replace(Size.begin(), Size.end(), ',', 'x');
        S.PutLine("[picture " + Size + "]");
      } else if (E.Name == "ReadKey" && E.Detail != "no key") {
        S.PutLine(E.Detail == "EFI_DEVICE_ERROR" ? "    (the key read fails)"
                                                 : "    (the user presses " + E.Detail + ")");
      }
    } else if (E.Kind == sim::EventKind::Reset) {
      S.PutLine("(the platform resets)");
    }
  }
  if (!S.Empty()) Out += S.Take();
  return Out;
}

namespace {

// Passes each call on to several reports in the order they were given. Reports that do not want
// the detailed record are left out of BootStart and Detail, as the interface promises.
class Reports : public Report {
 public:
  explicit Reports(std::vector<std::unique_ptr<Report>> All) : mAll(std::move(All)) {
    // The parameter has been moved from by now, so the loop must read mAll. WantsDetail is asked
    // once, here, so a report's answer has to be settled when it is made.
    for (const auto &R : mAll)
      if (R->WantsDetail()) mDetailed.push_back(R.get());
  }
  void Begin(const Scenario &S) override {
    for (const auto &R : mAll) R->Begin(S);
  }
  bool WantsDetail() const override { return !mDetailed.empty(); }
  void BootStart(const BootResult &B) override {
    for (Report *R : mDetailed) R->BootStart(B);
  }
  void Detail(const sim::Event &E) override {
    for (Report *R : mDetailed) R->Detail(E);
  }
  void Boot(const BootResult &B, const std::vector<std::string> &ImageFiles) override {
    for (const auto &R : mAll) R->Boot(B, ImageFiles);
  }
  void WriteBack(const std::vector<Runner::WrittenBack> &Files) override {
    for (const auto &R : mAll) R->WriteBack(Files);
  }
  void End(const EndInfo &E) override {
    for (const auto &R : mAll) R->End(E);
  }

 private:
  std::vector<std::unique_ptr<Report>> mAll;
  // Not owned: these point at reports in mAll, which does not change after construction.
  std::vector<Report *> mDetailed;
};

}  // namespace

std::unique_ptr<Report> MakeReports(std::vector<std::unique_ptr<Report>> All) {
  return std::make_unique<Reports>(std::move(All));
}

}  // namespace mbsim
