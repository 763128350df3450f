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

provtool::Bytes Fleet(const std::string &List, const std::string &Template = TEMPLATE) {
  ScriptedInputs Inputs;
  provtool::Fleet Machines(provtool::ParseDescriptionJson(Template), Inputs.Get());
  Machines.Check(List, "list");
  provtool::Bytes File;
  Machines.Write([&](const uint8_t *Data, size_t Size) {
    File.insert(File.end(), Data, Data + Size);
    return true;
  });
  EXPECT_EQ(File.size(), Machines.FileSize());
  return File;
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

struct Judged {
  provtool::FileVerdicts Summary;
  std::vector<provtool::Verdict> Pending;
};
Judged CheckAll(const provtool::Bytes &File) {
  Judged Out;
  Out.Summary = provtool::CheckEveryRecord(provtool::BufferView(File),
                                           [&](const provtool::Verdict &V) { Out.Pending.push_back(V); });
  return Out;
}
std::string Written(const provtool::Bytes &File, bool Json) {
  std::string Text;
  provtool::WriteFileVerdicts(provtool::BufferView(File), Json, [&](const std::string &Piece) { Text += Piece; });
  return Text;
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

TEST(ProvtoolFleet, RefusesListsItCannotReadWithTheLineColumnAndValue) {
  const std::vector<std::pair<std::string, std::string>> Cases = {
      {"", "list: empty; expected a header row of entry names"},
      {"HostName\n", "list: no machines"},
      {"HostNme\nws-1\n", "list: line 1, column 1: unknown key \"HostNme\" (did you mean \"HostName\"?)"},
      {"HostName,HostName\na,b\n", "list: line 1, column 2: the column \"HostName\" is given twice (columns 1 and 2)"},
      {"HostName,WordSetting\nws-1\n", "list: line 2 (machine 1): 1 cells, but the header names 2 columns"},
      {"HostName\n\"ws-1\n", "list: line 2: a quoted cell is not closed"},
      {"HostName\nws_1\n", "list: line 2, column 1 (HostName): \"ws_1\": \"ws_1\" is not a valid host name"},
      {"HostName\nws-1\nws-2\nws 3\n", "list: line 4, column 1 (HostName): \"ws 3\""},
      {"HostName,WordSetting\nws-1,99999999999999999999\n",
       "list: line 2, column 2 (WordSetting): \"99999999999999999999\": value 1e+20 is too large"},
      {"HostName,WordSetting\nws-1,seven\n",
       "list: line 2, column 2 (WordSetting): \"seven\": expected a number 0 to 65535 (only 16 bits are sent)"},
      {"HashToAdd\n{oops\n", "list: line 2, column 1 (HashToAdd): HashToAdd takes its value as JSON in the cell"},
      {"HostName,Scrambled\nws-1,yes\n", "list: line 2, column 2 (Scrambled): \"yes\": expected true or false"},
      {"HostName\nws-1\nws-2\nWS-1\n",
       "list: line 4 (machine 3): the host name \"WS-1.corp.example.com\" is given "
       "twice (lines 2 and 4)"},
      {"DomainName\na.example\nb.example\n", "(accepted)"},
      {"DomainName\nexample\nexample\n",
       "list: line 3 (machine 2): the host name \"template.example\" is given "
       "twice (lines 2 and 3)"},
      {"[{\"HostName\": \"a\", \"HostName\": \"b\"}]", "list: $[0]: the key \"HostName\" is given twice"},
      {"[7]", "list: $[0]: expected an object of entry names and values"},
      {"[{\"HostName\": \"a\"}, {\"HostName\": 7}]",
       "list: $[1].HostName: 7: wrong type: expected the text as text, got a number"},
      {"[{\"HostName\": \"a\"}, {\"HostName\": \"a\"}]",
       "the host name \"a.corp.example.com\" is given twice "
       "(machines $[0] and $[1])"},
  };
  for (const auto &[List, Message] : Cases) {
    SCOPED_TRACE(List);
    EXPECT_THAT(FleetError(List), HasSubstr(Message));
  }
  EXPECT_THAT(FleetError("HostName\nws-1\n", R"({"Format": "2.0", "Records": [{"Entries": []}, {"Entries": []}]})"),
              HasSubstr("template: expected \"Records\" with exactly one record"));
  EXPECT_THAT(FleetError("HashToAdd\n{}\n",
                         R"({"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": "a"}, {"HashToAdd": {}},
                             {"HashToAdd": {}}]}]})"),
              HasSubstr("the part \"Algorithm\" is missing"))
      << "the template's values are checked first";
  EXPECT_THAT(FleetError("HashToAdd\n{}\n",
                         R"({"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": "a"},
                             {"HashToAdd": {"Algorithm": "SHA-1", "Digest": ")" +
                             std::string(40, 'A') + R"(", "Name": "x"}},
                             {"HashToAdd": {"Algorithm": "SHA-1", "Digest": ")" +
                             std::string(40, 'A') + R"(", "Name": "y"}}]}]})"),
              HasSubstr("list: line 1, column 1: the template's record has HashToAdd more than once"));
  EXPECT_THAT(FleetError("WordSetting\n7\n", R"({"Format": "2.0", "Records": [{"Entries": [{"HostName": "a"}]}]})"),
              HasSubstr("list: line 2 (machine 1): no CurrentCredential"))
      << "each machine's record as a whole";
}

TEST(ProvtoolFleet, AByteOrderMarkBadCellAndDuplicateHostGiveExactlyTheirMessages) {
  const std::string Bom = "\xEF\xBB\xBF";
  EXPECT_EQ(Plain(Fleet(Bom + "HostName,WordSetting\r\nws-1,7\r\n")), Plain(Fleet("HostName,WordSetting\nws-1,7\n")))
      << "a spreadsheet's UTF-8 byte-order mark is not part of the first column's name";
  EXPECT_EQ(FleetError(Bom + "HostName,WordSetting\nws-1,7\nws-2,x7\n"),
            "list: line 3, column 2 (WordSetting): \"x7\": expected a number 0 to 65535 (only 16 bits are sent)");
  EXPECT_EQ(FleetError(Bom + "HostName,WordSetting\nws-1,7\nws-2,8\n\nws-1,9\n"),
            "list: line 5 (machine 3): the host name \"ws-1.corp.example.com\" is given twice (lines 2 and 5)");
}

TEST(ProvtoolFleet, ACredentialInTheListIsNeverShown) {
  for (const std::string &List :
       {std::string("HostName,CurrentCredential\nws-1,S3cr3tMarker-42-and-far-too-long-for-it\n"),
        std::string(R"([{"HostName": "ws-1", "CurrentCredential": "S3cr3tMarker-42-and-far-too-long-too"}])"),
        std::string(R"([{"HostName": "ws-1", "CurrentCredential": {"stdin": true}}])")}) {
    SCOPED_TRACE(List);
    const std::string Message = FleetError(List);
    EXPECT_THAT(Message, HasSubstr("CurrentCredential"));
    EXPECT_THAT(Message, Not(HasSubstr("S3cr3t")));
  }
}

TEST(ProvtoolFleet, CheckAllJudgesEveryPendingRecordInOneTable) {
  std::string List = "HostName\n";
  for (int Machine = 1; Machine <= 5; ++Machine) List += "ws-" + std::to_string(Machine) + "\n";
  provtool::Bytes File = Fleet(List);
  Judged All = CheckAll(File);
  ASSERT_EQ(All.Pending.size(), 5u);
  EXPECT_TRUE(All.Summary.AllApplied());
  EXPECT_EQ(All.Pending[4].Host, "ws-5.corp.example.com");
  EXPECT_THAT(Written(File, false), HasSubstr("5 of 5 pending records would be applied\n"));

  // Record 4 made unreadable for the driver (its block count 0), and the first two consumed.
  const ProvisioningHeaderFields Header = ReadProvisioningHeaderFields(File.data());
  UINT8 *Fourth = File.data() + ProvisioningSlotAt(Header, 3).Position;
  ProvisioningWrite16(Fourth + PROVISIONING_RECORD_BLOCK_COUNT, 0);
  ProvisioningHeaderFields Consumed = Header;
  Consumed.ConsumedRecordCount = 2;
  WriteProvisioningHeaderFields(File.data(), Consumed);
  All = CheckAll(File);
  ASSERT_EQ(All.Pending.size(), 3u);
  EXPECT_FALSE(All.Summary.AllApplied());
  EXPECT_EQ(*All.Pending[0].Slot, 2u);
  EXPECT_EQ(All.Pending[1].Outcome, provtool::CheckOutcome::NotApplied);
  const ordered_json Json = ordered_json::parse(Written(File, true));
  EXPECT_EQ(Json["ConsumedRecordCount"], 2);
  EXPECT_EQ(Json["Applied"], 2);
  EXPECT_EQ(Json["NotApplied"], 1);
  EXPECT_EQ(Json["AllApplied"], false);
  ASSERT_EQ(Json["Records"].size(), 3u);
  EXPECT_EQ(Json["Records"][1]["Outcome"], "NotApplied");
  EXPECT_EQ(Json["Records"][2]["Host"], "ws-5.corp.example.com");
  EXPECT_EQ(Written(File, false),
            "5 records, 2 consumed already\n"
            "record  host                                  verdict                codes\n"
            "     3  ws-3.corp.example.com                 applied                -\n"
            "     4  -                                     not applied (aborted)  0, 97\n"
            "     5  ws-5.corp.example.com                 applied                -\n"
            "2 of 3 pending records would be applied; provtool check shows the details of the next one\n");

  Consumed.ConsumedRecordCount = 5;
  WriteProvisioningHeaderFields(File.data(), Consumed);
  All = CheckAll(File);
  EXPECT_TRUE(All.Pending.empty());
  EXPECT_FALSE(All.Summary.AllApplied()) << "nothing left to apply";
  EXPECT_EQ(ordered_json::parse(Written(File, true))["Records"], ordered_json::array());
}

TEST(ProvtoolFleet, ShowInPiecesGivesTheWholeModel) {
  const provtool::Bytes File = Fleet("HostName\nws-1\nws-2\n");
  std::string Json, Text;
  provtool::WriteDescription(provtool::BufferView(File), false, true, [&](const std::string &Piece) { Json += Piece; });
  provtool::WriteDescription(provtool::BufferView(File), false, false,
                             [&](const std::string &Piece) { Text += Piece; });
  const ordered_json Model = provtool::DescribeFile(File, false);
  EXPECT_EQ(Json, Model.dump(2) + "\n") << "the same text as the model printed whole";
  EXPECT_EQ(Text, provtool::RenderDescription(Model));
}

}  // namespace
