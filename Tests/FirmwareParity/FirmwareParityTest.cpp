// The firmware test scenarios (Firmware/Scenarios/*.scn) run on the host simulator. Each run
// gives what the same scenario must give under OVMF: the event lines in order (boot UI calls,
// engine requests, status codes, record store, reset), the post codes, the console texts and
// the bytes of both setup.bin files after every boot. The test checks what each scenario is
// about on the simulator; with MB_PARITY_OUT set it also writes all of it, and the disks'
// initial setup.bin files, to that folder, where scripts/test-qemu.sh compares the firmware
// run against it.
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
#include "ProvisioningFileBuilder.h"
#include "Sim/Platform.h"

namespace fs = std::filesystem;
using provtest::Bytes;

namespace {

const fs::path kScenarioDir = fs::path(MB_SOURCE_DIR) / "Firmware" / "Scenarios";
const fs::path kDataDir = MB_SHARED_DATA_DIR;
constexpr const char *kCredential = "Engine-Admin1";

// ---- The disks' setup.bin files, by the recipe names the scenarios use ----------------------
Bytes Recipe(const std::string &Name) {
  using namespace provtest;
  ProvisioningFileBuilder File;
  if (Name == "two-records") {
    File.Record()
        .Credential(kCredential)
        .Entry("WordSetting", U32(0x1234))
        .Entry("HostName", Text("host-one"))
        .Entry("DomainName", Text("example.com"));
    File.Record().Credential(kCredential).Entry("TextSetting", Text("second record")).Entry("ByteSetting", U8(7));
  } else if (Name == "one-record") {
    File.Record().Credential(kCredential).Entry("WordSetting", U32(0x9999));
  } else {
    throw std::invalid_argument("unknown setup.bin recipe " + Name);
  }
  return File.Build();
}

struct Scenario {
  std::string Name;
  std::string Text;
  ScenarioSettings Settings;
};

Scenario LoadScenario(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  Scenario S;
  S.Text.assign(std::istreambuf_iterator<char>(In), {});
  EngineCoreState Scratch;
  ScenarioError Error;
  if (!ParseScenario(S.Text.data(), S.Text.size(), &S.Settings, &Scratch, &Error))
    throw std::runtime_error(Path.string() + ":" + std::to_string(Error.Line) + ": " + Error.Reason);
  S.Name = S.Settings.Name;
  return S;
}

std::vector<fs::path> ScenarioFiles() {
  std::vector<fs::path> Files;
  for (const auto &Entry : fs::directory_iterator(kScenarioDir))
    if (Entry.path().extension() == ".scn") Files.push_back(Entry.path());
  std::sort(Files.begin(), Files.end());
  return Files;
}

struct BootOutcome {
  std::vector<std::string> Events;
  std::vector<uint16_t> PostCodes;
  std::vector<std::string> Console;  // the text of each Print, line ends removed
  std::optional<Bytes> Usb, Disk;    // setup.bin after the boot
  std::vector<sim::ResetRecord> Resets;
  std::vector<sim::TraceMessage> Traces;
  // The trace channel window as plain memory holds it after every write so far (the firmware
  // test serves it from memory that keeps the last value written at each offset).
  Bytes TraceWindow;
  std::vector<sim::DrawnImage> Images;
  std::vector<std::string> Problems;
};

constexpr size_t kTraceWindowBytes = 64;

struct ScenarioOutcome {
  std::optional<Bytes> UsbBefore, DiskBefore;
  Bytes Registers;  // the engine window's bytes 0x40..0x63 of the engine function
  std::vector<BootOutcome> Boots;
};

std::string Status(EFI_STATUS Value) {
  CHAR8 Text[24];
  ParityStatusText(Value, Text, sizeof Text);
  return Text;
}

std::string Unescape(const std::string &Escaped) {
  std::string Out;
  for (size_t I = 0; I < Escaped.size(); ++I) {
    if (Escaped[I] != '\\' || I + 1 == Escaped.size()) {
      Out += Escaped[I];
      continue;
    }
    const char Next = Escaped[++I];
    if (Next == 'n') Out += '\n';
    else if (Next == 'r') Out += '\r';
    else if (Next == 'x' && I + 2 < Escaped.size()) {
      Out += static_cast<char>(std::stoi(Escaped.substr(I + 1, 2), nullptr, 16));
      I += 2;
    } else {
      Out += Next;
    }
  }
  return Out;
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
        if (E.Name == "GetEngineStatus" || E.Name == "GetEngineMode") {
          Add("ENGINE " + E.Name + "() -> " + E.Detail);
        } else if (E.Detail.rfind("wrong target", 0) == 0) {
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
        if (E.Name == "RecordStore.Read" && E.Args.rfind("size=", 0) == 0) {
          const std::string Result = E.Detail.substr(0, E.Detail.find_first_of(",:"));
          Add("STORE Read " + E.Args + " -> " + Result);
        } else if (E.Name == "RecordStore.Write" && NextWrite < P.RecordStore.Writes.size()) {
          const Bytes &Record = P.RecordStore.Writes.at(NextWrite++);
          ParityStoreWriteLine(Line, Record.data(), Record.size());
          Add(Line);
        }
        break;
      default:
        break;
    }
  }

  sim::Platform &P;
  std::vector<std::string> Lines;
  size_t NextRequest = 0, NextStatusCode = 0, NextReset = 0, NextWrite = 0;
};

void Mark(sim::Platform &P, const std::string &Line) { P.Timeline.Add(sim::EventKind::Note, "Parity", Line); }

// One boot as the harness plays it: the stand-ins (the boot UI among them) are in place, the
// driver's entry runs, then RunBootActions when the driver installed its protocol.
BootOutcome RunBoot(sim::Platform &P, const ScenarioSettings &S) {
  P.Ui.Keys(std::vector<sim::KeyStep>(S.Keys, S.Keys + S.KeyCount));  // the key script restarts at every boot
  P.Boot();
  P.Timeline.Clear();
  P.Engine.ClearRequests();
  P.Console.Clear();
  P.Resets.clear();
  P.StatusCodeReports.clear();
  P.RecordStore.Writes.clear();
  const size_t PostStart = P.Bus.PostCodes().size();
  const size_t TraceStart = P.Bus.TraceMessages().size();

  P.InstallBootUi();
  const EFI_STATUS Entry = P.RunEntry();
  Mark(P, "LOAD driver " + Status(Entry));
  if (P.IsInstalled(gManageabilityBootActionProtocolGuid)) {
    Mark(P, "PROTOCOL ManageabilityBootActionProtocol installed");
    Mark(P, "RUN RunBootActions");
    P.RunBootActions();
    Mark(P, "RETURNED RunBootActions");
  } else {
    Mark(P, "PROTOCOL ManageabilityBootActionProtocol absent");
  }

  BootOutcome Out;
  Out.Events = LineWriter(P).Convert();
  Out.PostCodes.assign(P.Bus.PostCodes().begin() + static_cast<long>(PostStart), P.Bus.PostCodes().end());
  Out.Traces.assign(P.Bus.TraceMessages().begin() + static_cast<long>(TraceStart), P.Bus.TraceMessages().end());
  Out.TraceWindow.assign(kTraceWindowBytes, 0);
  for (const sim::TraceWrite &W : P.Bus.TraceWrites())
    for (uint8_t I = 0; I < W.Width && W.Offset + I < kTraceWindowBytes; ++I)
      Out.TraceWindow[W.Offset + I] = static_cast<uint8_t>(W.Value >> (8 * I));
  for (const sim::Event &E : P.Timeline.Events()) {
    if (E.Kind != sim::EventKind::Console || E.Name != "Print") continue;
    std::string Text = Unescape(E.Args);
    Text.erase(std::remove_if(Text.begin(), Text.end(), [](char C) { return C == '\n' || C == '\r'; }), Text.end());
    if (!Text.empty()) Out.Console.push_back(Text);
  }
  Out.Resets = P.Resets;
  Out.Images = P.Ui.Images();
  if (sim::Volume *V = P.Files.Find("usb0")) Out.Usb = *V->File("setup.bin");
  if (sim::Volume *V = P.Files.Find("disk0")) Out.Disk = *V->File("setup.bin");
  Out.Problems = P.Problems();
  return Out;
}

ScenarioOutcome RunScenario(const Scenario &Sc) {
  const ScenarioSettings &S = Sc.Settings;
  sim::PlatformOptions Options;
  Options.PolicyProtocol = S.PolicyProtocol;
  Options.PolicyHob = S.PolicyHob;
  Options.PolicyHobFlags = S.PolicyHobFlags;
  Options.StateHob = S.StateHob;
  Options.StateHobFlags = S.StateHobFlags;
  Options.RecordStore = S.RecordStore;
  auto P = std::make_unique<sim::Platform>(Options);
  P->Policy.SetFlags(S.PolicyFlags);
  for (UINT32 I = 0; I < S.RegisterCount; ++I) P->Bus.SetEngineRegister(S.Registers[I].Register, S.Registers[I].Value);
  P->Bus.SetTraceControl(S.TraceControl);
  P->Ui.ScreenFirst = S.ScreenWidth;
  P->Ui.ScreenSecond = S.ScreenHeight;
  P->Ui.KeyWhenExhausted = S.KeyWhenExhausted;
  P->Ui.FailWhenExhausted = S.FailWhenExhausted != FALSE;

  ScenarioSettings Again;
  ScenarioError Error;
  if (!ParseScenario(Sc.Text.data(), Sc.Text.size(), &Again, &P->Engine.State(), &Error))
    throw std::runtime_error("scenario " + Sc.Name + " no longer parses");
  for (UINT32 I = 0; I < S.ImageCount; ++I) P->Engine.SetImageFromFile(S.Images[I].Id, kDataDir / S.Images[I].FileName);

  ScenarioOutcome Out;
  // Firmware status 1 to 3 as the driver reads them, and the dwords between them (not served: 0).
  for (uint32_t Register = ENGINE_FIRMWARE_STATUS1_REGISTER; Register <= ENGINE_FIRMWARE_STATUS3_REGISTER; Register += 4) {
    const bool Served = Register == ENGINE_FIRMWARE_STATUS1_REGISTER || Register == ENGINE_FIRMWARE_STATUS2_REGISTER ||
                        Register == ENGINE_FIRMWARE_STATUS3_REGISTER;
    const uint32_t Value = Served ? P->Bus.EngineRegister(Register) : 0;
    for (int I = 0; I < 4; ++I) Out.Registers.push_back(static_cast<uint8_t>(Value >> (8 * I)));
  }
  if (S.UsbStick[0] != 0) {
    Out.UsbBefore = Recipe(S.UsbStick);
    P->Files.AddUsbStick("usb0").Files["setup.bin"] = *Out.UsbBefore;
  }
  if (S.InternalDisk[0] != 0) {
    Out.DiskBefore = Recipe(S.InternalDisk);
    P->Files.AddInternalDisk("disk0").Files["setup.bin"] = *Out.DiskBefore;
  }
  for (UINT32 Boot = 0; Boot < S.Boots; ++Boot) Out.Boots.push_back(RunBoot(*P, S));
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

void WriteArtifacts(const fs::path &Dir, const Scenario &Sc, const ScenarioOutcome &Outcome) {
  fs::create_directories(Dir);
  if (Outcome.UsbBefore) WriteBytes(Dir / "usb.bin", *Outcome.UsbBefore);
  if (Outcome.DiskBefore) WriteBytes(Dir / "disk.bin", *Outcome.DiskBefore);
  WriteLines(Dir / "boots", {std::to_string(Outcome.Boots.size())});
  WriteBytes(Dir / "registers", Outcome.Registers);
  std::vector<std::string> Images;
  for (UINT32 I = 0; I < Sc.Settings.ImageCount; ++I) Images.push_back(Sc.Settings.Images[I].FileName);
  WriteLines(Dir / "images", Images);
  for (size_t B = 0; B < Outcome.Boots.size(); ++B) {
    const BootOutcome &Boot = Outcome.Boots[B];
    const std::string Prefix = "boot" + std::to_string(B + 1);
    WriteLines(Dir / (Prefix + ".events"), Boot.Events);
    std::vector<std::string> Post;
    for (uint16_t Code : Boot.PostCodes) {
      char Text[8];
      std::snprintf(Text, sizeof Text, "%04X", Code);
      Post.push_back(Text);
    }
    WriteLines(Dir / (Prefix + ".post"), Post);
    WriteLines(Dir / (Prefix + ".console"), Boot.Console);
    WriteBytes(Dir / (Prefix + ".trace"), Boot.TraceWindow);
    if (Boot.Usb) WriteBytes(Dir / (Prefix + "-usb.bin"), *Boot.Usb);
    if (Boot.Disk) WriteBytes(Dir / (Prefix + "-disk.bin"), *Boot.Disk);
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
  std::fill(File.begin() + static_cast<long>(Offset + EntryOffset), File.begin() + static_cast<long>(Offset + SlotBytes), 0);
  File[Offset + RECORD_FLAGS] &= static_cast<uint8_t>(~RECORD_PENDING);
  const uint32_t Count = ReadLe32(File, HEADER_CONSUMED) + 1;
  for (int I = 0; I < 4; ++I) File[HEADER_CONSUMED + I] = static_cast<uint8_t>(Count >> (8 * I));
  return File;
}

const std::vector<uint8_t> kResetData = [] {
  std::vector<uint8_t> Data;
  for (char C : std::string("QRZ_RESET")) Data.insert(Data.end(), {static_cast<uint8_t>(C), 0});
  Data.insert(Data.end(), {0, 0});
  const uint8_t *Guid = reinterpret_cast<const uint8_t *>(&gGlobalResetGuid);
  Data.insert(Data.end(), Guid, Guid + sizeof(EFI_GUID));
  return Data;
}();

using Check = std::function<void(const ScenarioOutcome &)>;
const std::map<std::string, Check> kChecks = {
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
       EXPECT_EQ(*O.Boots[0].Usb, Consumed(*O.UsbBefore, 0));
       EXPECT_EQ(*O.Boots[1].Usb, Consumed(Consumed(*O.UsbBefore, 0), 1));
       for (const BootOutcome &B : O.Boots) {
         EXPECT_EQ(*B.Disk, *O.DiskBefore) << "the internal disk is never written";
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
       EXPECT_EQ(*B.Usb, *O.UsbBefore);
       EXPECT_EQ(*B.Disk, *O.DiskBefore);
       EXPECT_TRUE(Has(B.Events, "UI ReadKey() -> Escape"));
     }},
    {"unconfigure",
     [](const ScenarioOutcome &O) {
       const BootOutcome &B = O.Boots.at(0);
       ASSERT_EQ(B.Resets.size(), 1u);
       EXPECT_EQ(B.Resets[0].Type, EfiResetPlatformSpecific);
       EXPECT_EQ(B.Resets[0].Status, EFI_SUCCESS);
       EXPECT_EQ(B.Resets[0].Data, kResetData);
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
       EXPECT_EQ(B.Resets[0].Data, kResetData);
     }},
    {"consent-image-large",
     [](const ScenarioOutcome &O) {
       const BootOutcome &B = O.Boots.at(0);
       EXPECT_TRUE(Has(B.Events, "UI DrawImage(1920,1080)"));
       ASSERT_EQ(B.Images.size(), 1u);
       EXPECT_EQ(B.Images[0].Pixels.size(), 1920u * 1080u);
     }},
    {"network-status",
     [](const ScenarioOutcome &O) {
       const BootOutcome &B = O.Boots.at(0);
       EXPECT_TRUE(Has(B.Events, "UI ShowMessage(117)"));
       EXPECT_EQ(std::count(B.Console.begin(), B.Console.end(), "."), 2);
       EXPECT_TRUE(Has(B.Console, "Varlo (R) Manageability Application Network Status:"));
       EXPECT_TRUE(Has(B.Console, "                              IP Address: 192.168.0.10"));
     }},
    {"remote-assistance",
     [](const ScenarioOutcome &O) {
       const BootOutcome &B = O.Boots.at(0);
       EXPECT_TRUE(Has(B.Console, "Connecting to presence.example.com...    Press <ESC> to abort "));
       EXPECT_TRUE(Has(B.Console, "Connected to ZVR Host presence.example.com"));
       EXPECT_TRUE(Has(B.Events, "UI ReadKey() -> Enter"));
     }},
};

class FirmwareScenario : public ::testing::TestWithParam<fs::path> {};

TEST_P(FirmwareScenario, RunsOnTheSimulatorAsTheFirmwareMust) {
  const Scenario Sc = LoadScenario(GetParam());
  const ScenarioOutcome Outcome = RunScenario(Sc);
  if (const char *OutDir = std::getenv("MB_PARITY_OUT")) WriteArtifacts(fs::path(OutDir) / Sc.Name, Sc, Outcome);
  for (const BootOutcome &B : Outcome.Boots) {
    EXPECT_TRUE(B.Problems.empty()) << ::testing::PrintToString(B.Problems);
    if (B.Events.size() > 3 && B.Events[1] == "PROTOCOL ManageabilityBootActionProtocol installed") {
      ASSERT_FALSE(B.PostCodes.empty());
      EXPECT_EQ(B.PostCodes.front(), POST_CODE_BOOT_ACTIONS_ENTRY);
      EXPECT_EQ(B.PostCodes.back(), POST_CODE_BOOT_ACTIONS_EXIT);
    }
    EXPECT_EQ(!B.Resets.empty(), Sc.Settings.ExpectReset != FALSE);
    EXPECT_TRUE(Has(B.Events, std::string("LOAD driver ") + Sc.Settings.ExpectEntry));
  }
  const auto Found = kChecks.find(Sc.Name);
  ASSERT_NE(Found, kChecks.end()) << "no checks for scenario " << Sc.Name;
  Found->second(Outcome);
}

std::string ScenarioName(const ::testing::TestParamInfo<fs::path> &Info) {
  std::string Name = Info.param.stem().string();
  std::replace(Name.begin(), Name.end(), '-', '_');
  return Name;
}

INSTANTIATE_TEST_SUITE_P(FirmwareParity, FirmwareScenario, ::testing::ValuesIn(ScenarioFiles()), ScenarioName);

// With MB_FIRMWARE_SCREENSHOT naming QEMU's screendump (PPM) taken while the last image of
// scenario MB_FIRMWARE_SCENARIO was held on screen: the screen shows exactly the picture that
// the simulator's DrawImage received, centred on black, scaled down by the smallest whole factor
// that makes it fit (nearest pixel), as the stand-in boot UI draws it.
TEST(FirmwareParity, ScreenshotShowsTheDrawnImage) {
  const char *Path = std::getenv("MB_FIRMWARE_SCREENSHOT");
  const char *Name = std::getenv("MB_FIRMWARE_SCENARIO");
  if (Path == nullptr || Name == nullptr) GTEST_SKIP() << "no firmware screenshot (scripts/test-qemu.sh takes one)";
  const ScenarioOutcome Outcome = RunScenario(LoadScenario(kScenarioDir / (std::string(Name) + ".scn")));
  ASSERT_FALSE(Outcome.Boots.at(0).Images.empty());
  const sim::DrawnImage &Drawn = Outcome.Boots[0].Images.back();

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
      const uint8_t Expected[3] = {static_cast<uint8_t>(P >> 16), static_cast<uint8_t>(P >> 8), static_cast<uint8_t>(P)};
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
      {"boots 5\n", 1},
      {"key 0 Sideways\n", 1},
      {"setting 0x99999999999 1\n", 1},
      {"credential 0123456789abcdef0123456789abcdef0\n", 1},
      {"consent-steps\n", 1},
  };
  for (const Case &C : Cases) {
    ScenarioSettings S;
    EngineCoreState E;
    ScenarioError Error;
    EXPECT_FALSE(ParseScenario(C.Text, std::strlen(C.Text), &S, &E, &Error)) << C.Text;
    EXPECT_EQ(Error.Line, C.Line) << C.Text;
  }
}

TEST(FirmwareParity, ScenarioParserFillsTheEngineModel) {
  const std::string Text =
      "# comment\nhost-requests 0x102\nengine-statuses 1 1 0\nconsent-steps 2 1:Escape 3:7\n"
      "key 250 Enter\nkey 0 fail\nkeys-exhausted fail\npolicy-hob none\ncredential Secret\n";
  ScenarioSettings S;
  EngineCoreState E;
  ScenarioError Error;
  ASSERT_TRUE(ParseScenario(Text.data(), Text.size(), &S, &E, &Error)) << Error.Line << ": " << Error.Reason;
  EXPECT_EQ(E.HostRequestWord, 0x102u);
  EXPECT_EQ(E.Statuses.Count, 3u);
  EXPECT_EQ(E.Consent.StepCount, 3u);
  EXPECT_EQ(E.Consent.Steps[1].Key, 1u);
  EXPECT_EQ(E.Consent.Steps[2].Key, 7u);
  EXPECT_EQ(E.Consent.Steps[0].Key, ENGINE_ANY_KEY);
  ASSERT_EQ(S.KeyCount, 2u);
  EXPECT_EQ(S.Keys[0].After, 250u);
  EXPECT_EQ(S.Keys[0].Code, KEY_ENTER);
  EXPECT_TRUE(S.Keys[1].Fail);
  EXPECT_TRUE(S.FailWhenExhausted);
  EXPECT_FALSE(S.PolicyHob);
  EXPECT_EQ(E.CredentialLength, 6u);
}

}  // namespace
