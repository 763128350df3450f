// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware scenarios (Firmware/Scenarios/*.json, every examples/*.json and mbsim's built-in
// scenario) on the host simulator, boot by boot as the QEMU harness plays them. Each run gives
// what the same scenario must give under OVMF: the event lines in order (boot UI calls, engine
// requests, status codes, record store, reset), the post codes, the console texts, the files of
// both volumes after every boot, the trace window's writes and whether the boot actions waited.
// The test checks what each firmware scenario is about on the simulator; with MB_PARITY_OUT set
// it also writes all of it, with what the firmware reads (FirmwareScenario.h), to that folder,
// where scripts/test-qemu.sh compares the firmware run against it. MB_PARITY_SCENARIO names one
// JSON file to run instead of the list (scripts/qemu-run.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../../Firmware/Common/ParityLines.h"
#include "../../Firmware/Common/ScenarioFile.h"
#include "FirmwareScenario.h"
#include "JsonReader.h"
#include "ProvisioningFileBuilder.h"
#include "Scenario.h"
#include "Sim/Platform.h"

namespace fs = std::filesystem;
using provtest::Bytes;

namespace {

const fs::path SOURCE_DIR = MB_SOURCE_DIR;
constexpr const char *BUILT_IN = "built-in";

// A scenario by its file (or "built-in"): mbsim's parse and the JSON for the key check.
struct Scenario {
  std::string Name;
  fs::path Path;
  mbsim::Scenario Parsed;
  nlohmann::ordered_json Json;
};

Scenario LoadScenario(const fs::path &Path) {
  Scenario S;
  S.Path = Path;
  if (Path == BUILT_IN) {
    S.Name = BUILT_IN;
    S.Parsed = mbsim::DefaultScenario();
    S.Json = nlohmann::ordered_json::parse(mbsim::DefaultScenarioText());
    return S;
  }
  S.Name = Path.stem().string();
  S.Parsed = mbsim::LoadScenarioFile(Path.string());
  std::ifstream In(Path);
  S.Json = nlohmann::ordered_json::parse(In);
  return S;
}

std::vector<fs::path> ScenarioFiles() {
  if (const char *One = std::getenv("MB_PARITY_SCENARIO")) return {fs::path(One)};
  std::vector<fs::path> Files;
  for (const fs::path &Dir : {SOURCE_DIR / "Firmware" / "Scenarios", SOURCE_DIR / "examples"}) {
    std::vector<fs::path> Here;
    for (const auto &Entry : fs::directory_iterator(Dir))
      if (Entry.path().extension() == ".json") Here.push_back(Entry.path());
    std::sort(Here.begin(), Here.end());
    Files.insert(Files.end(), Here.begin(), Here.end());
  }
  Files.push_back(BUILT_IN);
  return Files;
}

struct BootOutcome {
  fwscenario::FirmwareBoot Firmware;  // what the firmware reads for this boot
  std::string Entry;                  // the entry's status name
  std::vector<std::string> Events;
  std::vector<uint16_t> PostCodes;
  std::vector<std::string> Console;                   // the text of each Print, line ends removed
  std::vector<std::map<std::string, Bytes>> Volumes;  // every volume's files after the boot, in order
  std::vector<sim::ResetRecord> Resets;
  std::vector<sim::TraceMessage> Traces;
  std::vector<sim::TraceWrite> TraceWrites;  // every write to the trace window, in order
  uint64_t ActionPmTimerReads = 0;           // PM-timer reads of RunBootActions (its waits)
  std::vector<sim::DrawnImage> Images;
  std::vector<std::string> Problems;
};

struct ScenarioOutcome {
  std::vector<std::string> Unsupported;  // keys the firmware cannot honour: nothing ran
  std::vector<BootOutcome> Boots;
};

std::string Status(EFI_STATUS Value) {
  CHAR8 Text[24];
  ParityStatusText(Value, Text, sizeof Text);
  return Text;
}

// The simulator's timeline of one boot as the firmware's event lines.
class LineWriter {
 public:
  explicit LineWriter(sim::Platform &P) : P(P) {}

  std::vector<std::string> Convert() {
    for (const sim::Event &E : P.Timeline.Events()) Take(E);
    return std::move(Lines);
  }

 private:
  void Add(const std::string &Line) {
    if (Lines.empty() || Lines.back() != Line) Lines.push_back(Line);
  }
  void Add(const CHAR8 *Line) { Add(std::string(Line)); }

  // A coalesced run of identical timeline events stands for Repeat calls, each with its own
  // record.
  void Take(const sim::Event &E) {
    for (uint64_t Count = 0; Count < E.Repeat; ++Count) TakeOne(E);
  }

  void TakeOne(const sim::Event &E) {
    CHAR8 Line[PARITY_LINE_ROOM];
    switch (E.Kind) {
      case sim::EventKind::Note:
        if (E.Name == "Parity") Add(E.Args);
        break;
      case sim::EventKind::Ui:
        Add("UI " + E.Call() + (E.Name == "ReadKey" || E.Name == "GetScreenResolution" ? " -> " + E.Detail : ""));
        break;
      case sim::EventKind::Kernel:
      case sim::EventKind::Management: {
        const bool Management = E.Kind == sim::EventKind::Management;
        if (E.Detail.rfind("wrong target", 0) == 0) {
          Add(std::string("ENGINE ") + (Management ? "mgmt" : "kernel") + " wrong target");
        } else {
          const sim::EngineRequest &R = P.Engine.Requests().at(NextRequest++);
          const auto Length = static_cast<UINT32>(R.Request.size());
          ParityEngineLine(Line, R.Management, ParityRequestCode(R.Management, R.Request.data(), Length),
                           ParityHash(R.Request.data(), Length), Length, R.Status);
          Add(Line);
        }
        break;
      }
      case sim::EventKind::StatusCode: {
        const sim::StatusCodeReport &R = P.StatusCodeReports.at(NextStatusCode++);
        ParityStatusCodeLine(Line, R.Type, R.Value);
        Add(Line);
        break;
      }
      case sim::EventKind::Reset: {
        const sim::ResetRecord &R = P.Resets.at(NextReset++);
        ParityResetLine(Line, R.Type, R.Status, R.Data.data(), R.Data.size());
        Add(Line);
        break;
      }
      case sim::EventKind::Service:
        if (E.Name == "GetEngineStatus" || E.Name == "GetEngineMode") {
          Add("ENGINE " + E.Name + "() -> " + E.Detail);
        } else if (E.Name == "RecordStore.Read" && E.Args.rfind("size=", 0) == 0) {
          const std::string Result = E.Detail.substr(0, E.Detail.find_first_of(",:"));
          Add("STORE Read " + E.Args + " -> " + Result);
        } else if (E.Name == "RecordStore.Write" && NextWrite < P.RecordStore.Writes.size()) {
          const Bytes &Record = P.RecordStore.Writes.at(NextWrite++);
          ParityStoreWriteLine(Line, Record.data(), Record.size());
          Add(Line);
        }
        break;
      default: break;
    }
  }

  sim::Platform &P;
  std::vector<std::string> Lines;
  size_t NextRequest = 0, NextStatusCode = 0, NextReset = 0, NextWrite = 0;
};

void Mark(sim::Platform &P, const std::string &Line) { P.Timeline.Add(sim::EventKind::Note, "Parity", Line); }

// One boot as the harness plays it: the stand-ins are in place (the boot UI before the entry,
// after it or never, as the scenario says), the driver's entry runs, then RunBootActions as often
// as the scenario says when the driver installed its protocol. The boot's faults are counted
// from its start and its actions happen where mbsim's runner makes them happen. The key script
// restarts at every boot, as the stand-ins' does; the reset hook only records.
BootOutcome RunBoot(mbsim::RunState &R, const std::vector<const mbsim::Plan *> &Plans) {
  sim::Platform &P = R.P;
  P.Ui.Keys(P.Ui.Script());
  P.Boot();
  P.Pool.FailNth(0);
  P.Pool.FailFrom(0);
  P.Pool.ClearMatchingFaults();
  P.Files.ClearFaults();
  P.ClearCallResults();
  P.Ui.ClearReadResults();
  R.Actions.clear();
  R.InstallBootUi = [&P] { P.InstallBootUi(); };
  for (const mbsim::Plan *Plan : Plans)
    for (const mbsim::Step &Step : Plan->AtBoot) Step(R);
  const auto Alive = std::make_shared<bool>(true);
  const sim::Micros Start = P.Clock.Now();
  for (const mbsim::Action &A : R.Actions)
    if (A.At == mbsim::ActionPoint::AtTime)
      P.Clock.At(Start + A.AfterUs, [&R, A, Alive] {
        if (*Alive) A.Do(R);
      });
  const auto RunActions = [&R](mbsim::ActionPoint At) {
    for (const mbsim::Action &A : R.Actions)
      if (A.At == At) A.Do(R);
  };
  P.Timeline.Clear();
  P.Engine.ClearRequests();
  P.Console.Clear();
  P.Resets.clear();
  P.StatusCodeReports.clear();
  P.RecordStore.Writes.clear();
  const size_t PostStart = P.Bus.PostCodes().size();
  const size_t TraceStart = P.Bus.TraceMessages().size();
  const size_t WriteStart = P.Bus.TraceWrites().size();
  const size_t ImageStart = P.Ui.Images().size();

  if (R.Install == mbsim::BootUiInstall::BeforeEntry) P.InstallBootUi();
  RunActions(mbsim::ActionPoint::BeforeEntry);
  const EFI_STATUS Entry = P.RunEntry();
  BootOutcome Out;
  Out.Entry = Status(Entry);
  Mark(P, "LOAD driver " + Out.Entry);
  RunActions(mbsim::ActionPoint::AfterEntry);
  if (R.Install == mbsim::BootUiInstall::AfterEntry) P.InstallBootUi();
  if (P.IsInstalled(gManageabilityBootActionProtocolGuid)) {
    Mark(P, "PROTOCOL ManageabilityBootActionProtocol installed");
    if (R.BootActionCalls > 0) RunActions(mbsim::ActionPoint::BeforeBootActions);
    // As the harness calls it: the first call whatever the entry did, a further one only
    // while no reset was requested.
    for (int Call = 0; Call < R.BootActionCalls && (Call == 0 || P.Resets.empty()); ++Call) {
      Mark(P, "RUN RunBootActions");
      const uint64_t Reads = P.Bus.PmTimerReads();
      P.RunBootActions();
      Out.ActionPmTimerReads += P.Bus.PmTimerReads() - Reads;
      Mark(P, "RETURNED RunBootActions");
    }
    RunActions(mbsim::ActionPoint::AfterBootActions);
  } else {
    Mark(P, "PROTOCOL ManageabilityBootActionProtocol absent");
  }
  *Alive = false;

  Out.Events = LineWriter(P).Convert();
  Out.PostCodes.assign(P.Bus.PostCodes().begin() + static_cast<long>(PostStart), P.Bus.PostCodes().end());
  Out.Traces.assign(P.Bus.TraceMessages().begin() + static_cast<long>(TraceStart), P.Bus.TraceMessages().end());
  Out.TraceWrites.assign(P.Bus.TraceWrites().begin() + static_cast<long>(WriteStart), P.Bus.TraceWrites().end());
  for (const sim::Event &E : P.Timeline.Events()) {
    if (E.Kind != sim::EventKind::Console || E.Name != "Print") continue;
    std::string Text = sim::UnescapeText(E.Args);
    Text.erase(std::remove_if(Text.begin(), Text.end(), [](char C) { return C == '\n' || C == '\r'; }), Text.end());
    if (!Text.empty()) Out.Console.push_back(Text);
  }
  Out.Resets = P.Resets;
  Out.Images.assign(P.Ui.Images().begin() + static_cast<long>(ImageStart), P.Ui.Images().end());
  for (const sim::Volume &V : P.Files.Volumes()) Out.Volumes.push_back(fwscenario::ReadVolume(V).Files);
  Out.Problems = P.Problems();
  return Out;
}

bool SetsSection(const nlohmann::ordered_json &Boot, const char *Section) {
  return Boot.is_object() && Boot.contains(Section);
}

// The scenario's steps on a simulated platform, boot by boot as mbsim applies them; before each
// boot, what the firmware is given is read back from the platform.
ScenarioOutcome RunScenario(const Scenario &Sc) {
  ScenarioOutcome Out;
  Out.Unsupported = fwscenario::FirmwareKeyProblems(Sc.Json);
  if (!Out.Unsupported.empty()) return Out;
  auto P = std::make_unique<sim::Platform>();
  mbsim::RunState R(*P);
  for (const std::string &Secret : Sc.Parsed.Secrets) P->Pool.RegisterSecret(std::string_view(Secret));
  const nlohmann::ordered_json NoBoots = nlohmann::ordered_json::array();
  const nlohmann::ordered_json &Boots =
      Sc.Json.contains("boots") && Sc.Json["boots"].is_array() ? Sc.Json["boots"] : NoBoots;
  for (size_t Index = 0; Index < Sc.Parsed.Boots.size(); ++Index) {
    const nlohmann::ordered_json &Boot = Index < Boots.size() ? Boots[Index] : NoBoots;
    if (Index == 0)
      for (const mbsim::Step &Step : Sc.Parsed.Setup.BeforeBoot) Step(R);
    for (const mbsim::Step &Step : Sc.Parsed.Boots[Index].BeforeBoot) Step(R);
    // Register 0x48 as mbsim's runner sets it: bit 3 given, or following the queued requests.
    uint32_t Status2 = R.Status2 & ~uint32_t{HOST_REQUESTS_PENDING};
    if (R.Pending == mbsim::PendingBit::On ||
        (R.Pending == mbsim::PendingBit::Auto &&
         ((R.Status2 & HOST_REQUESTS_PENDING) != 0 || P->Engine.State().HostRequestWord != 0)))
      Status2 |= HOST_REQUESTS_PENDING;
    P->Bus.SetEngineRegister(ENGINE_FIRMWARE_STATUS2_REGISTER, Status2);
    std::vector<const nlohmann::ordered_json *> Sections;
    if (Index == 0) Sections.push_back(&Sc.Json);
    Sections.push_back(&Boot);
    fwscenario::FirmwareBoot Firmware = fwscenario::SnapshotBoot(
        R, Sc.Name, static_cast<int>(Index + 1), SetsSection(Boot, "engine"), SetsSection(Boot, "volumes"), Sections);
    if (!Firmware.Problems.empty()) {
      for (const std::string &Problem : Firmware.Problems)
        Out.Unsupported.push_back("boot " + std::to_string(Index + 1) + ": " + Problem);
      return Out;
    }
    std::vector<const mbsim::Plan *> Plans;
    if (Index == 0) Plans.push_back(&Sc.Parsed.Setup);
    Plans.push_back(&Sc.Parsed.Boots[Index]);
    Out.Boots.push_back(RunBoot(R, Plans));
    Out.Boots.back().Firmware = std::move(Firmware);
  }
  return Out;
}

// ---- Artifacts for scripts/test-qemu.sh -----------------------------------------------------
void WriteBytes(const fs::path &Path, const Bytes &Data) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

void WriteLines(const fs::path &Path, const std::vector<std::string> &Lines) {
  std::ofstream Out(Path);
  for (const std::string &Line : Lines) Out << Line << '\n';
}

void WriteFiles(const fs::path &Dir, const std::map<std::string, Bytes> &Files) {
  fs::create_directories(Dir);
  for (const auto &[Name, Data] : Files) WriteBytes(Dir / Name, Data);
}

// The trace window's writes as "offset width value" lines (value in hex, 2 digits a byte). QEMU
// logs the window a byte at a time, so writes at consecutive offsets that fit in 8 bytes are
// joined on both sides; the driver's writes never touch each other (data at 0x00, the header at
// 0x10, 0x18 and the end mark at 0x30), so a joined pair is a fault either way.
std::vector<std::string> TraceWriteLines(const std::vector<sim::TraceWrite> &Writes) {
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Joined;
  for (const sim::TraceWrite &W : Writes) {
    std::vector<uint8_t> Bytes;
    for (uint8_t I = 0; I < W.Width; ++I) Bytes.push_back(static_cast<uint8_t>(W.Value >> (8 * I)));
    if (!Joined.empty() && Joined.back().first + Joined.back().second.size() == W.Offset &&
        Joined.back().second.size() + Bytes.size() <= 8)
      Joined.back().second.insert(Joined.back().second.end(), Bytes.begin(), Bytes.end());
    else
      Joined.emplace_back(static_cast<uint32_t>(W.Offset), Bytes);
  }
  std::vector<std::string> Lines;
  for (const auto &[Offset, Bytes] : Joined) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "%02X %zu ", Offset, Bytes.size());
    std::string Line = Text;
    for (auto It = Bytes.rbegin(); It != Bytes.rend(); ++It) {
      std::snprintf(Text, sizeof Text, "%02X", *It);
      Line += Text;
    }
    Lines.push_back(Line);
  }
  return Lines;
}

// What scripts/test-qemu.sh reads: per boot the ESP files (boot<N>/esp, scenario.txt among
// them), the volumes' files to write before it (boot<N>/usb, boot<N>/disk, with a "readonly"
// mark), and what the simulator gave.
void WriteArtifacts(const fs::path &Dir, const Scenario &Sc, const ScenarioOutcome &Outcome) {
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  WriteLines(Dir / "source", {Sc.Path.string()});
  if (!Outcome.Unsupported.empty()) {
    WriteLines(Dir / "unsupported", Outcome.Unsupported);
    return;
  }
  WriteLines(Dir / "boots", {std::to_string(Outcome.Boots.size())});
  for (size_t B = 0; B < Outcome.Boots.size(); ++B) {
    const BootOutcome &Boot = Outcome.Boots[B];
    const fwscenario::FirmwareBoot &F = Boot.Firmware;
    const fs::path In = Dir / ("boot" + std::to_string(B + 1));
    std::map<std::string, Bytes> Esp = F.Images;
    std::string Text = F.Text;
    if (!Boot.Images.empty()) Text += "hold-after-draw 3000\n";  // for the screenshot
    Text += "expect-entry " + Boot.Entry + "\n";
    Text += std::string("expect-reset ") + (Boot.Resets.empty() ? "no" : "yes") + "\n";
    Esp["scenario.txt"] = Bytes(Text.begin(), Text.end());
    if (F.EngineState) Esp["engine" + std::to_string(B + 1) + ".bin"] = *F.EngineState;
    WriteFiles(In / "esp", Esp);
    for (size_t V = 0; F.Volumes && V < F.Volumes->size(); ++V) {
      const fwscenario::VolumeFiles &Volume = (*F.Volumes)[V];
      const std::string Name = "vol" + std::to_string(V + 1);
      WriteFiles(In / Name, Volume.Files);
      WriteLines(In / (Name + ".kind"), {Volume.Usb ? "usb" : "disk"});
      if (Volume.ReadOnly) WriteLines(In / (Name + ".readonly"), {});
    }
    const std::string Prefix = "boot" + std::to_string(B + 1);
    WriteLines(Dir / (Prefix + ".events"), Boot.Events);
    std::vector<std::string> Post;
    for (uint16_t Code : Boot.PostCodes) {
      char Hex[8];
      std::snprintf(Hex, sizeof Hex, "%04X", Code);
      Post.push_back(Hex);
    }
    WriteLines(Dir / (Prefix + ".post"), Post);
    WriteLines(Dir / (Prefix + ".console"), Boot.Console);
    WriteLines(Dir / (Prefix + ".trace"), TraceWriteLines(Boot.TraceWrites));
    WriteLines(Dir / (Prefix + ".waits"), {Boot.ActionPmTimerReads == 0 ? "none" : "some"});
    if (!Boot.Images.empty()) WriteLines(Dir / (Prefix + ".screen"), {});
    for (size_t V = 0; V < Boot.Volumes.size(); ++V)
      WriteFiles(Dir / (Prefix + "-after") / ("vol" + std::to_string(V + 1)), Boot.Volumes[V]);
  }
}

// ---- What each scenario is about -------------------------------------------------------------
bool Has(const std::vector<std::string> &Lines, const std::string &Line) {
  return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

// The slot as consumption leaves it: zeros from EntryOffset to the slot end, RecordPending
// clear, everything else as it was; the counter one higher; nothing else in the file changed.
Bytes Consumed(Bytes File, uint32_t Slot) {
  using namespace provtest;
  const uint64_t Offset = SlotOffsetOf(File, Slot);
  const uint32_t SlotBytes = ReadLe16(File, HEADER_RECORD_BLOCKS) * BLOCK;
  const uint16_t EntryOffset = ReadLe16(File, static_cast<size_t>(Offset) + RECORD_ENTRY_OFFSET);
  std::fill(File.begin() + static_cast<long>(Offset + EntryOffset),
            File.begin() + static_cast<long>(Offset + SlotBytes), 0);
  File[Offset + RECORD_FLAGS] &= static_cast<uint8_t>(~RECORD_PENDING);
  const uint32_t Count = ReadLe32(File, HEADER_CONSUMED) + 1;
  for (int I = 0; I < 4; ++I) File[HEADER_CONSUMED + I] = static_cast<uint8_t>(Count >> (8 * I));
  return File;
}

const std::vector<uint8_t> RESET_DATA = [] {
  std::vector<uint8_t> Data;
  for (char C : std::string("QRZ_RESET")) Data.insert(Data.end(), {static_cast<uint8_t>(C), 0});
  Data.insert(Data.end(), {0, 0});
  const uint8_t *Guid = reinterpret_cast<const uint8_t *>(&gGlobalResetGuid);
  Data.insert(Data.end(), Guid, Guid + sizeof(EFI_GUID));
  return Data;
}();

using Check = std::function<void(const ScenarioOutcome &)>;
const std::map<std::string, Check> CHECKS = {
    {"engine-absent",
     [](const ScenarioOutcome &O) {
       const BootOutcome &B = O.Boots.at(0);
       EXPECT_TRUE(Has(B.Events, "LOAD driver EFI_UNSUPPORTED"));
       EXPECT_TRUE(Has(B.Events, "PROTOCOL ManageabilityBootActionProtocol absent"));
       EXPECT_TRUE(B.PostCodes.empty());
     }},
    {"usb-provisioning",
     [](const ScenarioOutcome &O) {
       ASSERT_EQ(O.Boots.size(), 2u);
       // The stick is the first volume, the internal disk the second.
       const Bytes &Before = O.Boots[0].Firmware.Volumes->at(0).Files.at("setup.bin");
       EXPECT_EQ(O.Boots[0].Volumes.at(0).at("setup.bin"), Consumed(Before, 0));
       EXPECT_EQ(O.Boots[1].Volumes.at(0).at("setup.bin"), Consumed(Consumed(Before, 0), 1));
       for (const BootOutcome &B : O.Boots) {
         EXPECT_EQ(B.Volumes.at(1), O.Boots[0].Firmware.Volumes->at(1).Files) << "the internal disk is never written";
         EXPECT_FALSE(Has(B.Events, "UI ShowError(97,0)"));
         EXPECT_TRUE(Has(B.Events, "UI ShowMessage(109)"));
         ASSERT_FALSE(B.Traces.empty());
         EXPECT_EQ(B.Traces.front().Payload, "POSTCODE = <00000E07>\n");
         EXPECT_EQ(B.Traces.back().Payload, "POSTCODE = <00000E27>\n");
       }
     }},
    {"consent-escape",
     [](const ScenarioOutcome &O) {
       const BootOutcome &B = O.Boots.at(0);
       for (size_t V = 0; V < B.Volumes.size(); ++V) EXPECT_EQ(B.Volumes[V], B.Firmware.Volumes->at(V).Files);
       EXPECT_TRUE(Has(B.Events, "UI ReadKey() -> Escape"));
     }},
    {"unconfigure",
     [](const ScenarioOutcome &O) {
       const BootOutcome &B = O.Boots.at(0);
       ASSERT_EQ(B.Resets.size(), 1u);
       EXPECT_EQ(B.Resets[0].Type, EfiResetPlatformSpecific);
       EXPECT_EQ(B.Resets[0].Status, EFI_SUCCESS);
       EXPECT_EQ(B.Resets[0].Data, RESET_DATA);
       EXPECT_TRUE(Has(B.Events, "UI ShowMessage(118)"));
       EXPECT_TRUE(Has(B.Events, "STATUS Error 0x0300800A"));
     }},
    {"consent-image",
     [](const ScenarioOutcome &O) {
       const BootOutcome &B = O.Boots.at(0);
       EXPECT_TRUE(Has(B.Events, "UI DrawImage(1024,768)"));
       EXPECT_TRUE(Has(B.Events, "UI GetScreenResolution() -> 1024,768"));
       EXPECT_TRUE(B.Resets.empty());
     }},
    {"confirmation",
     [](const ScenarioOutcome &O) {
       const BootOutcome &B = O.Boots.at(0);
       for (const char *Message : {"UI ShowMessage(112)", "UI ShowMessage(111)", "UI ShowMessage(114)"})
         EXPECT_TRUE(Has(B.Events, Message)) << Message;
       ASSERT_EQ(B.Resets.size(), 1u);
       EXPECT_EQ(B.Resets[0].Data, RESET_DATA);
     }},
    {"consent-image-large",
     [](const ScenarioOutcome &O) {
       const BootOutcome &B = O.Boots.at(0);
       EXPECT_TRUE(Has(B.Events, "UI DrawImage(1920,1080)"));
       ASSERT_EQ(B.Images.size(), 1u);
       EXPECT_EQ(B.Images[0].Pixels.size(), 1920u * 1080u);
     }},
    {"network-status-wait",
     [](const ScenarioOutcome &O) {
       const BootOutcome &B = O.Boots.at(0);
       EXPECT_TRUE(Has(B.Events, "UI ShowMessage(117)"));
       EXPECT_EQ(std::count(B.Console.begin(), B.Console.end(), "."), 2);
       EXPECT_TRUE(Has(B.Console, "Varlo (R) Manageability Application Network Status:"));
       EXPECT_TRUE(Has(B.Console, "                              IP Address: 192.168.0.10"));
     }},
    {"no-action",
     [](const ScenarioOutcome &O) {
       const BootOutcome &B = O.Boots.at(0);
       EXPECT_TRUE(Has(B.Events, "RETURNED RunBootActions"));
       EXPECT_EQ(B.ActionPmTimerReads, 0u) << "the boot actions waited";
     }},
    {"remote-connected",
     [](const ScenarioOutcome &O) {
       const BootOutcome &B = O.Boots.at(0);
       EXPECT_TRUE(Has(B.Console, "Connecting to presence.example.com...    Press <ESC> to abort "));
       EXPECT_TRUE(Has(B.Console, "Connected to ZVR Host presence.example.com"));
       EXPECT_TRUE(Has(B.Events, "UI ReadKey() -> Enter"));
     }},
};

class FirmwareScenario : public ::testing::TestWithParam<fs::path> {};

// Every firmware scenario, every example and the built-in scenario run in firmware; the
// firmware scenarios have their checks.
TEST_P(FirmwareScenario, RunsOnTheSimulatorAsTheFirmwareMust) {
  const Scenario Sc = LoadScenario(GetParam());
  const ScenarioOutcome Outcome = RunScenario(Sc);
  if (const char *OutDir = std::getenv("MB_PARITY_OUT")) WriteArtifacts(fs::path(OutDir) / Sc.Name, Sc, Outcome);
  const bool FirmwareOwn = GetParam().parent_path().filename() == "Scenarios";
  const bool Example = GetParam().parent_path().filename() == "examples";
  if (!Outcome.Unsupported.empty()) {
    // Another scenario (scripts/qemu-run.sh's) is only listed with its keys.
    EXPECT_FALSE(FirmwareOwn || Example || Sc.Name == BUILT_IN)
        << GetParam() << " must run in firmware: " << ::testing::PrintToString(Outcome.Unsupported);
    return;
  }
  for (const BootOutcome &B : Outcome.Boots) {
    EXPECT_TRUE(B.Problems.empty()) << ::testing::PrintToString(B.Problems);
    if (B.Events.size() > 3 && B.Events[1] == "PROTOCOL ManageabilityBootActionProtocol installed") {
      ASSERT_FALSE(B.PostCodes.empty());
      EXPECT_EQ(B.PostCodes.front(), POST_CODE_BOOT_ACTIONS_ENTRY);
      EXPECT_EQ(B.PostCodes.back(), POST_CODE_BOOT_ACTIONS_EXIT);
    }
  }
  if (!FirmwareOwn) return;
  const auto Found = CHECKS.find(Sc.Name);
  ASSERT_NE(Found, CHECKS.end()) << "no checks for scenario " << Sc.Name;
  Found->second(Outcome);
}

std::string ScenarioName(const ::testing::TestParamInfo<fs::path> &Info) {
  std::string Name = (Info.param.parent_path().filename() == "examples" ? "example_" : "") + Info.param.stem().string();
  std::replace(Name.begin(), Name.end(), '-', '_');
  return Name;
}

INSTANTIATE_TEST_SUITE_P(FirmwareParity, FirmwareScenario, ::testing::ValuesIn(ScenarioFiles()), ScenarioName);

// With MB_FIRMWARE_SCREENSHOT naming QEMU's screendump (PPM) taken while the last image of boot
// MB_FIRMWARE_BOOT of scenario MB_FIRMWARE_SCENARIO (a JSON file) was held on screen: the screen
// shows exactly the picture that the simulator's DrawImage received, centred on black, scaled
// down by the smallest whole factor that makes it fit (nearest pixel), as the stand-in boot UI
// draws it.
TEST(FirmwareParity, ScreenshotShowsTheDrawnImage) {
  const char *Path = std::getenv("MB_FIRMWARE_SCREENSHOT");
  const char *Name = std::getenv("MB_FIRMWARE_SCENARIO");
  const char *BootText = std::getenv("MB_FIRMWARE_BOOT");
  if (Path == nullptr || Name == nullptr) GTEST_SKIP() << "no firmware screenshot (scripts/test-qemu.sh takes one)";
  const size_t Boot = BootText == nullptr ? 0 : std::stoul(BootText) - 1;
  const ScenarioOutcome Outcome = RunScenario(LoadScenario(Name));
  ASSERT_FALSE(Outcome.Boots.at(Boot).Images.empty());
  const sim::DrawnImage &Drawn = Outcome.Boots[Boot].Images.back();
  std::ifstream In(Path, std::ios::binary);
  std::string Magic;
  uint32_t Width = 0, Height = 0, Max = 0;
  In >> Magic >> Width >> Height >> Max;
  In.get();
  ASSERT_EQ(Magic, "P6");
  ASSERT_EQ(Max, 255u);
  ASSERT_GT(Width, 0u);
  ASSERT_GT(Height, 0u);
  std::vector<uint8_t> Rgb(static_cast<size_t>(Width) * Height * 3);
  In.read(reinterpret_cast<char *>(Rgb.data()), static_cast<std::streamsize>(Rgb.size()));
  ASSERT_TRUE(In) << "short PPM";

  uint32_t Factor = 1;
  while (Drawn.Width / Factor > Width || Drawn.Height / Factor > Height) ++Factor;
  const uint32_t OutWidth = Drawn.Width / Factor, OutHeight = Drawn.Height / Factor;
  const uint32_t Left = (Width - OutWidth) / 2, Top = (Height - OutHeight) / 2;
  size_t Different = 0;
  for (uint32_t Y = 0; Y < Height; ++Y) {
    for (uint32_t X = 0; X < Width; ++X) {
      uint32_t P = 0;  // blue, green, red, reserved; black outside the picture
      if (X >= Left && X < Left + OutWidth && Y >= Top && Y < Top + OutHeight)
        P = Drawn.Pixels[static_cast<size_t>(Y - Top) * Factor * Drawn.Width + (X - Left) * Factor];
      const uint8_t Expected[3] = {static_cast<uint8_t>(P >> 16), static_cast<uint8_t>(P >> 8),
                                   static_cast<uint8_t>(P)};
      if (std::memcmp(Expected, &Rgb[(static_cast<size_t>(Y) * Width + X) * 3], 3) != 0) ++Different;
    }
  }
  EXPECT_EQ(Different, 0u) << "pixels that differ on a " << Width << "x" << Height << " screen showing a "
                           << Drawn.Width << "x" << Drawn.Height << " picture at 1/" << Factor;
}

TEST(FirmwareParity, ScenarioParserRefusesBadLines) {
  struct Case {
    const char *Text;
    UINT32 Line;
  };
  const Case Cases[] = {
      {"name a\nbogus 1\n", 2},
      {"register 0x40\n", 1},
      {"register 0x41 1\n", 1},
      {"trace-control 0x100\n", 1},
      {"key 0 Sideways\n", 1},
      {"image 0 image0.bin\n", 1},
      {"hold-after-draw 30001\n", 1},
      {"engine-mode 0\n", 1},  // the engine comes from its state file, not from lines
      {"fault-call Sideways any 1 once 0x1\n", 1},
      {"fault-call CreateEvent any 0 once 0x1\n", 1},
      {"fault-call LocateProtocol F82792C2-9381-4D12-BC8B-DFC4E73D5A9 1 once 0x1\n", 1},
      {"fault-file Write 1 twice 0x1\n", 1},
      {"fault-pool 1 from 0 10\n", 1},
      {"override 0x04000058 bogus=1\n", 1},
      {"override 0x04000058 patch=4:ABC\n", 1},
      {"override-value GetFlagBits count=1\n", 1},
      {"action sometime key Enter\n", 1},
      {"boot-action-calls 3\n", 1},
  };
  for (const Case &C : Cases) {
    ScenarioSettings S;
    ScenarioError Error;
    EXPECT_FALSE(ParseScenario(C.Text, std::strlen(C.Text), &S, &Error)) << C.Text;
    EXPECT_EQ(Error.Line, C.Line) << C.Text;
  }
}

TEST(FirmwareParity, ScenarioParserReadsWhatTheConverterWrites) {
  const std::string Text =
      "# comment\nname usb-provisioning\nengine-present yes\nboot-ui after-entry\nregister 0x48 0x8\n"
      "trace-control 0x5\npolicy-protocol no\npolicy-flags 0x10\npolicy-hob none\nstate-hob 0x4\n"
      "record-store yes\nkey 250 Enter\nkey 0 fail\nkeys-exhausted fail\nscreen 800 600\nimage 2 image0.bin\n"
      "engine-state engine1.bin\nhold-after-draw 3000\nexpect-entry EFI_UNSUPPORTED\nexpect-reset yes\n"
      "keys console\n";
  ScenarioSettings S;
  ScenarioError Error;
  ASSERT_TRUE(ParseScenario(Text.data(), Text.size(), &S, &Error)) << Error.Line << ": " << Error.Reason;
  EXPECT_STREQ(S.Name, "usb-provisioning");
  EXPECT_EQ(S.BootUiInstall, SCENARIO_BOOT_UI_AFTER_ENTRY);
  ASSERT_EQ(S.RegisterCount, 1u);
  EXPECT_EQ(S.Registers[0].Value, 0x8u);
  EXPECT_FALSE(S.PolicyProtocol);
  EXPECT_FALSE(S.PolicyHob);
  ASSERT_EQ(S.KeyCount, 2u);
  EXPECT_EQ(S.Keys[0].After, 250u);
  EXPECT_EQ(S.Keys[0].Code, KEY_ENTER);
  EXPECT_TRUE(S.Keys[1].Fail);
  EXPECT_TRUE(S.FailWhenExhausted);
  EXPECT_TRUE(S.KeysFromConsole);
  EXPECT_EQ(S.ScreenWidth, 800u);
  ASSERT_EQ(S.ImageCount, 1u);
  EXPECT_STREQ(S.Images[0].FileName, "image0.bin");
  EXPECT_STREQ(S.EngineStateFile, "engine1.bin");
  EXPECT_EQ(S.HoldAfterDrawMs, 3000u);
  EXPECT_STREQ(S.ExpectEntry, "EFI_UNSUPPORTED");
  EXPECT_TRUE(S.ExpectReset);
}

// The lines that script a boot call by call: faults, actions and the engine's replies.
TEST(FirmwareParity, ScenarioParserFillsTheCallScripts) {
  const std::string Text =
      "fault-call LocateProtocol F82792C2-9381-4D12-BC8B-DFC4E73D5A91 3 from 0x800000000000000E\n"
      "fault-pool 2 once 512 0xFFFFFFFFFFFFFFFF 4\nfault-file any 5 once 0x8000000000000007\n"
      "action 1500000 key Enter\naction after-entry host-requests 0x100\nboot-action-calls 2\n"
      "override 0x04000058 count=2 reply-length=8 patch=4:0A0B match=0:01\noverrides-clear\n"
      "override-value GetEngineStatus always value=1\n";
  ScenarioSettings S;
  ScenarioError Error;
  ASSERT_TRUE(ParseScenario(Text.data(), Text.size(), &S, &Error)) << Error.Line << ": " << Error.Reason;
  ASSERT_EQ(S.Faults.CallCount, 1u);
  const CallFault &Call = S.Faults.Calls[0];
  EXPECT_EQ(Call.Service, FAULT_LOCATE_PROTOCOL);
  EXPECT_TRUE(Call.OfProtocol);
  EXPECT_EQ(std::memcmp(&Call.Protocol, &gBootUiProtocolGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(Call.Rule.Nth, 3u);
  EXPECT_TRUE(Call.Rule.From);
  EXPECT_EQ(Call.Status, EFI_NOT_FOUND);
  ASSERT_EQ(S.Faults.PoolCount, 1u);
  EXPECT_EQ(S.Faults.Pool[0].MinSize, 512u);
  EXPECT_EQ(S.Faults.Pool[0].PoolType, static_cast<UINT32>(EfiBootServicesData));
  ASSERT_EQ(S.Faults.FileCount, 1u);
  EXPECT_EQ(S.Faults.Files[0].Op, FAULT_ANY_FILE_OPERATION);
  ASSERT_EQ(S.ActionCount, 2u);
  EXPECT_EQ(S.Actions[0].At, ACTION_AT_TIME);
  EXPECT_EQ(S.Actions[0].AfterUs, 1500000u);
  EXPECT_EQ(S.Actions[0].Value, static_cast<UINT32>(KEY_ENTER));
  EXPECT_EQ(S.Actions[1].At, ACTION_AFTER_ENTRY);
  EXPECT_EQ(S.Actions[1].Effect, ACTION_HOST_REQUESTS);
  EXPECT_EQ(S.BootActionCalls, 2u);
  // The clearing drops the override before it, as the simulator's engine does.
  EXPECT_TRUE(S.Overrides.Clear);
  ASSERT_EQ(S.Overrides.Count, 1u);
  EXPECT_EQ(S.Overrides.Entries[0].Kind, OVERRIDE_ENGINE_STATUS_CALL);
  EXPECT_TRUE(S.Overrides.Entries[0].Always);
  EXPECT_EQ(S.Overrides.Entries[0].Value, 1u);

  const std::string One = "override 0x04000058 count=2 reply-length=8 patch=4:0A0B match=0:01\n";
  ScenarioSettings Single;
  ASSERT_TRUE(ParseScenario(One.data(), One.size(), &Single, &Error)) << Error.Reason;
  const EngineOverrideEntry &O = Single.Overrides.Entries[0];
  EXPECT_EQ(O.Code, 0x04000058u);
  EXPECT_EQ(O.Count, 2u);
  EXPECT_EQ(O.Fields, static_cast<UINT32>(OVERRIDE_REPLY_LENGTH));
  EXPECT_EQ(O.ReplyLength, 8u);
  ASSERT_EQ(O.PatchCount, 1u);
  EXPECT_EQ(O.Patches[0].Offset, 4u);
  EXPECT_EQ(O.Patches[0].Length, 2u);
  EXPECT_EQ(O.Patches[0].Bytes[1], 0x0Bu);
  ASSERT_EQ(O.MatchCount, 1u);
}

// The one counting rule of injected failures, as both the simulator and the firmware use it.
TEST(FirmwareParity, FaultRuleFailsTheNthCallOrEveryOneFromIt) {
  struct Case {
    uint64_t Nth;
    bool From;
    const char *Fails;  // of the first six calls
  };
  for (const Case &C :
       {Case{1, false, "X....."}, Case{3, false, "..X..."}, Case{3, true, "..XXXX"}, Case{0, true, "......"}}) {
    sim::FaultRule Rule{C.Nth, C.From};
    std::string Seen;
    for (int Call = 0; Call < 6; ++Call) Seen += Rule.Fails() ? 'X' : '.';
    EXPECT_EQ(Seen, C.Fails) << C.Nth << (C.From ? " from" : " once");
  }
}

}  // namespace
