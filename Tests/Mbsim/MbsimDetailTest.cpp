// SPDX-License-Identifier: BSD-2-Clause-Patent
// mbsim's detailed record (--json): every event and platform call the driver causes, the wire
// of every engine exchange, secrets masked unless shown, the scenario keys that script the
// platform, and docs/scenarios.md naming every event kind and field the JSON carries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "JsonReader.h"
#include "Report.h"
#include "Runner.h"
#include "Scenario.h"

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

namespace {

// A scenario run with the detailed record, and its JSON Lines and readable output.
struct DetailedRun {
  // Parses the scenario, runs it with the detailed record switched on, and passes each finished
  // boot to a JSON and a text report. The JSON text is then split into lines and parsed back, so
  // the tests look at the output a reader would get and not at the simulator's own structures. A
  // scenario that does not parse throws out of the constructor and fails the test.
  explicit DetailedRun(const std::string &ScenarioText, bool ShowSecrets = false, const std::string &BaseDir = ".",
                       const std::string &File = "test.json") {
    Scenario = mbsim::ParseScenario(ScenarioText, File, BaseDir);
    mbsim::RunOptions Options;
    Options.Detailed = true;
    Options.ShowSecrets = ShowSecrets;
    mbsim::Runner Runner(Scenario, Options);
    std::ostringstream JsonOut, TextOut;
    auto Json = mbsim::MakeJsonReport(JsonOut, {});
    auto Readable = mbsim::MakeTextReport(TextOut, {});
    // Both reports are begun with the scenario before the first boot reaches them.
    Json->Begin(Scenario);
    Readable->Begin(Scenario);
    Runner.Run([&](const mbsim::BootResult &Boot) {
      // A copy is kept because the callback only receives a reference.
      Boots.push_back(Boot);
      Json->Boot(Boot, {});
      Readable->Boot(Boot, {});
    });
    Jsonl = JsonOut.str();
    Text = TextOut.str();
    std::istringstream Lines(Jsonl);
    for (std::string Line; std::getline(Lines, Line);) {
      // A line that is not valid JSON throws, so building a DetailedRun also checks that each line
      // stands alone as JSON.
      json J = json::parse(Line);
      // Lines of other types are left out of Events but remain in Jsonl.
      if (J["type"] == "event") Events.push_back(std::move(J));
    }
  }
  // The events of one kind and name, in order.
  std::vector<json> Of(const std::string &Kind, const std::string &Name) const {
    // Returns copies, and an empty vector when nothing matches. Callers that want the first event
    // use at(0), which then throws, or assert the size before indexing.
    std::vector<json> Out;
    for (const json &E : Events)
      if (E["kind"] == Kind && E["name"] == Name) Out.push_back(E);
    return Out;
  }
  mbsim::Scenario Scenario;
  std::vector<mbsim::BootResult> Boots;
  std::vector<json> Events;
  // The complete outputs, kept for searches over the whole text such as the one for secrets.
  std::string Jsonl, Text;
};

// A fragment without outer braces, like the three below; Stick joins them into one object. The
// record on the stick carries the same credential that kEngine gives the engine.
constexpr char STICK[] = R"("volumes": [{"name": "usb0", "files": {"setup.bin": {"provisioning": {"records": [
    {"credential": "Engine-Admin1", "entries": [{"name": "HostName", "text": "first"}]}]}}}}])";
constexpr char kPolicy[] = R"("policy": {"flags": ["removableMediaProvisioning"]})";
constexpr char kEngine[] = R"("engine": {"credential": "Engine-Admin1"})";
constexpr char KEYS[] = R"("ui": {"keys": [{"key": "Enter"}, {"key": "Enter"}]})";

// A provisioning stick the user applies, with more sections.
std::string Stick(const std::string &More = "", const char *Engine = kEngine, const char *Keys = KEYS,
                  const char *Policy = kPolicy) {
  // Engine, Keys and Policy take the place of the default fragments, so a test that changes one of
  // these sections does not end up with the section twice. More is for further sections and brings
  // its own commas between them; when empty, it adds no trailing comma.
  return "{" + std::string(STICK) + ", " + Engine + ", " + Keys + ", " + Policy + (More.empty() ? "" : ", " + More) +
         "}";
}

// Gives two lower-case digits per byte, matching the case of the hex in the record: "E" becomes
// "45". The loop variable is unsigned so that the shift cannot produce a negative index.
std::string HexOf(const std::string &Text) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string Out;
  for (unsigned char C : Text) {
    Out += DIGITS[C >> 4];
    Out += DIGITS[C & 15];
  }
  return Out;
}

// ---- The wire and the secrets ---------------------------------------------------------------
TEST(DetailTest, AnEngineExchangeCarriesItsBytesWithTheCredentialMasked) {
  const DetailedRun Run(Stick());
  const std::vector<json> Verify = Run.Of("kernel", "VerifyCredential");
  ASSERT_EQ(Verify.size(), 1u);
  const json &V = Verify[0];
  // 12 bytes shown in the request below plus the 32 masked ones.
  EXPECT_EQ(V["send_length"], 44);
  EXPECT_EQ(V["target"]["client_address"], 7);
  // Header word, then the length byte 13 at offset 11, then the whole 32-byte field masked.
  EXPECT_EQ(V["request_hex"], "02020000000000000000000d<32 bytes>");
  EXPECT_EQ(V["reply_length"], 12);
  EXPECT_EQ(V["reply_header"]["result"], 0);
  EXPECT_EQ(V["receive_length"].get<int>(), 12);
  EXPECT_EQ(V["status"], "EFI_SUCCESS");
  const std::vector<json> Control = Run.Of("command", "ControlHostConfiguration");
  ASSERT_FALSE(Control.empty());
  // The command number decoded from the header must agree with the code the event is filed under.
  EXPECT_EQ(Control[0]["request_header"]["command"], Control[0]["code"]);
  // The record spells out each byte as two digits. This holds only where nothing is masked, since
  // a mask is shorter than the bytes it replaces.
  EXPECT_EQ(Control[0]["request_hex"].get<std::string>().size(), Control[0]["send_length"].get<size_t>() * 2);
  EXPECT_EQ(Control[0]["reply_hex"].get<std::string>().size(), Control[0]["reply_length"].get<size_t>() * 2);
  EXPECT_THAT(Control[0]["target"]["client_guid"].get<std::string>(), ::testing::StartsWith("{"));
}

TEST(DetailTest, SecretsAppearInNoOutputUnlessShown) {
  for (const bool Show : {false, true}) {
    const DetailedRun Run(Stick(), Show);
    for (const std::string &Output : {Run.Jsonl, Run.Text}) {
      if (Show) {
        EXPECT_THAT(Output, HasSubstr("Engine-Admin1"));
      } else {
        EXPECT_THAT(Output, Not(HasSubstr("Engine-Admin1")));
        EXPECT_THAT(Output, Not(HasSubstr(HexOf("Engine-Admin1"))));
        EXPECT_THAT(Output, Not(HasSubstr(HexOf("Engine-Admin1").substr(0, 8))));
      }
    }
    if (Show) {
      EXPECT_THAT(Run.Jsonl, HasSubstr(HexOf("Engine-Admin1")));
    }
    EXPECT_TRUE(Run.Boots[0].Problems.empty());
  }
}

TEST(DetailTest, EveryDelayIsAnEventWithTheTimeAskedForAndNothingIsFolded) {
  const DetailedRun Run(Stick("", kEngine, R"("ui": {"keys": [{"key": "Enter", "afterMs": 100}, {"key": "Enter"}]})"));
  const std::vector<json> Delays = Run.Of("wait", "MicroSecondDelay");
  ASSERT_GE(Delays.size(), 100u);
  for (const json &D : Delays) {
    const uint64_t Asked = D["requested_us"], Took = D["took_us"];
    EXPECT_GE(Took, Asked);
    EXPECT_LT(Took, Asked + 20);
    // The passes as the timer code's reads showed them: each N + 1 ticks for its N, and together
    // what the time asked for makes.
    const std::vector<uint64_t> Passes = D["pass_ticks"];
    ASSERT_EQ(D["passes"], Passes.size());
    uint64_t Sum = 0;
    for (const uint64_t Ticks : Passes) Sum += Ticks - 1;
    EXPECT_EQ(Sum, D["derived_ticks"].get<uint64_t>());
    EXPECT_LE(D["timer_reads"].get<uint64_t>(), 3 * Passes.size());
  }
  // The key polls of the readable timeline are one folded line; here each is its own event.
  EXPECT_GE(Run.Of("ui", "ReadKey").size(), 100u);
  for (const json &E : Run.Events) EXPECT_FALSE(E.contains("repeat"));
}

TEST(DetailTest, EveryPlatformCallIsAnEvent) {
  const DetailedRun Run(Stick(R"("traceControl": 5)"));
  const json Pci = Run.Of("pci", "ConfigRead").at(0);
  EXPECT_EQ(Pci["device"], 22);
  EXPECT_EQ(Pci["register"], 0x40);
  EXPECT_EQ(Pci["value"], 0x90000255u);
  EXPECT_EQ(Run.Of("mmio", "MmioRead").at(0)["value"], 5);
  EXPECT_FALSE(Run.Of("mmio", "TraceWrite").empty());
  EXPECT_FALSE(Run.Of("trace", "SysT").at(0)["data_hex"].get<std::string>().empty());
  const std::vector<json> Hobs = Run.Of("hob", "GetFirstGuidHob");
  ASSERT_FALSE(Hobs.empty());
  EXPECT_EQ(Hobs[0]["guid_name"], "ManageabilityPolicyHob");
  EXPECT_EQ(Hobs[0]["found"], true);
  std::set<std::string> Notify;
  for (const json &E : Run.Of("event", "CreateEvent")) Notify.insert(E["notify"]);
  EXPECT_EQ(Notify, (std::set<std::string>{"OnExitBootServices", "UnconfigureOnRequest"}));
  for (const json &E : Run.Of("event", "CreateEvent")) EXPECT_EQ(E["context"], nullptr);
  const json Installed = Run.Of("protocol", "InstallMultipleProtocolInterfaces").at(0);
  EXPECT_EQ(Installed["protocols"][0]["guid_name"], "ManageabilityBootActionProtocol");
  EXPECT_EQ(Installed["protocols"][0]["revision"], 1);
  EXPECT_EQ(Installed["handle_in"], nullptr);  // a new handle
  EXPECT_TRUE(Installed["handle_out"].is_number());
  EXPECT_EQ(Installed["status"], "EFI_SUCCESS");
  EXPECT_FALSE(Run.Of("lookup", "LocateProtocol").empty());
  EXPECT_FALSE(Run.Of("lookup", "LocateHandleBuffer").empty());
  EXPECT_FALSE(Run.Of("lookup", "HandleProtocol").empty());
  const json Allocation = Run.Of("memory", "AllocatePool").at(0);
  EXPECT_EQ(Allocation["allocation"], 1);
  EXPECT_EQ(Allocation["status"], "EFI_SUCCESS");
  for (const json &E : Run.Of("memory", "FreePool")) EXPECT_GT(E["size"].get<uint64_t>(), 0u);
  const json Write = Run.Of("file", "Write").at(0);
  EXPECT_EQ(Write["data_hex"].get<std::string>().size(), Write["length"].get<size_t>() * 2);
  EXPECT_FALSE(Run.Of("status", "Progress").at(0)["code_value"].is_null());
}

// The notify registration fails after the install: the entry uninstalls from the handle it
// made, which goes with its last protocol.
TEST(DetailTest, AnInstallAndItsUninstallNameTheirHandles) {
  const DetailedRun Run(R"({"faults": {"calls": [{"service": "RegisterProtocolNotify"}]}})");
  const json Installed = Run.Of("protocol", "InstallMultipleProtocolInterfaces").at(0);
  const json Removed = Run.Of("protocol", "UninstallMultipleProtocolInterfaces").at(0);
  EXPECT_EQ(Removed["handle_in"], Installed["handle_out"]);
  EXPECT_EQ(Removed["handle_out"], nullptr);
  EXPECT_EQ(Removed["status"], "EFI_SUCCESS");
}

// ---- Scenario keys that script the platform -------------------------------------------------
TEST(ScriptTest, RunBootActionsTwiceOrNever) {
  // Zero calls is the control: neither the note nor the post codes may appear then.
  for (const int Calls : {0, 2}) {
    const DetailedRun Run(R"({"platform": {"runBootActions": )" + std::to_string(Calls) + "}}");
    EXPECT_EQ(Run.Of("note", "RunBootActions").size(), static_cast<size_t>(Calls));
    // Two post codes for each call, so 0 or 4 in all.
    EXPECT_EQ(Run.Of("postcode", "PostCode").size(), 2u * Calls);
  }
}

// The notify's unconfiguration ends in a reset request that returns. By default the boot ends
// there and what the driver did after it is undone; with platform.continueAfterReset the boot
// goes on with RunBootActions (twice), the after-boot-actions step, and keeps what it did.
TEST(ScriptTest, TheBootGoesOnAfterAResetThatReturnsWhenAsked) {
  for (const bool Continue : {false, true}) {
    SCOPED_TRACE(Continue);
    const DetailedRun Run(R"({"ui": {"install": "after-entry"}, "policy": {"flags": ["unconfigureRequested"]},
        "platform": {"runBootActions": 2, "continueAfterReset": )" +
                          std::string(Continue ? "true" : "false") + R"(},
        "actions": [{"at": "after-boot-actions", "engineMode": 0}]})");
    EXPECT_EQ(Run.Of("reset", "ResetSystem").size(), 1u);
    EXPECT_EQ(Run.Of("note", "RunBootActions").size(), Continue ? 2u : 0u);
    EXPECT_EQ(Run.Of("scripted", "Action").size(), Continue ? 1u : 0u);
    EXPECT_EQ(Run.Of("kernel", "StartUnconfiguration").size(), 1u);
    EXPECT_EQ(Run.Boots[0].ContinuedAfterReset, Continue);
    EXPECT_TRUE(Run.Boots[0].ResetBeforeActions);
    for (const json &E : Run.Of("postcode", "PostCode")) EXPECT_EQ(E["after_reset"], true);
  }
}

TEST(ScriptTest, EngineStatusAndModeAnswerPerCall) {
  const DetailedRun Run(R"({"engine": {"overrides": [{"message": "GetEngineStatus", "count": 2, "value": 1}]}})");
  std::vector<uint32_t> Statuses;
  for (const json &E : Run.Of("service", "GetEngineStatus")) Statuses.push_back(E["value"]);
  EXPECT_EQ(Statuses, (std::vector<uint32_t>{1, 1, 0}));
  EXPECT_EQ(Run.Of("service", "GetEngineStatus")[0]["scripted"], true);

  const DetailedRun Failing(
      R"({"engine": {"overrides": [{"message": "GetEngineMode", "returnStatus": "EFI_DEVICE_ERROR"}]}})");
  EXPECT_EQ(Failing.Of("service", "GetEngineMode").at(0)["status"], "EFI_DEVICE_ERROR");
  EXPECT_EQ(*Failing.Boots[0].EntryStatus, EFI_UNSUPPORTED);
}

TEST(ScriptTest, AnOverrideMatchesRequestBytesAndDamagesTheReplyLength) {
  // The match compares the four request bytes from offset 4: 20 00 00 00 is 0x20 in little-endian
  // order, the Id seen in the event. The engine section is given whole, with its credential,
  // because it replaces the default one.
  const DetailedRun Run(Stick("", R"("engine": {"credential": "Engine-Admin1", "overrides": [
      {"message": "GetEngineSetting", "match": [{"offset": 4, "hex": "20000000"}], "always": true, "result": 5},
      {"message": "GetFlagBits", "replyLength": 8}]})"));
  const json Setting = Run.Of("kernel", "GetEngineSetting").at(0);
  EXPECT_EQ(Setting["args"], "Id=0x20");
  EXPECT_EQ(Setting["reply_header"]["result"], 5);
  EXPECT_EQ(Setting["scripted"], true);
  const json Flags = Run.Of("command", "GetFlagBits").at(0);
  EXPECT_EQ(Flags["reply_length"], 8);
  // A reply cut to 8 bytes is recorded with a null engine_status and not with a made-up value.
  EXPECT_EQ(Flags["reply_header"]["engine_status"], nullptr);
}

TEST(ScriptTest, BootServiceResultsPerCallAndPoolFaultsBySize) {
  // Sets two independent faults: the second CreateEvent fails by count, and a pool fault applies
  // only to requests of at least 16 bytes of one memory type.
  const DetailedRun Run(
      R"({"faults": {"calls": [{"service": "CreateEvent", "nth": 2, "status": "EFI_OUT_OF_RESOURCES"}],
                                       "pool": {"failNth": 1, "minSize": 16, "poolType": "EfiBootServicesData"}}})");
  const std::vector<json> Created = Run.Of("event", "CreateEvent");
  ASSERT_EQ(Created.size(), 2u);
  EXPECT_EQ(Created[0]["status"], "EFI_SUCCESS");
  EXPECT_EQ(Created[1]["status"], "EFI_OUT_OF_RESOURCES");
  // The scripted call result leaves one event of its own, next to the CreateEvent that carries the
  // status.
  EXPECT_EQ(Run.Of("scripted", "Result").size(), 1u);
  for (const json &E : Run.Of("memory", "AllocatePool")) {
    // Only failed allocations are examined; a failure outside the size and type filter would show
    // up here.
    if (E["status"] == "EFI_SUCCESS") continue;
    EXPECT_GE(E["size"].get<uint64_t>(), 16u);
    EXPECT_EQ(E["pool_type"], static_cast<int>(EfiBootServicesData));
  }
}

TEST(ScriptTest, TheNthKeyReadFails) {
  // Stick supplies two Enter presses, so the first read succeeds and the failure hits the
  // following one.
  const DetailedRun Run(Stick(R"("faults": {"calls": [{"service": "ReadKey", "nth": 2, "status": "EFI_NOT_READY"}]})"));
  const std::vector<json> Reads = Run.Of("ui", "ReadKey");
  ASSERT_GE(Reads.size(), 2u);
  EXPECT_EQ(Reads[0]["key_name"], "Enter");
  // A failed read still has its own event, with the status in detail.
  EXPECT_EQ(Reads[1]["read_failed"], true);
  EXPECT_EQ(Reads[1]["detail"], "EFI_NOT_READY");
}

TEST(ScriptTest, ActionsChangeThePlatformAtStepsAndTimes) {
  // The boot UI is not installed by the scenario itself, so the protocol can only come from the
  // second action. The three actions cover a step after the entry, a step before the boot actions,
  // and a point in time.
  const DetailedRun Run(R"({"ui": {"install": "never"}, "engine": {"hostRequests": 2, "confirmation": {"wanted": 1}},
      "actions": [{"at": "after-entry", "traceControl": 5}, {"at": "before-boot-actions", "install": "BootUiProtocol"},
                  {"afterMs": 1500, "key": "Enter"}]})");
  // An action that never fired would make this count too small.
  ASSERT_EQ(Run.Of("scripted", "Action").size(), 3u);
  EXPECT_FALSE(Run.Of("mmio", "TraceWrite").empty());
  EXPECT_FALSE(Run.Of("protocol", "Notify").empty());  // the late boot UI fires the driver's notify
  const std::vector<json> Keys = Run.Of("ui", "ReadKey");
  ASSERT_FALSE(Keys.empty());
  EXPECT_EQ(Keys.back()["key_name"], "Enter");
  // 1500 ms are 1500000 microseconds. The driver sees the key at its next poll after that, and the
  // upper bound allows 10 ms for it.
  EXPECT_GE(Keys.back()["boot_time_us"].get<uint64_t>(), 1500000u);
  EXPECT_LT(Keys.back()["boot_time_us"].get<uint64_t>(), 1510000u);
}

// Changes tied to the driver's own steps, in a boot where no time passes: after the Nth exchange
// of a kind, after the Nth write of a post code, and registers and the trace control byte that
// answer successive values read in turn.
TEST(ScriptTest, ActionsFollowExchangesAndPostCodesAndValuesComeInTurn) {
  const DetailedRun Run(R"({"platform": {"runBootActions": 2}, "traceControlReads": [255, 5],
      "engine": {"hostRequests": 0},
      "actions": [{"afterExchange": {"message": "GetEngineStatus", "nth": 1}, "register": "0x48", "values": [0, 8]},
                  {"afterPostCode": {"code": "0x0E27", "nth": 2}, "traceControl": 255},
                  {"afterExchange": {"message": "0x04000058"}, "engineMode": 0}]})");
  // Each action right after its trigger.
  std::vector<std::string> Order;
  for (const json &E : Run.Events) {
    if (E["kind"] == "scripted" || (E["kind"] == "service" && E["name"] == "GetEngineStatus") ||
        (E["kind"] == "command" && E["name"] == "GetFlagBits") || E["kind"] == "postcode")
      Order.push_back(E["name"].get<std::string>() + (E["kind"] == "postcode" ? E["args"].get<std::string>() : ""));
  }
  EXPECT_THAT(Order, ::testing::ElementsAre("GetEngineStatus", "Action", "PostCode0x0E07", "GetFlagBits", "Action",
                                            "PostCode0x0E27", "PostCode0x0E07", "PostCode0x0E27", "Action"));
  // 0x48 reads 0 in the first call, then 8: the second call asks for the host requests.
  EXPECT_EQ(Run.Of("kernel", "GetHostRequests").size(), 1u);
  // The trace control byte: off for the first trace message, on from the second, until the
  // action right after the second 0x0E27, before its trace message, turns it off.
  std::vector<uint64_t> Control;
  for (const json &E : Run.Of("mmio", "MmioRead")) Control.push_back(E["value"]);
  EXPECT_THAT(Control, ::testing::ElementsAre(255u, 5u, 5u, 255u));
  EXPECT_EQ(Run.Of("trace", "SysT").size(), 2u);

  for (const char *Bad : {R"({"actions": [{"at": "after-entry", "afterPostCode": {"code": 1}, "engineMode": 0}]})",
                          R"({"actions": [{"afterExchange": {"message": "NoSuchMessage"}, "engineMode": 0}]})",
                          R"({"actions": [{"at": "after-entry", "register": "0x48", "value": 1, "values": [1]}]})",
                          R"({"traceControlReads": []})", R"({"pci": {"registerReads": {"0x41": [1]}}})"}) {
    SCOPED_TRACE(Bad);
    EXPECT_THROW(mbsim::ParseScenario(Bad, "test.json", "."), mbsim::ScenarioError);
  }
}

// The policy protocol missing at the entry and installed before RunBootActions: the driver
// finds it then and offers the stick's record. An action cannot install what the platform
// does not own.
TEST(ScriptTest, AnActionInstallsAPlatformProtocolLate) {
  for (const bool Late : {false, true}) {
    // The policy keeps its flag but its protocol is not installed, so the two runs differ only in
    // the late action. Without that action More is empty.
    const DetailedRun Run(
        Stick(Late ? R"("actions": [{"at": "before-boot-actions", "install": "ManageabilityPolicyProtocol"}])" : "",
              kEngine, KEYS, R"("policy": {"protocol": false, "flags": ["removableMediaProvisioning"]})"));
    bool Offered = false;
    // Message 102 is taken as the sign that the record was offered; it may come at any point among
    // the messages.
    for (const json &E : Run.Of("ui", "ShowMessage")) Offered = Offered || E["message"] == 102;
    EXPECT_EQ(Offered, Late);
  }
  try {
    // Scenario errors are found while parsing, so nothing has to run.
    mbsim::ParseScenario(R"({"actions": [{"at": "after-entry", "install": "LoadedImage"}]})", "test.json", ".");
    ADD_FAILURE() << "no error";
  } catch (const mbsim::ScenarioError &Error) {
    // The error names the JSON path of the offending value, here the first action's install key.
    EXPECT_THAT(Error.what(), HasSubstr("$.actions[0].install: an action installs \"BootUiProtocol\""));
  }
}

// An out-of-range bus reaches the driver, which keeps its low 8 bits: 257 is bus 1, where no
// engine answers.
TEST(ScriptTest, AnyReportedLocationReachesTheDriver) {
  const DetailedRun Run(R"({"pci": {"enginePciProtocol": true,
                                    "reportedLocation": {"segment": 0, "bus": 257, "device": 22, "function": 0}}})");
  const std::vector<json> Locations = Run.Of("service", "GetLocation");
  ASSERT_FALSE(Locations.empty());
  // The service's event keeps the reported 257; the cut to 8 bits is visible only in the
  // configuration reads below.
  EXPECT_EQ(Locations[0]["bus"], 257);
  std::vector<std::pair<int, int>> Reads;  // (bus, register)
  for (const json &Read : Run.Of("pci", "ConfigRead")) Reads.emplace_back(Read["bus"], Read["register"]);
  // One read of register 0x60 on bus 1 is enough, since reads of other locations may surround it.
  EXPECT_THAT(Reads, ::testing::Contains(std::make_pair(1, 0x60)));
  EXPECT_EQ(*Run.Boots[0].EntryStatus, EFI_UNSUPPORTED);
}

// ---- The documentation ----------------------------------------------------------------------
// The rows of the event table of docs/scenarios.md: per kind, the words in backticks.
std::map<std::string, std::set<std::string>> DocumentedEvents() {
  std::ifstream In(std::string(MB_SOURCE_DIR) + "/docs/scenarios.md");
  const std::string Doc((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  std::map<std::string, std::set<std::string>> Out;
  // Reading starts at the heading, so tables further up are ignored. If the heading is missing,
  // find gives npos and substr throws, which fails the test instead of yielding an empty table.
  std::istringstream Lines(Doc.substr(Doc.find("## JSON Lines output")));
  for (std::string Line; std::getline(Lines, Line);) {
    // Only rows whose first cell opens with a backtick count, which leaves out header and
    // separator rows. The kind starts at index 3: in a row beginning with pci in backticks, the
    // closing one is at index 6 and the kind is 3 characters long.
    if (Line.rfind("| `", 0) != 0) continue;
    const size_t KindEnd = Line.find('`', 3);
    // Two rows for the same kind add to one set.
    std::set<std::string> &Words = Out[Line.substr(3, KindEnd - 3)];
    // Walks over pairs of backticks. Setting At to the closing one at the end of the body makes
    // the search resume behind it; otherwise it would be taken as the opening of the next word.
    for (size_t At = Line.find('`', KindEnd + 1); At != std::string::npos; At = Line.find('`', At + 1)) {
      const size_t End = Line.find('`', At + 1);
      // A backtick without a partner ends the row.
      if (End == std::string::npos) break;
      Words.insert(Line.substr(At + 1, End - At - 1));
      At = End;
    }
  }
  return Out;
}

// The words in backticks of the summary's table, split at every character that cannot be part
// of a field name ("`{reset_type, status}`" gives both).
std::set<std::string> DocumentedSummaryWords() {
  std::ifstream In(std::string(MB_SOURCE_DIR) + "/docs/scenarios.md");
  const std::string Doc((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  const size_t Start = Doc.find("`{\"type\":\"summary\"}`");
  const std::string Table = Doc.substr(Start, Doc.find("`{\"type\":\"write_back\"}`") - Start);
  std::set<std::string> Words;
  for (size_t At = Table.find('`'); At != std::string::npos; At = Table.find('`', At + 1)) {
    const size_t End = Table.find('`', At + 1);
    if (End == std::string::npos) break;
    std::string Word;
    for (const char C : Table.substr(At + 1, End - At - 1) + " ") {
      if (std::isalnum(static_cast<unsigned char>(C)) || C == '_') {
        Word += C;
      } else if (!Word.empty()) {
        Words.insert(Word);
        Word.clear();
      }
    }
    At = End;
  }
  return Words;
}

TEST(DocsTest, EveryEventKindNameAndFieldTheDriverCausesIsDocumented) {
  const auto Documented = DocumentedEvents();
  const std::set<std::string> SummaryWords = DocumentedSummaryWords();
  const std::set<std::string> Common = {"type", "boot", "seq",  "time_us", "boot_time_us",
                                        "kind", "name", "args", "detail",  "after_reset"};
  // The messages and status codes by name are too many to list: their kinds are documented.
  const std::set<std::string> AnyName = {"kernel", "command", "status"};
  std::vector<std::pair<std::string, std::string>> Scenarios;  // text, folder
  const std::filesystem::path Examples = std::filesystem::path(MB_SOURCE_DIR) / "examples";
  for (const std::filesystem::path &Folder : {Examples, Examples / "simulator"}) {
    for (const auto &Entry : std::filesystem::directory_iterator(Folder)) {
      if (Entry.path().extension() != ".json") continue;
      std::ifstream In(Entry.path());
      Scenarios.emplace_back(std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>()),
                             Folder.string());
    }
  }
  Scenarios.emplace_back(mbsim::DefaultScenarioText(), ".");
  Scenarios.emplace_back(R"({"traceControl": 5, "platform": {"failLocate": [{"protocol": "Setting7LockProtocol"}]},
      "pci": {"enginePciProtocol": true}, "ui": {"install": "after-entry"},
      "faults": {"calls": [{"service": "LocateProtocol", "protocol": "ManageabilityPolicyProtocol"}]},
      "actions": [{"at": "before-entry", "register": "0x48", "value": 0}]})",
                         ".");
  // The entry uninstalls what it installed when its notify registration fails.
  Scenarios.emplace_back(R"({"faults": {"calls": [{"service": "RegisterProtocolNotify"}]}})", ".");
  std::set<std::string> Seen;
  for (const auto &[Text, Folder] : Scenarios) {
    const DetailedRun Run(Text, false, Folder);
    // The summary's fields are rows of its table, and the reset's members are named there.
    std::istringstream Lines(Run.Jsonl);
    for (std::string Line; std::getline(Lines, Line);) {
      if (Line.rfind(R"({"type":"summary")", 0) != 0) continue;
      const json J = json::parse(Line);
      for (const auto &[Key, Value] : J.items()) {
        EXPECT_EQ(SummaryWords.count(Key), 1u) << "summary field " << Key << " undocumented";
      }
      if (!J["reset"].is_object()) continue;
      for (const auto &[Key, Value] : J["reset"].items()) {
        EXPECT_EQ(SummaryWords.count(Key), 1u) << "summary reset field " << Key << " undocumented";
      }
    }
    for (const json &E : Run.Events) {
      const std::string Kind = E["kind"], Name = E["name"];
      Seen.insert(Kind);
      auto Row = Documented.find(Kind);
      ASSERT_NE(Row, Documented.end()) << "kind " << Kind << " of " << E.dump();
      if (AnyName.count(Kind) == 0) {
        EXPECT_EQ(Row->second.count(Name), 1u) << Kind << " " << Name << " undocumented";
      }
      for (const auto &[Key, Value] : E.items()) {
        if (Common.count(Key) == 0) {
          EXPECT_EQ(Row->second.count(Key), 1u) << "field " << Key << " of " << Kind << " " << Name << " undocumented";
        }
      }
    }
  }
  // The scenarios reach every kind of the detailed record the driver can cause.
  for (const char *Kind : {"pci", "mmio", "hob", "memory", "event", "lookup", "wait", "kernel", "command", "file",
                           "protocol", "scripted", "trace", "reset"})
    EXPECT_EQ(Seen.count(Kind), 1u) << Kind;
}

}  // namespace
