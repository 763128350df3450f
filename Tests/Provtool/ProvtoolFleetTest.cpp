// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fleets: one record per machine from a template and a CSV or JSON list, in the list's order,
// and check --all judging every pending record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Check.h"
#include "Description.h"
#include "Fleet.h"
#include "Inspect.h"
#include "ProvtoolFixture.h"

using nlohmann::ordered_json;
using ::testing::HasSubstr;

namespace {

// Turns a template and a list of machines into a provisioning file, then checks the records that
// come out, the messages for lists that cannot be used and the verdicts on records still pending.
// The helpers run the tool's steps in one process: expand the list over the template, parse the
// description, build the file's bytes. The template's one record holds three entries, so a
// HostName column replaces entry 2 in place, while an entry the template lacks is appended as
// entry 4. The expected messages count on those positions.
const char *const TEMPLATE = R"({"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": "Engine-Admin1"},
    {"HostName": "template"}, {"DomainName": "corp.example.com"}]}]})";

// The scripted inputs stay empty because the descriptions give their credential as plain text.
// Inputs must live until ParseDescription returns, since the functions that Get() hands out
// capture its address.
provtool::Bytes Fleet(const std::string &List, const std::string &Template = TEMPLATE) {
  ScriptedInputs Inputs;
  const ordered_json Description = provtool::ExpandFleet(provtool::ParseDescriptionJson(Template), List, "list");
  return provtool::BuildProvisioningFile(provtool::ParseDescription(Description, Inputs.Get()));
}

// Gives the message of the DescriptionError, or "(accepted)" if the list was taken, so that a list
// accepted against expectation fails the substring match with a readable text. An exception of
// another type is not caught and fails the test itself.
std::string FleetError(const std::string &List, const std::string &Template = TEMPLATE) {
  try {
    Fleet(List, Template);
  } catch (const provtool::DescriptionError &Error) {
    return Error.what();
  }
  return "(accepted)";
}

// The entries of every record as show --json gives them.
ordered_json Records(const provtool::Bytes &File) { return provtool::DescribeFile(File, true)["Slots"]; }

TEST(ProvtoolFleet, MakesOneRecordPerMachineInTheListsOrder) {
  // The rows end in CRLF and a blank line follows them, which must not become a third record. A
  // doubled quote inside a quoted cell stands for one quote, so the JSON value with its commas
  // stays a single cell.
  const provtool::Bytes File = Fleet(
      "HostName,WordSetting,Scrambled,HashToAdd\r\n"
      "ws-0001,007,true,\r\n"
      "ws-0002,,false,\"{\"\"Algorithm\"\": \"\"SHA-1\"\", \"\"Digest\"\": \"\"" +
      std::string(40, 'A') +
      "\"\", \"\"Name\"\": \"\"a, b\"\"}\"\r\n"
      "\n");
  const ordered_json Shown = Records(File);
  ASSERT_EQ(Shown.size(), 2u);
  const std::string First = Shown[0].dump(), Second = Shown[1].dump();
  EXPECT_THAT(First, HasSubstr("\"ws-0001\""));
  EXPECT_THAT(First, HasSubstr("\"WordSetting\""));
  EXPECT_THAT(First, HasSubstr("corp.example.com")) << "the template's other entries stay";
  EXPECT_THAT(Second, HasSubstr("\"ws-0002\""));
  EXPECT_THAT(Second, Not(HasSubstr("WordSetting"))) << "an empty cell keeps the template's (absent) value";
  EXPECT_THAT(Second, HasSubstr("\"a, b\"")) << "a quoted cell with commas and quotes";

  // The number 7 must build the same bytes as the cell 007, and a machine without Scrambled the
  // same as one with false, or the comparison below fails.
  const provtool::Bytes FromJson = Fleet(R"([{"HostName": "ws-0001", "WordSetting": 7, "Scrambled": true},
                                             {"HostName": "ws-0002", "HashToAdd": {"Algorithm": "SHA-1",
                                              "Digest": ")" +
                                         std::string(40, 'A') + R"(", "Name": "a, b"}}])");
  EXPECT_EQ(Plain(FromJson), Plain(File)) << "the same machines as JSON give the same file";
}

TEST(ProvtoolFleet, RefusesListsItCannotReadWithTheLineOrMachine) {
  const std::vector<std::pair<std::string, std::string>> Cases = {
      {"", "list: empty; expected a header row of entry names"},
      {"HostName\n", "list: no machines"},
      {"HostNme\nws-1\n", "list: line 1, column 1: unknown key \"HostNme\" (did you mean \"HostName\"?)"},
      {"HostName,HostName\na,b\n", "list: line 1, column 2: the column \"HostName\" is given twice"},
      {"HostName,WordSetting\nws-1\n", "list: line 2 (machine 1): 1 cells, but the header names 2 columns"},
      {"HostName\n\"ws-1\n", "list: line 2: a quoted cell is not closed"},
      {"HostName\nws_1\n", "record 1, entry 2 (HostName): \"ws_1\" is not a valid host name"},
      {"HostName\nws-1\nws-2\nws 3\n", "record 3, entry 2 (HostName)"},
      {"WordSetting\n99999999999999999999\n", "record 1, entry 4 (WordSetting): value 1e+20 is too large"},
      {"WordSetting\nseven\n", "record 1, entry 4 (WordSetting): wrong type"},
      {"HashToAdd\n{oops\n", "list: line 2 (machine 1): HashToAdd takes its value as JSON in the cell"},
      {"[{\"HostName\": \"a\", \"HostName\": \"b\"}]", "list: $[0]: the key \"HostName\" is given twice"},
      {"[7]", "list: machine 1: expected an object of entry names and values"},
  };
  for (const auto &[List, Message] : Cases) {
    SCOPED_TRACE(List);
    EXPECT_THAT(FleetError(List), HasSubstr(Message));
  }
  // From here the list is good and the template is refused: with two records there is no single
  // one to copy for each machine.
  EXPECT_THAT(FleetError("HostName\nws-1\n", R"({"Format": "2.0", "Records": [{"Entries": []}, {"Entries": []}]})"),
              HasSubstr("template: expected \"Records\" with exactly one record"));
  // Two HashToAdd entries in the template leave open which of them the column would replace.
  EXPECT_THAT(FleetError("HashToAdd\n{}\n",
                         R"({"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": "a"}, {"HashToAdd": {}},
                             {"HashToAdd": {}}]}]})"),
              HasSubstr("the template's record has HashToAdd more than once"));
}

TEST(ProvtoolFleet, CheckAllJudgesEveryPendingRecord) {
  std::string List = "HostName\n";
  for (int Machine = 1; Machine <= 5; ++Machine) List += "ws-" + std::to_string(Machine) + "\n";
  provtool::Bytes File = Fleet(List);
  provtool::FileVerdicts All = provtool::CheckEveryRecord(File);
  ASSERT_EQ(All.Pending.size(), 5u);
  EXPECT_TRUE(All.AllApplied());
  EXPECT_THAT(provtool::RenderFileVerdicts(All), HasSubstr("5 of 5 pending records would be applied"));

  // Record 4 made unreadable for the driver (its block count 0), and the first two consumed.
  const ProvisioningHeaderFields Header = ReadProvisioningHeaderFields(File.data());
  // Slots count from 0, so index 3 is the fourth record.
  UINT8 *Fourth = File.data() + ProvisioningSlotAt(Header, 3).Position;
  ProvisioningWrite16(Fourth + PROVISIONING_RECORD_BLOCK_COUNT, 0);
  // A copy with just the consumed count changed keeps the layout that locates the slots.
  ProvisioningHeaderFields Consumed = Header;
  Consumed.ConsumedRecordCount = 2;
  WriteProvisioningHeaderFields(File.data(), Consumed);
  All = provtool::CheckEveryRecord(File);
  ASSERT_EQ(All.Pending.size(), 3u);
  EXPECT_FALSE(All.AllApplied());
  // Two of five consumed leaves slots 2, 3 and 4 pending. Slot 3 is the unreadable one, which
  // gives two applied and one not applied below.
  EXPECT_EQ(*All.Pending[0].Slot, 2u);
  EXPECT_EQ(All.Pending[1].Outcome, provtool::CheckOutcome::NotApplied);
  const ordered_json Json = provtool::FileVerdictsJson(All);
  EXPECT_EQ(Json["ConsumedRecordCount"], 2);
  EXPECT_EQ(Json["Applied"], 2);
  EXPECT_EQ(Json["NotApplied"], 1);
  EXPECT_EQ(Json["Records"][1]["Outcome"], "NotApplied");
  EXPECT_THAT(provtool::RenderFileVerdicts(All), HasSubstr("Record: 4 (slot 3)\nNot applied"));

  // With 5 of 5 consumed the list of verdicts is empty, and an empty list must not count as all
  // applied.
  Consumed.ConsumedRecordCount = 5;
  WriteProvisioningHeaderFields(File.data(), Consumed);
  All = provtool::CheckEveryRecord(File);
  EXPECT_TRUE(All.Pending.empty());
  EXPECT_FALSE(All.AllApplied()) << "nothing left to apply";
}

}  // namespace
