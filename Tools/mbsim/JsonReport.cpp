// SPDX-License-Identifier: BSD-2-Clause-Patent
// JSON Lines: one object per line, each with a "type". The schema is documented in
// docs/scenarios.md ("JSON Lines output"); its version is the "schema" field of the first line.
#include <nlohmann/json.hpp>

#include "PngImages.h"
#include "Report.h"
#include "ReportInternal.h"

namespace mbsim {

namespace {

// Goes out once per run, in the "schema" field of the scenario line that Begin emits.
constexpr int SCHEMA = 3;

// Keys keep the order written here: "type" first.
using json = nlohmann::ordered_json;

json StatusJson(uint64_t Status) { return sim::StatusName(Status); }

// Events are written by hand: a boot with long key waits has thousands of them.
void AppendEventLine(std::string &Out, int Boot, sim::Micros Start, size_t Index, const sim::Event &E,
                     bool AfterReset) {
  // The fields every event shares come first, then those its kind adds in the switch below. Times
  // are given twice: with a boot start of 1000000, an event at 1000250 has time_us 1000250 and
  // boot_time_us 250.
  sim::JsonFields J;
  J.Text("type", "event")
      .Num("boot", static_cast<uint64_t>(Boot))
      .Num("seq", Index)
      .Num("time_us", E.Time)
      .Num("boot_time_us", E.Time - Start)
      .Text("kind", KindName(E.Kind))
      .Text("name", E.Name)
      .Text("args", E.Args)
      .Text("detail", E.Detail)
      .Bool("after_reset", AfterReset);
  using K = sim::EventKind;
  switch (E.Kind) {
    case K::Ui: {
      // Without a leading number in Args, neither message nor error is added; the raw text is
      // still in "args" and "detail".
      const std::optional<uint32_t> Number = LeadingNumber(E.Args);
      if (E.Name == "ShowMessage" && Number) {
        J.Num("message", *Number).Text("text", E.Detail);
      } else if (E.Name == "ShowError" && Number) {
        J.Num("error", *Number).Text("text", E.Detail);
      } else if (E.Name == "ReadKey") {
        // A failed read is known only from its detail text: a status name at the start, or
        // EFI_INVALID_PARAMETER anywhere in it. This must be settled before the key is decoded, or
        // a status text would be taken for a key name.
        const bool Failed =
            E.Detail.rfind("EFI_", 0) == 0 || E.Detail.find("EFI_INVALID_PARAMETER") != std::string::npos;
        // "key" is null after a failed read, 0 for no key, 1 for Escape and 2 for Enter. Otherwise
        // the number is looked for after the first space, so "key 27" leaves "27". With no space,
        // find gives npos, npos + 1 wraps to 0 and the whole text is tried. Text without a number
        // gives 0 as well; "key_name" then tells it from "no key".
        J.Bool("read_failed", Failed);
        if (Failed)
          J.Null("key");
        else if (E.Detail == "no key")
          J.Num("key", 0);
        else if (E.Detail == "Escape")
          J.Num("key", 1);
        else if (E.Detail == "Enter")
          J.Num("key", 2);
        else
          J.Num("key", LeadingNumber(E.Detail.substr(E.Detail.find(' ') + 1)).value_or(0));
        J.Text("key_name", Failed ? "" : E.Detail);
      } else if (E.Name == "PrepareScreen") {
        // Only the exact text "0" counts as false; empty Args give true.
        J.Bool("hand_back", E.Args != "0");
      } else if (E.Name == "DrawImage") {
        unsigned W = 0, H = 0;
        // Both numbers must parse, as in "640,480"; otherwise width and height are both left out.
        if (std::sscanf(E.Args.c_str(), "%u,%u", &W, &H) == 2) J.Num("width", W).Num("height", H);
      }
      break;
    }
    case K::PostCode: J.Num("value", LeadingNumber(E.Args).value_or(0)); break;
    case K::StatusCode:
      // Names other than Progress and Error pass through unchanged.
      J.Text("status_type", E.Name == "Progress" ? "progress" : E.Name == "Error" ? "error" : E.Name);
      J.Num("value", LeadingNumber(E.Args).value_or(0));
      break;
    case K::Console:
      if (E.Name == "Print") J.Text("text", sim::UnescapeText(E.Args));
      break;
    case K::File: {
      // The numbers ParseFileEvent did not find are left out of the line, not written as null or
      // 0.
      const FileEventFields F = ParseFileEvent(E);
      J.Text("op", E.Name).Text("path", F.Path).Text("volume", F.Volume).Text("status", F.Status);
      if (F.Offset) J.Num("offset", *F.Offset);
      if (F.Length) J.Num("length", *F.Length);
      if (F.Bytes) J.Num("bytes", *F.Bytes);
      break;
    }
    case K::Reset: {
      unsigned Type = 0;
      unsigned long long Size = 0;
      // The 63 in %63s leaves room for the terminating zero; keep the two sizes in step.
      char Status[64] = {};
      // All three parts must match, as in "type=2 status=EFI_SUCCESS size=0", or none of the three
      // fields is written. "data" is written either way.
      if (std::sscanf(E.Args.c_str(), "type=%u status=%63s size=%llu", &Type, Status, &Size) == 3)
        J.Num("reset_type", Type).Text("status", Status).Num("data_size", Size);
      J.Text("data", E.Detail);
      break;
    }
    case K::Trace: J.Text("payload", sim::UnescapeText(E.Args)); break;
    default: break;
  }
  Out += '{';
  Out += J.Take();
  // E.Fields is pasted in unescaped, so it must already be JSON members without the outer braces.
  // The test avoids a trailing comma, which would make the line invalid JSON.
  if (!E.Fields.empty()) {
    Out += ',';
    Out += E.Fields;
  }
  Out += "}\n";
}

// Serves both the applied and the refused lists of the summary. R.Management decides the family
// and, further down, the name of the result key.
json RequestJson(const RequestRecord &R) {
  json J = {{"name", R.Name},
            {"fields", R.Fields},
            {"reply", R.Detail},
            {"family", R.Management ? "command" : "kernel"},
            {"transport_status", StatusJson(R.Status)},
            {"time_us", R.Time}};
  // Without a reply neither result key exists, so a reader can tell "no answer" from an answer of
  // 0.
  if (R.HasReply) {
    if (R.Management)
      J["engine_status"] = R.EngineStatus;
    else
      J["result"] = R.Result;
  }
  return J;
}

// Turns the calls of one run into JSON Lines: Begin, then for each boot BootStart, its events
// through Detail, and Boot, then WriteBack if asked for, and End. Event lines collect in mEvents,
// while every other line goes through Emit, which empties that buffer first, so the output keeps
// the order of the calls. BootStart resets the per-boot state that Detail relies on and must come
// before a boot's first event.
class JsonReport : public Report {
 public:
  JsonReport(std::ostream &Out, ReportOptions Options) : mOut(Out), mOptions(Options) {}

  void Begin(const Scenario &S) override {
    Emit({{"type", "scenario"},
          {"schema", SCHEMA},
          {"name", S.Name},
          {"description", S.Description},
          {"source", S.Source},
          {"boots", S.Boots.size()}});
  }

  // Main hooks up the BootStart and Detail callbacks only when the report asks for detail; without
  // them, Boot has to replay the events from the boot's record.
  bool WantsDetail() const override { return true; }

  void BootStart(const BootResult &B) override {
    Emit({{"type", "boot"},
          {"boot", B.Number},
          {"of", B.Of},
          {"title", B.Title},
          {"description", B.Description},
          {"boot_ui", BootUiInstallName(B.Install)},
          {"time_us", B.Start}});
    // Setting mStreamed here is what keeps Boot from writing the same events a second time.
    mBoot = mStreamed = B.Number;
    mStart = B.Start;
    mSeq = 0;
    mResetSeen = false;
  }

  // Each event goes out as it happens, through a buffer of 64 KiB.
  void Detail(const sim::Event &E) override {
    // The flag is passed before it is updated, so the first reset event itself has after_reset
    // false and the events behind it have true.
    AppendEventLine(mEvents, mBoot, mStart, mSeq++, E, mResetSeen);
    if (E.Kind == sim::EventKind::Reset) mResetSeen = true;
    // Tested after the append, so the buffer can pass 65536 bytes by part of a line; lines are
    // never split between flushes.
    if (mEvents.size() >= (1 << 16)) FlushEvents();
  }

  void Boot(const BootResult &B, const std::vector<std::string> &ImageFiles) override {
    if (mStreamed != B.Number) {
      // A run that kept its detailed record (RunOptions::Detail unset): written from it now.
      BootStart(B);
      for (const sim::Event &E : B.Detail) Detail(E);
    }
    FlushEvents();
    if (mOptions.Screen) Emit({{"type", "screen"}, {"boot", B.Number}, {"text", ScreenTranscript(B)}});
    if (mOptions.Trace) {
      for (size_t I = 0; I < B.Trace.size(); ++I) {
        const syst::Message &M = B.Trace[I];
        json J = {{"type", "trace"},
                  {"boot", B.Number},
                  {"index", I},
                  {"text", syst::Render(M)},
                  {"header", M.Header.Raw},
                  {"message_type", M.Header.Type()},
                  {"severity", M.Header.Severity()},
                  {"subtype", M.Header.Subtype()},
                  {"payload", M.Payload},
                  {"closed", M.Closed},
                  {"problems", M.Problems}};
        // Guid and length may be absent from a message; their keys stay, with null.
        J["guid"] = M.Guid ? json(sim::GuidText(*M.Guid)) : json(nullptr);
        J["length"] = M.Length ? json(*M.Length) : json(nullptr);
        Emit(J);
      }
    }
    // ImageFiles runs parallel to B.Images but may be shorter. "index" counts from 1, which
    // matches the picture numbers in Main's file names, while the trace index above counts from 0.
    for (size_t I = 0; I < B.Images.size(); ++I) {
      const sim::DrawnImage &Image = B.Images[I];
      json J = {{"type", "image"},      {"boot", B.Number},       {"index", I + 1},
                {"width", Image.Width}, {"height", Image.Height}, {"time_us", Image.Time}};
      // Main passes no names without an image folder, and an empty name when the PNG or the raw
      // file failed. A name therefore stands for both files, and both fields are null otherwise.
      const bool Written = I < ImageFiles.size() && !ImageFiles[I].empty();
      J["file"] = Written ? json(ImageFiles[I]) : json(nullptr);
      J["raw_file"] = Written ? json(BgraPathFor(ImageFiles[I])) : json(nullptr);
      Emit(J);
    }
    Emit(SummaryJson(B));
  }

  void WriteBack(const std::vector<Runner::WrittenBack> &Files) override {
    for (const Runner::WrittenBack &W : Files) {
      // An unchanged file has "written" false and, unless something went wrong, a null error; a
      // failed write has "changed" true, "written" false and the reason.
      Emit({{"type", "write_back"},
            {"volume", W.Volume},
            {"file", W.File},
            {"path", W.HostPath},
            {"changed", W.Changed},
            {"written", W.Changed && W.Error.empty()},
            {"error", W.Error.empty() ? json(nullptr) : json(W.Error)}});
    }
  }

  void End(const EndInfo &E) override {
    Emit({{"type", "end"},
          {"boots", E.Boots},
          {"problems", E.Problems},
          {"stopped", E.Stopped ? json(*E.Stopped) : json(nullptr)},
          {"exit_status", E.ExitStatus},
          {"wall_ms", E.WallMs}});
  }

 private:
  json SummaryJson(const BootResult &B) {
    const BootSummary S = Summarize(B);
    // Starting from json::array() makes an empty list come out as [], where a default json value
    // would print null.
    json Messages = json::array(), Errors = json::array(), Applied = json::array(), Refused = json::array(),
         Files = json::array();
    for (const auto &[Id, Text] : S.Messages) Messages.push_back({{"id", Id}, {"text", Text}});
    for (const auto &[Code, Text] : S.Errors) Errors.push_back({{"code", Code}, {"text", Text}});
    for (const RequestRecord *R : S.Applied) Applied.push_back(RequestJson(*R));
    for (const RequestRecord *R : S.Refused) Refused.push_back(RequestJson(*R));
    for (const FileSummary &F : S.Files) {
      json J = {{"volume", F.Volume},
                {"file", F.File},
                {"open_status", F.OpenStatus.empty() ? json(nullptr) : json(F.OpenStatus)},
                {"changed", F.Changed},
                {"created", F.Created},
                {"deleted", F.Deleted},
                {"reads", F.Reads},
                {"writes", F.Writes},
                {"bytes_written", F.BytesWritten},
                {"bytes_differing", F.BytesDiffering}};
      // "record_consumed" is derived: consumed 0 before and 1 after gives true, equal counts give
      // false. Files without provisioning data keep the key, with null.
      if (F.Provisioning) {
        J["provisioning"] = {{"record_count", F.Provisioning->RecordCount},
                             {"consumed_before", F.Provisioning->ConsumedBefore},
                             {"consumed_after", F.Provisioning->ConsumedAfter},
                             {"record_consumed", F.Provisioning->ConsumedAfter > F.Provisioning->ConsumedBefore},
                             {"keep_records", F.Provisioning->KeepRecords}};
      } else {
        J["provisioning"] = nullptr;
      }
      Files.push_back(J);
    }
    // Stays null when the boot asked for no reset; otherwise only the first request is described.
    json Reset = nullptr;
    if (!B.Resets.empty()) {
      const sim::ResetRecord &R = B.Resets.front();
      std::string Data;
      // The text form of the data comes from the first Reset event, which has to be the same
      // request as Resets.front(). Without the break, a later reset's text would be paired with
      // the first one's size and status.
      for (const sim::Event &E : B.Events)
        if (E.Kind == sim::EventKind::Reset) {
          Data = E.Detail;
          break;
        }
      Reset = {{"reset_type", R.Type},
               {"status", StatusJson(R.Status)},
               {"data_size", R.Data.size()},
               {"data", Data},
               {"time_us", R.Time},
               {"before_boot_actions", B.ResetBeforeActions},
               {"boot_went_on", B.ContinuedAfterReset}};
    }
    const EngineFacts &Before = B.EngineBefore, &After = B.EngineAfter;
    // One function renders both sides, so engine_before and engine_after have the same keys and
    // can be compared field by field.
    auto Facts = [](const EngineFacts &F) {
      return json{{"fqdn", F.Fqdn},
                  {"provisioning_state", F.ProvisioningState},
                  {"hashes", F.Hashes},
                  {"added_hashes", F.AddedHashes},
                  {"manageability_on", F.ManageabilityOn},
                  {"unconfigured", F.Unconfigured},
                  {"host_requests", F.HostRequests},
                  {"credential_changes", F.Changes},
                  {"connection_state", F.ConnectionState},
                  {"connection_closes", F.Closes},
                  {"malformed_requests", F.Malformed}};
    };
    // Values that may be missing are written as null, so each summary has the same top-level keys.
    // "virtual_us" is simulated time from the boot's start to its end, unlike "wall_ms".
    json J = {{"type", "summary"},
              {"boot", B.Number},
              {"outcome", S.Outcome},
              {"outcome_text", S.OutcomeText},
              {"entry_status", B.EntryStatus ? json(StatusJson(*B.EntryStatus)) : json(nullptr)},
              {"protocol_installed", B.ProtocolInstalled},
              {"boot_actions_run", B.ActionsRun},
              {"notify_fired", B.NotifyFired},
              {"messages", Messages},
              {"errors", Errors},
              {"credential_accepted", S.CredentialAccepted ? json(*S.CredentialAccepted) : json(nullptr)},
              {"applied", Applied},
              {"refused", Refused},
              {"engine_changes", S.EngineChanges},
              {"engine_before", Facts(Before)},
              {"engine_after", Facts(After)},
              {"files", Files},
              {"images", B.Images.size()},
              {"reset", Reset},
              {"problems", B.Problems},
              {"stopped", B.Stopped ? json(B.StopReason) : json(nullptr)},
              {"virtual_us", B.End - B.Start},
              {"wall_ms", B.WallMs}};
    return J;
  }

  void Emit(const json &J) {
    // Events still waiting belong before this line; without the flush they would appear after it.
    FlushEvents();
    // Indent -1 keeps the object on one line, as JSON Lines needs. With the replace handler,
    // invalid UTF-8 becomes the replacement character; the default handler would throw and end the
    // report.
    mOut << J.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  }
  void FlushEvents() {
    mOut << mEvents;
    mEvents.clear();
  }

  // Held by reference, so the stream must outlive the report.
  std::ostream &mOut;
  ReportOptions mOptions;
  // The boot under way.
  int mBoot = 0, mStreamed = 0;  // mStreamed: the boot whose events came as they happened
  sim::Micros mStart = 0;
  size_t mSeq = 0;
  bool mResetSeen = false;  // events after the first reset request are marked
  std::string mEvents;
};

}  // namespace

std::unique_ptr<Report> MakeJsonReport(std::ostream &Out, ReportOptions Options) {
  return std::make_unique<JsonReport>(Out, Options);
}

}  // namespace mbsim
