// SPDX-License-Identifier: BSD-2-Clause-Patent
// A description made into a file, shown, applied by the driver on the simulated platform over two
// boots, and shown again.
#include <fstream>
#include <set>

#include "Check.h"
#include "Description.h"
#include "Inspect.h"
#include "ProvtoolFixture.h"

using nlohmann::ordered_json;
using ::testing::ElementsAre;

namespace {

// Follows descriptions through their whole life: text or JSON becomes a file, the file is
// described, put on the simulated stick, applied by the driver during a boot, and described again
// from the bytes the driver left behind. One boot takes one record, so the two records here need
// two boots. Expectations come from three sides: the tool's JSON model, the engine's stored
// settings and the messages on the timeline. The scripted inputs supply the secrets and record the
// prompts, so the order in which secrets are asked for is checked too.
const char *const TWO_RECORDS = R"({
  "Format": "3.0",
  "Records": [
    {"Scrambled": true,
     "Entries": [{"CurrentCredential": {"env": "SETUP_CREDENTIAL"}},
                 {"NewCredential": {"stdin": true}},
                 {"WordSetting": 4660},
                 {"HostName": "pc-4711"},
                 {"DomainName": "corp.example.com"},
                 {"ServerIpAddress": "192.168.10.5"},
                 {"ServerPort": 9971},
                 {"TriStateFirst": 255}]},
    {"Entries": [{"CurrentCredential": {"stdin": true}},
                 {"ByteSetting": 42}]}
  ]
})";

TEST_F(ProvtoolPlatformTest, CreatedFileIsShownAppliedOverTwoBootsAndShownConsumed) {
  ScriptedInputs Inputs;
  Inputs.Variables["SETUP_CREDENTIAL"] = ENGINE_CREDENTIAL;
  // The lines are handed out in the order of the prompts. Both are the new credential because
  // record 1 changes it on the first boot, so record 2 must present the changed one on the second.
  Inputs.Lines = {std::string(NEW_CREDENTIAL), std::string(NEW_CREDENTIAL)};
  const provtool::Bytes File =
      provtool::BuildProvisioningFile(provtool::ParseDescriptionText(TWO_RECORDS, Inputs.Get()));
  EXPECT_THAT(Inputs.Prompts, ElementsAre("NewCredential of record 1", "CurrentCredential of record 2"));

  const ordered_json Before = provtool::DescribeFile(File, false);
  EXPECT_EQ(Before["Header"]["Format"], "3.0");
  EXPECT_EQ(Before["Header"]["RecordCount"], 2);
  EXPECT_EQ(Before["Header"]["ConsumedRecordCount"], 0);
  EXPECT_EQ(Before["Header"]["NextRecord"], 0);
  ASSERT_EQ(Before["Slots"].size(), 2u);
  EXPECT_TRUE(Before["Slots"][0]["Pending"].get<bool>());
  EXPECT_TRUE(Before["Slots"][0]["Scrambled"].get<bool>());
  EXPECT_FALSE(Before["Slots"][1]["Scrambled"].get<bool>());
  const ordered_json &First = Before["Slots"][0]["Entries"];
  ASSERT_EQ(First.size(), 8u);
  EXPECT_EQ(First[0]["Name"], "CurrentCredential");
  // A credential is described by its length alone, even though the record is scrambled and could
  // be unscrambled for display.
  EXPECT_EQ(First[0]["Value"], (ordered_json{{"Hidden", true}, {"Length", ENGINE_CREDENTIAL.size()}}));
  EXPECT_EQ(First[2]["Value"], 4660);
  EXPECT_EQ(First[4]["Value"], "corp.example.com");
  EXPECT_EQ(First[5]["Value"], "192.168.10.5");
  EXPECT_EQ(First[7]["Value"], 255);
  EXPECT_EQ(Before["Slots"][1]["Entries"][1]["Value"], 42);
  EXPECT_EQ(provtool::CheckProvisioningFile(File).Outcome, provtool::CheckOutcome::Applied);

  // Keep this a reference: the driver writes its consumption into the stick's bytes, and a copy
  // would still show the file as it was created.
  std::vector<uint8_t> &OnStick = Stick(Plain(File));
  // The first boot takes record 1 and leaves record 2 for the next.
  ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);
  EXPECT_EQ(MessagesShown(109), 1u);
  EXPECT_EQ(P.Engine.Credential(), NEW_CREDENTIAL);
  EXPECT_EQ(P.Engine.State().Stored.Word, 4660u);
  // The engine joins two entries of the record, HostName and DomainName, into this name.
  EXPECT_EQ(P.Engine.Fqdn(), "pc-4711.corp.example.com");
  EXPECT_STREQ(P.Engine.State().Stored.ServerAddress, "192.168.10.5");
  EXPECT_EQ(P.Engine.State().Stored.ServerPort, 9971u);
  // The file holds 255 for this entry, as shown above, but the engine stores it as a full 32-bit
  // value of ones.
  EXPECT_EQ(P.Engine.State().Stored.TriStateFirst, 0xFFFFFFFFu);

  ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);
  // The timeline runs on across boots, so the count is cumulative: one message for each boot.
  EXPECT_EQ(MessagesShown(109), 2u);
  EXPECT_EQ(P.Engine.State().Stored.Byte, 42u);
  EXPECT_THAT(ErrorsShown(), ::testing::IsEmpty());

  const ordered_json After = provtool::DescribeFile(Wiped(OnStick), false);
  EXPECT_EQ(After["Header"]["ConsumedRecordCount"], 2);
  EXPECT_EQ(After["Header"]["Check"], "every record consumed");
  EXPECT_TRUE(After["Header"]["NextRecord"].is_null());
  for (const ordered_json &Slot : After["Slots"]) {
    EXPECT_FALSE(Slot["Pending"].get<bool>());
    EXPECT_TRUE(Slot["Cleared"].get<bool>());
  }
  EXPECT_TRUE(After["Slots"][0]["Scrambled"].get<bool>()) << "consumption keeps the flag";
  // A file with no record left is not taken, which is a different outcome from a record that is
  // refused.
  EXPECT_EQ(provtool::CheckProvisioningFile(Wiped(OnStick)).Outcome, provtool::CheckOutcome::NotTaken);
}

// Every entry kind of the documented example reaches the driver and is applied.
TEST_F(ProvtoolPlatformTest, DocumentedExampleIsAppliedWithEveryEntry) {
  std::ifstream In(PROVTOOL_EXAMPLE);
  ASSERT_TRUE(In) << PROVTOOL_EXAMPLE;
  const ordered_json Example = ordered_json::parse(In);
  ScriptedInputs Inputs;
  Inputs.Variables = {{"SETUP_CREDENTIAL", std::string(ENGINE_CREDENTIAL)},
                      {"SETUP_NEW_CREDENTIAL", std::string(NEW_CREDENTIAL)}};
  const provtool::FileSpec Spec = provtool::ParseDescription(Example, Inputs.Get());
  std::set<std::string> Names;
  for (const provtool::EntrySpec &Entry : Spec.Records[0].Entries) Names.insert(Entry.Rule->Name());
  EXPECT_EQ(Names.size(), PROVISIONING_ENTRY_RULE_COUNT) << "the example covers the whole catalogue";

  P.Engine.SetManageability(false);  // so that EnableManageability has work to do
  P.Engine.SetIpv4(0, true);
  const provtool::Bytes File = provtool::BuildProvisioningFile(Spec);
  std::vector<uint8_t> &OnStick = Stick(Plain(File));
  ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);
  EXPECT_THAT(ErrorsShown(), ::testing::IsEmpty());
  EXPECT_EQ(MessagesShown(109), 1u);
  EXPECT_EQ(P.Engine.Credential(), NEW_CREDENTIAL);
  EXPECT_EQ(P.Engine.WiredGateway(), 0xC0A80A01u) << "192.168.10.1, first octet in bits 31 to 24";
  EXPECT_EQ(P.Engine.AddedHashCount(), 2u);
  EXPECT_EQ(P.Engine.Fqdn(), "pc-4711.corp.example.com");
  EXPECT_EQ(provtool::DescribeFile(Wiped(OnStick), false)["Header"]["ConsumedRecordCount"], 1);
}

}  // namespace
