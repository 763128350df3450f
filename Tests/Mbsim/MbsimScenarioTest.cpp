// SPDX-License-Identifier: BSD-2-Clause-Patent
// mbsim's scenario files: what a malformed scenario is told, what the byte sources and the
// provisioning-file descriptions make, and how the runner carries state from boot to boot
// (persisting engine and files, rolling back what a reset cut off, faults per boot, the
// watchdog, write-back).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ByteSources.h"
#include "JsonReader.h"
#include "Provisioning/ProvisioningFormat.h"
#include "ProvisioningFileBuilder.h"
#include "Report.h"
#include "Runner.h"
#include "Scenario.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// The fixed name "test.json" is what the expected messages below begin with. BaseDir is the folder
// from which relative paths in the scenario are resolved.
mbsim::Scenario Parse(const std::string &Text, const std::string &BaseDir = ".") {
  return mbsim::ParseScenario(Text, "test.json", BaseDir);
}

// Returns the message of a ScenarioError and lets other exceptions through to fail the test. A
// scenario that parses gives "(no error)", which equals none of the expected messages.
std::string ErrorOf(const std::string &Text) {
  try {
    Parse(Text);
  } catch (const mbsim::ScenarioError &Error) {
    return Error.what();
  }
  return "(no error)";
}

// A scenario run to its end, with every boot's result.
struct ScenarioRun {
  // Members are initialised in the order they are declared, not in the order written here.
  // Scenario has to stay declared before Runner, because the runner is built from the member and
  // not from a temporary.
  explicit ScenarioRun(const std::string &Text, const std::string &BaseDir = ".")
      : Scenario(Parse(Text, BaseDir)), Runner(std::make_unique<mbsim::Runner>(Scenario, mbsim::RunOptions{})) {
    // The callback gets a const reference, so the result is copied into Boots for the tests to
    // examine after the run. Boots is already constructed when this body starts.
    Runner->Run([&](const mbsim::BootResult &Boot) { Boots.push_back(Boot); });
  }
  mbsim::Scenario Scenario;
  // Kept after the run because tests still ask it for Problems() and WriteBack(). It is destroyed
  // before Scenario, being declared after it.
  std::unique_ptr<mbsim::Runner> Runner;
  std::vector<mbsim::BootResult> Boots;
};

// A credential as a scrambled record stores it.
std::string Scrambled(std::string Text) {
  // The addition is done in int and the cast keeps the low byte, so a sum beyond the range of char
  // wraps around. Text is a copy, and the caller's string keeps its plain form.
  for (char &C : Text) C = static_cast<char>(C + PROVISIONING_SCRAMBLE_KEY);
  return Text;
}

// Returns the first file on the volume, which is enough for scenarios with one file per volume, or
// null if the summary lists none. The pointer leads into S.Files, so S has to outlive it; do not
// pass a temporary and keep the result.
const mbsim::FileSummary *FileOf(const mbsim::BootSummary &S, const std::string &Volume) {
  for (const mbsim::FileSummary &F : S.Files)
    if (F.Volume == Volume) return &F;
  return nullptr;
}

// A fragment without outer braces, to be spliced between other keys of a scenario. Both records
// use the same credential and differ in HostName, so the engine's Fqdn tells which record was
// applied: "first" after one, "second" after two.
constexpr char STICK[] = R"("volumes": [{"name": "usb0", "files": {"setup.bin": {"provisioning": {"records": [
    {"credential": "Engine-Admin1", "entries": [{"name": "HostName", "text": "first"}]},
    {"credential": "Engine-Admin1", "entries": [{"name": "HostName", "text": "second"}]}]}}}}])";

// ---- Malformed scenarios -------------------------------------------------------------------
struct MalformedCase {
  const char *Name;
  const char *Text;
  const char *Message;  // the whole message after "test.json: "
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MalformedCase. It makes a failure show the case name instead of the raw bytes of the struct.
void PrintTo(const MalformedCase &Case, std::ostream *Out) { *Out << Case.Name; }

class MalformedTest : public ::testing::TestWithParam<MalformedCase> {};

// Compares the complete message, not a part of it, so a change in the wording of a parser error
// has to be made in the table below too.
TEST_P(MalformedTest, NamesTheFileThePathAndWhatWasExpected) {
  EXPECT_EQ(ErrorOf(GetParam().Text), std::string("test.json: ") + GetParam().Message);
}

INSTANTIATE_TEST_SUITE_P(
    Scenario, MalformedTest,
    ::testing::Values(
        MalformedCase{"UnknownKeyWithHint", R"({"ui": {"instal": "never"}})",
                      "$.ui: unknown key \"instal\" (did you mean \"install\"?); expected one of: install, keys, "
                      "keyWhenExhausted, failWhenExhausted, screen, drawStatus, resolutionStatus, comment"},
        MalformedCase{"WrongTypeInAnArray", R"({"engine": {"statuses": [0, true]}})",
                      "$.engine.statuses[1]: expected an unsigned integer from 0 to 4294967295 (0xFFFFFFFF) (a number "
                      "or a string such as \"0x1F\"), got a boolean true"},
        MalformedCase{"OutOfRange", R"({"boots": [{"pci": {"location": {"device": 32}}}]})",
                      "$.boots[0].pci.location.device: expected an unsigned integer from 0 to 31 (a number or a "
                      "string such as \"0x1F\"), got a number 32"},
        MalformedCase{"NegativeNumber", R"({"engine": {"mode": -1}})",
                      "$.engine.mode: expected an unsigned integer from 0 to 4294967295 (0xFFFFFFFF) (a number or a "
                      "string such as \"0x1F\"), got a number -1"},
        MalformedCase{"DataKeyInThePath", R"({"volumes": [{"name": "u", "files": {"setup.bin": {"hex": "0A1"}}}]})",
                      "$.volumes[0].files[\"setup.bin\"].hex: expected hexadecimal bytes: an odd number of digits"},
        MalformedCase{"TwoValueForms",
                      R"({"volumes": [{"name": "u", "files": {"a": {"provisioning": {"records": [{"entries": [
                          {"name": "ServerPort", "u16": 1, "u32": 2}]}]}}}}]})",
                      "$.volumes[0].files[\"a\"].provisioning.records[0].entries[0]: give one value form, not both "
                      "\"u16\" and \"u32\""},
        MalformedCase{"BadStatusName", R"({"ui": {"drawStatus": "EFI_BROKEN"}})",
                      "$.ui.drawStatus: expected an EFI status name such as \"EFI_DEVICE_ERROR\" or a number, got "
                      "\"EFI_BROKEN\""},
        MalformedCase{"TooManyBoots", R"({"boots": 101})",
                      "$.boots: expected an unsigned integer from 1 to 100 (a number or a string such as \"0x1F\"), "
                      "got a number 101"},
        MalformedCase{"EngineTableFull",
                      R"({"engine": {"settings": {"1": 0, "2": 0, "3": 0, "4": 0, "5": 0, "6": 0, "8": 0, "9": 0,
                          "10": 0, "11": 0, "12": 0, "13": 0, "14": 0, "15": 0, "16": 0, "17": 0, "18": 0, "19": 0,
                          "22": 0, "23": 0, "24": 0, "25": 0, "26": 0, "28": 0, "29": 0, "30": 0, "31": 0}}})",
                      "$.engine.settings[\"31\"]: the engine model holds at most 32 settings"},
        MalformedCase{"DuplicateKey", R"({"boots": [{}, {"engine": {"mode": 0, "mode": 1}}]})",
                      "$.boots[1].engine: the key \"mode\" is given twice (JSON would keep only the last)"},
        MalformedCase{"SyntaxErrorLineAndColumn", "{\n  \"boots\": 2,\n}",
                      "malformed JSON at line 3, column 1: syntax error while parsing object key - unexpected '}'; "
                      "expected string literal (JSON has no comments: use a \"comment\" key)"}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// ---- Byte sources and provisioning descriptions ----------------------------------------------
TEST(ByteSourceTest, HexBase64AndTextGiveTheSameBytes) {
  // The four items stand for the bytes 52 45 43 0A. The hex form mixes colon, space and hyphen as
  // separators, and base64 comes with and without its padding. In the raw string the \n of the
  // text form is still two characters; the JSON parser turns it into the single byte 0A.
  const nlohmann::ordered_json Json = nlohmann::ordered_json::parse(
      R"([{"hex": "52:45 43-0a"}, {"base64": "UkVDCg=="}, {"base64": "UkVDCg"}, {"text": "REC\n"}])");
  const mbsim::JsonNode Root(Json, "test.json");
  std::vector<std::string> Secrets;
  const mbsim::SourceContext Context{".", &Secrets};
  // The item's path is added to a failure because the four checks share one line and would
  // otherwise look alike.
  for (const mbsim::JsonNode &Item : Root.Array())
    EXPECT_EQ(mbsim::ReadByteSource(Item, Context, false, false).Data, (mbsim::Bytes{'R', 'E', 'C', '\n'}))
        << Item.Path();
}

TEST(ByteSourceTest, APathIsReadRelativeToTheScenarioAndRemembered) {
  const std::filesystem::path Dir = std::filesystem::temp_directory_path() / "mbsim-bytesource-test";
  std::filesystem::create_directories(Dir / "files");
  // Binary mode keeps the bytes as given, and the temporary stream closes the file before
  // ReadByteSource opens it.
  std::ofstream(Dir / "files" / "blob.bin", std::ios::binary) << "abc";
  const nlohmann::ordered_json Json = nlohmann::ordered_json::parse(R"({"path": "files/blob.bin"})");
  std::vector<std::string> Secrets;
  const mbsim::ByteSource Source =
      mbsim::ReadByteSource(mbsim::JsonNode(Json, "test.json"), {Dir.string(), &Secrets}, false, false);
  EXPECT_EQ(Source.Data, (mbsim::Bytes{'a', 'b', 'c'}));
  // HostPath is the joined location, base folder plus "files/blob.bin", not the relative text from
  // the scenario.
  EXPECT_EQ(Source.HostPath, (Dir / "files" / "blob.bin").string());
  std::filesystem::remove_all(Dir);
}

TEST(ByteSourceTest, ADescriptionBuildsWhatTheBuilderBuilds) {
  // The fourth entry declares length 9 but carries one data byte, and the fifth is bare bytes with
  // no header fields. Both have to reach the file as given, without the length being corrected.
  // The consumed count of 1 goes with the first record, which is no longer pending.
  const nlohmann::ordered_json Json = nlohmann::ordered_json::parse(R"({
    "format": "2.0", "keepRecords": true, "consumed": 1, "records": [
      {"pending": false, "credential": "Old-Credential"},
      {"scrambled": true, "credential": "Engine-Admin1", "newCredential": "Fresh-Secret-42", "entries": [
        {"name": "ServerPort", "u16": 16993},
        {"name": "ServerIpAddress", "ipv4": "192.168.0.1"},
        {"name": "HashToAdd", "hash": {"algorithm": 1, "name": "CA"}},
        {"group": 3, "type": 1, "length": 9, "hex": "00"},
        {"raw": "AABB"}], "terminator": true}]})");
  std::vector<std::string> Secrets;
  const mbsim::Bytes Built = mbsim::BuildProvisioningFile(mbsim::JsonNode(Json, "test.json"), {".", &Secrets});

  provtest::ProvisioningFileBuilder File;
  // The calls follow the order of the JSON entries, since the comparison is byte for byte and a
  // swapped entry would fail it.
  File.Format(provtest::FORMAT_2_0).KeepRecords().Consumed(1);
  File.Record().Pending(false).Credential("Old-Credential");
  File.Record()
      .Scrambled()
      .Credential("Engine-Admin1")
      .NewCredential("Fresh-Secret-42")
      .Entry("ServerPort", provtest::U16(16993))
      .Entry("ServerIpAddress", provtest::Ipv4("192.168.0.1"))
      .Entry("HashToAdd", provtest::Hash(1, "CA"))
      .RawEntry(3, 1, 9, {0})
      .RawBytes({0xAA, 0xBB})
      .Terminator();
  EXPECT_EQ(Built, File.Build());
  // Each credential as written and, for the scrambled record, as stored.
  EXPECT_THAT(Secrets, ::testing::IsSupersetOf({std::string("Old-Credential"), std::string("Engine-Admin1"),
                                                std::string("Fresh-Secret-42"), Scrambled("Engine-Admin1")}));
}

// ElementsAre also checks order: the current credential comes before the new one, and each is
// followed by its scrambled form. The last check hands in 512 zero bytes, which must give an empty
// list and not an exception.
TEST(ByteSourceTest, CredentialsAreFoundInAGivenFile) {
  provtest::ProvisioningFileBuilder File;
  File.Record().Scrambled().Credential("Engine-Admin1").NewCredential("Fresh-Secret-42");
  EXPECT_THAT(mbsim::CredentialsInFile(File.Build()), ElementsAre("Engine-Admin1", Scrambled("Engine-Admin1"),
                                                                  "Fresh-Secret-42", Scrambled("Fresh-Secret-42")));
  EXPECT_THAT(mbsim::CredentialsInFile(mbsim::Bytes(512, 0)), IsEmpty());
}

// The consent list has two ids but a picture for id 5 alone, and one drawn image is expected. At
// four bits a pixel a row of 33 takes 132 bits, which is not a whole number of bytes, so the odd
// width also exercises the end of a row.
TEST(ByteSourceTest, APictureIsAnRle4BmpTheDriverDraws) {
  ScenarioRun R(
      R"({"pci": {"hostRequestsPending": true}, "engine": {"hostRequests": "0x100", "settings": {"0x3000A": 1},
           "consent": {"ids": [5, 1], "images": [{"id": 5, "picture": {"width": 33, "height": 7}}]}}})");
  // The sizes are asserted, not just expected, because the next lines index into these vectors and
  // must not run on an empty one.
  ASSERT_EQ(R.Boots.size(), 1u);
  ASSERT_EQ(R.Boots[0].Images.size(), 1u);
  const sim::DrawnImage &Image = R.Boots[0].Images[0];
  EXPECT_EQ(Image.Width, 33u);
  EXPECT_EQ(Image.Height, 7u);
  // The frame's colour in the corners, the top row first.
  EXPECT_EQ(Image.Pixels.front(), 0x00203060u);
  EXPECT_EQ(Image.Pixels.back(), 0x00203060u);
}

// ---- The runner ------------------------------------------------------------------------------
TEST(RunnerTest, EngineStateAndFilesPersistFromBootToBoot) {
  ScenarioRun R(
      std::string(R"({"policy": {"flags": ["removableMediaProvisioning"]}, "ui": {"keyWhenExhausted": "Enter"}, )") +
      STICK + R"(, "boots": 3})");
  ASSERT_EQ(R.Boots.size(), 3u);
  std::vector<uint32_t> Consumed;
  for (const mbsim::BootResult &Boot : R.Boots) {
    // F points into S, so both live within one pass of the loop and the count is copied out before
    // S goes.
    const mbsim::BootSummary S = mbsim::Summarize(Boot);
    const mbsim::FileSummary *F = FileOf(S, "usb0");
    ASSERT_NE(F, nullptr);
    Consumed.push_back(F->Provisioning->ConsumedAfter);
  }
  // Two records are on the stick: the first boot consumes one, the second the other, and the third
  // finds none left, so the count stays at 2. A file that did not persist would give 1 each time.
  EXPECT_THAT(Consumed, ElementsAre(1, 2, 2));
  EXPECT_EQ(R.Boots[1].EngineAfter.Fqdn, "second");
  // The third boot starts with the name the second one left, which shows that engine state is
  // handed over and not reset to the scenario's initial values.
  EXPECT_EQ(R.Boots[2].EngineBefore.Fqdn, "second");
  EXPECT_THAT(R.Runner->Problems(), IsEmpty());
}

TEST(RunnerTest, WhatADriverDoesAfterAResetIsMarkedAndRolledBack) {
  // Without the notify, RunBootActions unconfigures first; the simulated reset returns and the
  // driver goes on to provision, which a real reset would never have let happen.
  ScenarioRun R(std::string(R"({"policy": {"flags": ["unconfigureRequested", "removableMediaProvisioning"]},
                        "ui": {"keyWhenExhausted": "Enter"}, )") +
                STICK + R"(, "boots": [{}, {"policy": {"flags": ["removableMediaProvisioning"]}}]})");
  ASSERT_EQ(R.Boots.size(), 2u);
  const mbsim::BootResult &First = R.Boots[0];
  // SIZE_MAX in ResetAt stands for a boot without a reset. The checks on requests after the reset
  // make sense once this is ruled out.
  ASSERT_NE(First.ResetAt, SIZE_MAX);
  bool ProvisionedAfterReset = false;
  // Both conditions have to hold for the same request: the host name was set, and it was set after
  // the reset. This proves that there was something to roll back, without which the checks below
  // would pass for nothing.
  for (const mbsim::RequestRecord &Request : First.Requests)
    ProvisionedAfterReset = ProvisionedAfterReset || (Request.Name == "SetFqdnSettings" && Request.AfterReset);
  EXPECT_TRUE(ProvisionedAfterReset);
  const mbsim::BootSummary S1 = mbsim::Summarize(First);
  EXPECT_EQ(S1.Outcome, "reset");
  EXPECT_EQ(FileOf(S1, "usb0"), nullptr) << "neither opened before the reset nor changed";
  // The full result still holds the file that the summary left out, so its bytes before and after
  // can be compared directly.
  ASSERT_EQ(First.Files.size(), 1u);
  EXPECT_EQ(First.Files[0].After, First.Files[0].Before);
  // The name set after the reset is gone again, while the unconfigure that led to the reset stays
  // in effect. Rolling back therefore returns to the moment of the reset, not to the start of the
  // boot.
  EXPECT_EQ(First.EngineAfter.Fqdn, "engine.example.com");
  EXPECT_TRUE(First.EngineAfter.Unconfigured);
  // The next boot takes the first record, as on a real machine.
  EXPECT_EQ(R.Boots[1].EngineAfter.Fqdn, "first");
}

// Added hash entries are numbered 0x10, 0x11, ... in the order added; a handle given is kept,
// later entries are numbered on from it, and a handle in use is refused when applied.
TEST(RunnerTest, HashEntriesAreNumberedInTheOrderAddedOrAsGiven) {
  const ScenarioRun Run(R"({"engine": {"hashes": {"add": [{"name": "a"}, {"name": "b", "handle": "0x40"},
                                                         {"name": "c"}, {"name": "d", "handle": 3}]}}})");
  std::vector<uint32_t> Handles;
  for (const EngineHashEntry &Entry : Run.Runner->Platform().Engine.Hashes()) Handles.push_back(Entry.Handle);
  EXPECT_THAT(Handles, ElementsAre(1u, 2u, 0x10u, 0x40u, 0x41u, 3u));
  try {
    ScenarioRun Taken(R"({"engine": {"hashes": {"add": [{"name": "a", "handle": 2}]}}})");
    ADD_FAILURE() << "no error";
  } catch (const mbsim::ScenarioError &Error) {
    EXPECT_THAT(Error.what(), HasSubstr("hash handle 2 is in use"));
  }
}

// The failing Open keeps the first boot from reading the stick, so the engine keeps its initial
// name. The second boot has an empty object and so no fault of its own; it applies the record that
// is still unused.
TEST(RunnerTest, FaultsLastForTheBootThatGivesThem) {
  ScenarioRun R(
      std::string(R"({"policy": {"flags": ["removableMediaProvisioning"]}, "ui": {"keyWhenExhausted": "Enter"}, )") +
      STICK + R"(, "boots": [{"faults": {"files": [{"op": "Open", "from": 1, "status": "EFI_NO_MEDIA"}]}}, {}]})");
  EXPECT_EQ(R.Boots[0].EngineAfter.Fqdn, "engine.example.com");
  EXPECT_EQ(R.Boots[1].EngineAfter.Fqdn, "first");
}

TEST(RunnerTest, BootUiInstalledAfterTheEntryFiresTheNotify) {
  // The first boot takes "after-entry" from the top level, and the second overrides it with
  // "never". In that second boot the notify does not fire, yet the boot actions still run.
  ScenarioRun R(R"({"ui": {"install": "after-entry"}, "boots": [{}, {"ui": {"install": "never"}}]})");
  EXPECT_TRUE(R.Boots[0].NotifyFired);
  EXPECT_EQ(R.Boots[0].Install, mbsim::BootUiInstall::AfterEntry);
  EXPECT_FALSE(R.Boots[1].NotifyFired);
  EXPECT_TRUE(R.Boots[1].ActionsRun);
}

TEST(RunnerTest, ASecretLeftInFreedPoolIsAProblem) {
  // The file information buffer the driver frees holds the file name in UCS-2.
  ScenarioRun R(
      std::string(R"({"policy": {"flags": ["removableMediaProvisioning"]}, "ui": {"keyWhenExhausted": "Enter"},
                        "secrets": ["s\u0000e\u0000t\u0000u\u0000p\u0000"], )") +
      STICK + "}");
  ASSERT_FALSE(R.Boots[0].Problems.empty());
  EXPECT_THAT(R.Boots[0].Problems[0], HasSubstr("SecretInFreedPool"));
  // The same finding has to show in the runner's overall list, not just in the result of the boot
  // where it happened.
  EXPECT_FALSE(R.Runner->Problems().empty());
}

// Both files start with identical bytes. The one on disk0, a volume with "usb" false, is not
// consumed from, so a difference afterwards comes from the run and not from the setup.
TEST(RunnerTest, WriteBackWritesOnlyAChangedFile) {
  const std::filesystem::path Dir = std::filesystem::temp_directory_path() / "mbsim-writeback-test";
  std::filesystem::create_directories(Dir);
  provtest::ProvisioningFileBuilder File;
  File.Record().Credential("Engine-Admin1");
  const mbsim::Bytes Original = File.Build();
  for (const char *Name : {"used.bin", "unused.bin"})
    std::ofstream(Dir / Name, std::ios::binary)
        .write(reinterpret_cast<const char *>(Original.data()), static_cast<std::streamsize>(Original.size()));
  ScenarioRun R(R"({"policy": {"flags": ["removableMediaProvisioning"]}, "ui": {"keyWhenExhausted": "Enter"},
           "volumes": [{"name": "usb0", "files": {"setup.bin": {"path": "used.bin"}}},
                       {"name": "disk0", "usb": false, "files": {"setup.bin": {"path": "unused.bin"}}}]})",
                Dir.string());
  // Opens the file anew on each call, so the checks see what is on disk at that moment and not
  // what an earlier read returned.
  auto Read = [&](const char *Name) {
    std::ifstream In(Dir / Name, std::ios::binary);
    return mbsim::Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  };
  // Has to come before WriteBack, as it shows that the run alone leaves the host's file untouched
  // although a record was consumed.
  EXPECT_EQ(Read("used.bin"), Original) << "the run works on a copy";
  const std::vector<mbsim::Runner::WrittenBack> Written = R.Runner->WriteBack();
  // The list has an entry for the unchanged file too, in the order of the volumes: index 0 is
  // used.bin and index 1 is unused.bin. Changed tells them apart.
  ASSERT_EQ(Written.size(), 2u);
  EXPECT_TRUE(Written[0].Changed);
  EXPECT_FALSE(Written[1].Changed);
  EXPECT_EQ(provtest::ConsumedCount(Read("used.bin")), 1u);
  EXPECT_EQ(Read("unused.bin"), Original);
  std::filesystem::remove_all(Dir);
}

TEST(RunnerDeathTest, APromptWaitingForAKeyThatNeverComesStopsTheRunWithStatus3) {
  // The network status screen reads keys without pausing until Enter comes; the script has none.
  const mbsim::Scenario Scenario = Parse(R"({"policy": {"flags": ["remoteAssistanceAllowed"]},
      "engine": {"remote": {"remoteAccessState": 0}}, "ui": {"keys": [{"afterMs": 100, "key": "Escape"}]}})");
  // The statement runs in a child process that Run itself has to end with status 3; if Run
  // returned, the check would fail. Results collected in the child's memory are lost to the
  // parent, so the stop reason goes to stderr, where the pattern is matched. The callback is
  // therefore called for the stopped boot before the process exits.
  EXPECT_EXIT(
      {
        mbsim::Runner Runner(Scenario, {});
        Runner.Run([](const mbsim::BootResult &Boot) {
          if (Boot.Stopped) std::fprintf(stderr, "stopped: %s\n", Boot.StopReason.c_str());
        });
      },
      ::testing::ExitedWithCode(3), "stopped: the driver keeps reading keys without waiting");
}

// A loop that lets no virtual time pass is stopped whether or not a boot UI is installed: here
// the remote-assistance sequence, whose first commands come without any wait, stands in for it
// under a small limit.
class LookupWatchdogDeathTest : public ::testing::TestWithParam<const char *> {};

TEST_P(LookupWatchdogDeathTest, LookupsWithoutTimePassingStopTheRunWithStatus3) {
  // The parameter is spliced in as the install mode, giving for example "ui": {"install":
  // "never"}. The rest of the scenario is the same for both values.
  const mbsim::Scenario Scenario = Parse(std::string(R"({"policy": {"flags": ["remoteAssistanceAllowed"]},
      "ui": {"install": ")") + GetParam() +
                                         R"("}})");
  mbsim::RunOptions Options;
  // Has to be low enough that the commands sent before the first wait go over it. With a larger
  // limit virtual time could start to pass first, and the run would not be stopped.
  Options.LookupLimit = 3;
  EXPECT_EXIT(
      {
        mbsim::Runner Runner(Scenario, Options);
        Runner.Run([](const mbsim::BootResult &Boot) {
          if (Boot.Stopped) std::fprintf(stderr, "stopped: %s\n", Boot.StopReason.c_str());
        });
      },
      ::testing::ExitedWithCode(3), "stopped: the driver keeps looping without letting virtual time pass");
}

// Test names may not contain a hyphen, so "before-entry" cannot be used directly. The first letter
// decides: 'n' gives None, anything else Installed. A further value would need its own branch,
// since two tests must not share a name.
INSTANTIATE_TEST_SUITE_P(BootUi, LookupWatchdogDeathTest, ::testing::Values("before-entry", "never"),
                         [](const auto &Info) { return std::string(Info.param[0] == 'n' ? "None" : "Installed"); });

}  // namespace
