// SPDX-License-Identifier: BSD-2-Clause-Patent
// show on files the tool did not make: what the driver would not recognise, the entries that
// break their rules, where the walk stops, and odd headers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Inspect.h"
#include "ProvisioningFileBuilder.h"
#include "ProvtoolFixture.h"

using namespace provtest;
using nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Builds files byte by byte that the tool itself would not make and checks how they are described,
// first as a JSON model and then as text rendered from that model. The first test covers entries:
// unknown ones, ones that break their rules, and the two ways a walk can end early. The second
// covers headers the driver refuses and slots that lie beyond the end of the file. Describing goes
// on where the driver would stop, so a refused header or entry does not hide what follows it.
TEST(ProvtoolShow, NamesWhatTheDriverWouldNotTakeAndStopsWhereItsWalkStops) {
  ProvisioningFileBuilder File;
  File.Format(FORMAT_2_1).KeepRecords();
  File.Record()
      .Credential(ENGINE_CREDENTIAL)
      .Entry(3, 1, U8(0))
      .Entry("TextSetting", Bytes{})
      .Entry("NewCredential", Repeat('n', 33))
      .Entry("EngineSetting7", U8(5))
      .Terminator()
      .Entry("WordSetting", U32(1));
  // The last entry declares 600 bytes, more than a whole 512-byte record, so the walk has to end
  // there and leaves two entries.
  File.Record().Scrambled().Credential(ENGINE_CREDENTIAL).Entry("ByteSetting", U8(9)).RawEntry(2, 3, 600, Text("x"));
  const ordered_json Model = provtool::DescribeFile(Wiped(File.Build()), false);

  const ordered_json &Header = Model["Header"];
  EXPECT_EQ(Header["Format"], "2.1");
  EXPECT_TRUE(Header["KeepRecordsHonoured"].get<bool>());
  EXPECT_EQ(Header["NextRecord"], 0);

  const ordered_json &First = Model["Slots"][0]["Entries"];
  ASSERT_EQ(First.size(), 5u) << "nothing after the 0/0/0 entry is shown";
  EXPECT_TRUE(First[1]["Unrecognised"].get<bool>());
  // The low two bytes, 0x03 and 0x01, are the numbers of the unknown entry 3.1.
  EXPECT_EQ(First[1]["Code"], 0x80301);
  EXPECT_EQ(First[2]["Check"], "bad length");
  EXPECT_EQ(First[2]["Code"], 9);
  EXPECT_TRUE(First[3]["Ignored"].get<bool>());
  EXPECT_EQ(First[3]["Value"], (ordered_json{{"Hidden", true}, {"Length", 33}})) << "a broken credential stays hidden";
  EXPECT_EQ(First[4]["Check"], "bad value");
  EXPECT_EQ(First[4]["Code"], 7);
  EXPECT_EQ(Model["Slots"][0]["WalkEnd"]["Kind"], "Terminator");

  const ordered_json &Second = Model["Slots"][1];
  EXPECT_TRUE(Second["Scrambled"].get<bool>());
  ASSERT_EQ(Second["Entries"].size(), 2u);
  EXPECT_EQ(Second["Entries"][1]["Value"], 9) << "unscrambled";
  EXPECT_EQ(Second["WalkEnd"]["Kind"], "Truncated");
  EXPECT_EQ(Second["WalkEnd"]["Length"], 600);

  const std::string Text = provtool::RenderDescription(Model);
  EXPECT_THAT(Text, HasSubstr("unrecognised 3.1"));
  EXPECT_THAT(Text, HasSubstr("the driver shows code 0x80301 and stops"));
  EXPECT_THAT(Text, HasSubstr("breaks its rule (length 1 to 224): code 9"));
  EXPECT_THAT(Text, HasSubstr("truncated entry 2.3, length 600: runs past the record end (512)"));
  EXPECT_THAT(Text, HasSubstr("KeepRecords (records are never consumed)"));
  EXPECT_THAT(Text, Not(HasSubstr(std::string(ENGINE_CREDENTIAL))));
}

TEST(ProvtoolShow, OddHeadersAreShownWithTheReasonTheDriverRefusesThem) {
  ProvisioningFileBuilder Unknown;
  Unknown.Record().Credential("a");
  Unknown.Version(9, 9);
  const ordered_json Model = provtool::DescribeFile(Wiped(Unknown.Build()), false);
  EXPECT_TRUE(Model["Header"]["Format"].is_null());
  EXPECT_EQ(Model["Header"]["Check"], "unknown format identifier or version");
  EXPECT_EQ(Model["Slots"].size(), 1u) << "the slots are shown all the same";
  EXPECT_THAT(provtool::RenderDescription(Model), HasSubstr("the driver does not take this file"));

  ProvisioningFileBuilder Short;
  Short.Record().Credential("a");
  Short.RecordCount(3);
  Bytes Cut = Short.Build();
  // This leaves one 512-byte header block, one whole record and 100 bytes of the next. Of the
  // three records the header claims, one fits and two are counted as outside.
  Cut.resize(512 + 512 + 100);
  const ordered_json CutModel = provtool::DescribeFile(Wiped(Cut), false);
  EXPECT_EQ(CutModel["Slots"].size(), 1u);
  EXPECT_EQ(CutModel["SlotsOutsideFile"], 2);

  // Ten bytes cannot hold a header, so the model must give the reason without reading any header
  // field.
  const ordered_json Tiny = provtool::DescribeFile(provtool::Bytes(10, 0), false);
  EXPECT_EQ(Tiny["Header"]["Check"], "shorter than one block");
  EXPECT_THAT(provtool::RenderDescription(Tiny), HasSubstr("too short"));
}

}  // namespace
