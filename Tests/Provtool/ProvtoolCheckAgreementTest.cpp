// SPDX-License-Identifier: BSD-2-Clause-Patent
// check against the driver: every file of the table goes through provtool's check and through
// the driver on the simulated platform (an engine that accepts what it is sent). Both must tell
// the same: whether the file is taken, every error code shown in order, whether the record is
// applied, message 108, and whether the file's counter moves.
#include <algorithm>
#include <functional>

#include "Check.h"
#include "ProvisioningFileBuilder.h"
#include "ProvtoolFixture.h"

using namespace provtest;

namespace {

struct AgreementCase {
  const char *Name;
  std::function<void(ProvisioningFileBuilder &File)> Make;
  provtool::CheckOutcome Expected;  // what the case is about, so that the table stays honest
};
void PrintTo(const AgreementCase &Case, std::ostream *Out) { *Out << Case.Name; }

// A record that the engine model accepts, with whatever the case adds.
RecordBuilder &Accepted(ProvisioningFileBuilder &File) { return File.Record().Credential(ENGINE_CREDENTIAL); }

class CheckAgreementTest : public ProvtoolPlatformTest, public ::testing::WithParamInterface<AgreementCase> {};

TEST_P(CheckAgreementTest, CheckTellsWhatTheDriverDoes) {
  ProvisioningFileBuilder Builder;
  GetParam().Make(Builder);
  const Bytes File = Builder.Build();
  const provtool::Verdict Verdict = provtool::CheckProvisioningFile(Wiped(File));
  EXPECT_EQ(Verdict.Outcome, GetParam().Expected) << provtool::RenderVerdict(Verdict);

  std::vector<uint8_t> &OnStick = Stick(File);
  ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);

  EXPECT_EQ(MessagesShown(102) > 0, Verdict.Outcome != provtool::CheckOutcome::NotTaken) << "the file is taken";
  EXPECT_EQ(ErrorsShown(), Verdict.Errors) << provtool::RenderVerdict(Verdict);
  EXPECT_EQ(MessagesShown(109) > 0, Verdict.Outcome == provtool::CheckOutcome::Applied) << "the record is applied";
  EXPECT_EQ(MessagesShown(108),
            static_cast<size_t>(std::count(Verdict.Messages.begin(), Verdict.Messages.end(), 108u)));
  const bool Moved = File.size() >= HEADER_CONSUMED + 4 && ConsumedCount(OnStick) != ConsumedCount(File);
  EXPECT_EQ(Moved, Verdict.Consumed) << "the counter moves";
}

using Outcome = provtool::CheckOutcome;
constexpr Outcome TAKEN_NOT = Outcome::NotTaken, REFUSED = Outcome::NotApplied, APPLIED = Outcome::Applied;
const EFI_GUID VERSION_2_GUID = gProvisioningFormats[FORMAT_2_0].FormatGuid;
const EFI_GUID OTHER_GUID = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};

INSTANTIATE_TEST_SUITE_P(
    Provtool, CheckAgreementTest,
    ::testing::Values(
        // ---- The header check ----
        AgreementCase{"ShorterThanABlock", [](auto &F) { F.RecordCount(0).SizeDelta(-1); }, TAKEN_NOT},
        AgreementCase{"OneByteLonger", [](auto &F) { Accepted(F), F.SizeDelta(1); }, TAKEN_NOT},
        AgreementCase{"OneByteShorter", [](auto &F) { Accepted(F), F.SizeDelta(-1); }, TAKEN_NOT},
        AgreementCase{"ConsumedBeyondCount", [](auto &F) { Accepted(F), F.Consumed(2); }, TAKEN_NOT},
        AgreementCase{"AllConsumed", [](auto &F) { Accepted(F), F.Consumed(1); }, TAKEN_NOT},
        AgreementCase{"UnknownGuid", [](auto &F) { Accepted(F), F.Guid(OTHER_GUID); }, TAKEN_NOT},
        AgreementCase{"Version2GuidWith30", [](auto &F) { Accepted(F), F.Guid(VERSION_2_GUID).Version(3, 0); },
                      TAKEN_NOT},
        AgreementCase{"Version22", [](auto &F) { Accepted(F), F.Format(FORMAT_2_0).Version(2, 2); }, TAKEN_NOT},
        AgreementCase{"SlotsOfNoBlocks", [](auto &F) { Accepted(F), F.SlotBlocks(0); }, TAKEN_NOT},
        AgreementCase{"Version40", [](auto &F) { Accepted(F), F.Format(FORMAT_4_0); }, APPLIED},
        AgreementCase{"SecondSlotNext",
                      [](auto &F) { Accepted(F), Accepted(F).Entry("ByteSetting", Bytes{}), F.Consumed(1); }, REFUSED},
        // ---- The record check ----
        AgreementCase{"BlockCountZero", [](auto &F) { Accepted(F).BlockCount(0); }, REFUSED},
        AgreementCase{"BlockCountEleven", [](auto &F) { Accepted(F).BlockCount(11); }, REFUSED},
        AgreementCase{"RecordLongerThanSlot", [](auto &F) { Accepted(F).BlockCount(2), F.SlotBlocks(1); }, REFUSED},
        AgreementCase{"NotPending", [](auto &F) { Accepted(F).Pending(false); }, REFUSED},
        AgreementCase{"NotPendingKeptInVersion20",
                      [](auto &F) { Accepted(F).Pending(false), F.Format(FORMAT_2_0).KeepRecords(); }, REFUSED},
        AgreementCase{"NotPendingBlockCountEleven", [](auto &F) { Accepted(F).Pending(false).BlockCount(11); },
                      REFUSED},
        AgreementCase{"EntryOffsetZero", [](auto &F) { Accepted(F).EntryOffset(0); }, REFUSED},
        // ---- Before the walk ----
        AgreementCase{"Held", [](auto &F) { Accepted(F).Entry("HoldRecord", U8(1)); }, REFUSED},
        AgreementCase{"HoldRecordOfValueTwo", [](auto &F) { Accepted(F).Entry("HoldRecord", U8(2)); }, APPLIED},
        AgreementCase{"HoldRecordOfNoBytes", [](auto &F) { Accepted(F).Entry("HoldRecord", Bytes{}); }, APPLIED},
        AgreementCase{"OnlyTheFirstHoldRecordCounts",
                      [](auto &F) { Accepted(F).Entry("HoldRecord", U8(0)).Entry("HoldRecord", U8(1)); }, APPLIED},
        AgreementCase{"NoCredential", [](auto &F) { F.Record().Entry("WordSetting", U32(1)); }, REFUSED},
        AgreementCase{"CredentialOf33Bytes", [](auto &F) { F.Record().Entry("CurrentCredential", Repeat('a', 33)); },
                      REFUSED},
        AgreementCase{"CredentialAfterTheTerminator",
                      [](auto &F) { F.Record().Terminator().Credential(ENGINE_CREDENTIAL); }, REFUSED},
        AgreementCase{"CredentialAfterATruncatedEntry",
                      [](auto &F) { F.Record().RawEntry(2, 3, 600, Text("x")).Credential(ENGINE_CREDENTIAL); },
                      REFUSED},
        AgreementCase{"EnableManageabilityZeroOnAnEngineThatIsOn",
                      [](auto &F) { Accepted(F).Entry("EnableManageability", U8(0)); }, APPLIED},
        // ---- The walk ----
        AgreementCase{"UnknownGroup3", [](auto &F) { Accepted(F).Entry(3, 1, U8(0)); }, REFUSED},
        AgreementCase{"UnknownType1_5", [](auto &F) { Accepted(F).Entry(1, 5, U8(0)); }, REFUSED},
        AgreementCase{"UnknownType2_9", [](auto &F) { Accepted(F).Entry(2, 9, U8(0)); }, REFUSED},
        AgreementCase{"UnknownType2_300", [](auto &F) { Accepted(F).Entry(2, 300, U8(0)); }, REFUSED},
        AgreementCase{"EngineSetting7OfTwoBytes", [](auto &F) { Accepted(F).Entry("EngineSetting7", U16(1)); },
                      REFUSED},
        AgreementCase{"EngineSetting7OfValueFive", [](auto &F) { Accepted(F).Entry("EngineSetting7", U8(5)); },
                      APPLIED},
        AgreementCase{"NewCredentialOf33Bytes", [](auto &F) { Accepted(F).Entry("NewCredential", Repeat('n', 33)); },
                      APPLIED},
        AgreementCase{"BinarySettingOf15Bytes", [](auto &F) { Accepted(F).Entry("BinarySetting", Repeat(1, 15)); },
                      APPLIED},
        AgreementCase{"TextSettingEmpty", [](auto &F) { Accepted(F).Entry("TextSetting", Bytes{}); }, REFUSED},
        AgreementCase{"TextSettingOf225Bytes", [](auto &F) { Accepted(F).Entry("TextSetting", Repeat('t', 225)); },
                      REFUSED},
        AgreementCase{"ServerNameEmpty", [](auto &F) { Accepted(F).Entry("ServerName", Bytes{}); }, REFUSED},
        AgreementCase{"ServerNameOf257Bytes", [](auto &F) { Accepted(F).Entry("ServerName", Repeat('s', 257)); },
                      REFUSED},
        AgreementCase{"GuardedSwitchTwo", [](auto &F) { Accepted(F).Entry("GuardedSwitch", U8(2)); }, REFUSED},
        AgreementCase{"DefaultHashStateTwo", [](auto &F) { Accepted(F).Entry("DefaultHashState", U8(2)); }, REFUSED},
        AgreementCase{"AddedHashActionThree", [](auto &F) { Accepted(F).Entry("AddedHashAction", U8(3)); }, REFUSED},
        AgreementCase{"HashOfAlgorithmFour",
                      [](auto &F) { Accepted(F).Entry("HashToAdd", Hash(4, "x", Repeat(1, 32))); }, REFUSED},
        AgreementCase{"HashNamePastItsValue",
                      [](auto &F) {
                        Accepted(F).Entry("HashToAdd", Concat({U8(2), Repeat(1, 32), U8(9), Text("abc")}));
                      },
                      REFUSED},
        AgreementCase{"HashOf21Bytes",
                      [](auto &F) {
                        Accepted(F).Entry("HashToAdd", Concat({U8(1), Repeat(1, 20)}));
                      },
                      REFUSED},
        AgreementCase{"ThreeHashes",
                      [](auto &F) {
                        Accepted(F)
                            .Entry("HashToAdd", Hash(1, "a"))
                            .Entry("HashToAdd", Hash(2, "b"))
                            .Entry("HashToAdd", Hash(3, "c"));
                      },
                      APPLIED},
        AgreementCase{"FourHashes",
                      [](auto &F) {
                        RecordBuilder &R = Accepted(F);
                        for (const char *Name : {"a", "b", "c", "d"}) R.Entry("HashToAdd", Hash(2, Name));
                      },
                      APPLIED},
        AgreementCase{"FlagPairOfTwoBytes", [](auto &F) { Accepted(F).Entry("FlagPair", U16(1)); }, REFUSED},
        AgreementCase{"FlagPairWithNotice", [](auto &F) { Accepted(F).Entry("FlagPair", U8(7)); }, APPLIED},
        AgreementCase{"HostNameOf65Bytes", [](auto &F) { Accepted(F).Entry("HostName", Repeat('h', 65)); }, REFUSED},
        AgreementCase{"DomainNameOf257Bytes", [](auto &F) { Accepted(F).Entry("DomainName", Repeat('d', 257)); },
                      REFUSED},
        AgreementCase{
            "FqdnOf256BytesByTheDomain",
            [](auto &F) { Accepted(F).Entry("HostName", Repeat('h', 64)).Entry("DomainName", Repeat('d', 191)); },
            REFUSED},
        AgreementCase{
            "FqdnOf255Bytes",
            [](auto &F) { Accepted(F).Entry("HostName", Repeat('h', 64)).Entry("DomainName", Repeat('d', 190)); },
            APPLIED},
        AgreementCase{
            "FqdnOf256BytesByTheHost",
            [](auto &F) { Accepted(F).Entry("DomainName", Repeat('d', 250)).Entry("HostName", Repeat('h', 5)); },
            REFUSED},
        AgreementCase{"DomainNameOf256BytesAlone", [](auto &F) { Accepted(F).Entry("DomainName", Repeat('d', 256)); },
                      REFUSED},
        AgreementCase{"WiredIpv4ModeThree", [](auto &F) { Accepted(F).Entry("WiredIpv4Mode", U8(3)); }, REFUSED},
        AgreementCase{"WordSettingOfTwoBytes", [](auto &F) { Accepted(F).Entry("WordSetting", U16(1)); }, REFUSED},
        AgreementCase{"ServerIpAddressOfFiveBytes", [](auto &F) { Accepted(F).Entry("ServerIpAddress", Repeat(1, 5)); },
                      REFUSED},
        AgreementCase{"ServerPortOfOneByte", [](auto &F) { Accepted(F).Entry("ServerPort", U8(80)); }, REFUSED},
        AgreementCase{"WiredIpv4ParametersOf19Bytes",
                      [](auto &F) { Accepted(F).Entry("WiredIpv4Parameters", Repeat(1, 19)); }, REFUSED},
        AgreementCase{"ByteSettingEmpty", [](auto &F) { Accepted(F).Entry("ByteSetting", Bytes{}); }, REFUSED},
        AgreementCase{"Ipv6ConfigOf83Bytes", [](auto &F) { Accepted(F).Entry("Ipv6Config", Repeat(0, 83)); }, REFUSED},
        AgreementCase{"FqdnOption1Two", [](auto &F) { Accepted(F).Entry("FqdnOption1", U8(2)); }, REFUSED},
        AgreementCase{"FqdnOption2Two", [](auto &F) { Accepted(F).Entry("FqdnOption2", U8(2)); }, REFUSED},
        AgreementCase{"OnOffSettingTwo", [](auto &F) { Accepted(F).Entry("OnOffSetting", U8(2)); }, REFUSED},
        AgreementCase{"TriStateFirstTwo", [](auto &F) { Accepted(F).Entry("TriStateFirst", U8(2)); }, REFUSED},
        AgreementCase{"TriStateSecond254", [](auto &F) { Accepted(F).Entry("TriStateSecond", U8(254)); }, REFUSED},
        AgreementCase{"ProvisioningModeRequestTwo",
                      [](auto &F) { Accepted(F).Entry("ProvisioningModeRequest", U8(2)); }, REFUSED},
        AgreementCase{"BadEntryAfterOneSent",
                      [](auto &F) { Accepted(F).Entry("WordSetting", U32(5)).Entry("TextSetting", Bytes{}); }, REFUSED},
        AgreementCase{"ScrambledWithABadEntry", [](auto &F) { Accepted(F).Scrambled().Entry("OnOffSetting", U8(9)); },
                      REFUSED},
        AgreementCase{"TruncatedEntryEndsTheWalk",
                      [](auto &F) { Accepted(F).Entry("WordSetting", U32(1)).RawEntry(2, 3, 600, Text("x")); },
                      APPLIED},
        AgreementCase{"TerminatorBeforeABadEntry",
                      [](auto &F) { Accepted(F).Terminator().Entry("TextSetting", Bytes{}); }, APPLIED},
        AgreementCase{"OddLengthsKeepTheStride",
                      [](auto &F) { Accepted(F).Entry("TextSetting", Text("abcde")).Entry("ServerPort", U16(80)); },
                      APPLIED},
        AgreementCase{"KeptInVersion21", [](auto &F) { Accepted(F), F.Format(FORMAT_2_1).KeepRecords(); }, APPLIED},
        AgreementCase{"KeepRecordsInVersion10", [](auto &F) { Accepted(F), F.Format(FORMAT_1_0).KeepRecords(); },
                      APPLIED}),
    [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
