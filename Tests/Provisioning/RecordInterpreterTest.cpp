// SPDX-License-Identifier: BSD-2-Clause-Patent
// ApplyProvisioningRecord on the simulated platform: what each record does to the engine, what
// the user sees, how the run ends and what comes back in the caller's buffer.
#include <functional>
#include <optional>

#include "ProvisioningFixture.h"

using namespace provtest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;

namespace {

// One run of the call under test: the status it returned and the caller's buffer copied before and
// compared after. The call works in place, so a separate Before is needed to tell a processed
// record from an untouched one.
struct Applied {
  EFI_STATUS Status;
  Bytes Before;
  Bytes After;
  // The buffer came back as the processed record: equal to the input but for RecordPending.
  bool HandedBack() const {
    // Both halves of the result matter. Comparing bytes alone would also accept an untouched
    // buffer whose RecordPending was already clear, as in the PendingClear row, where Expected
    // equals Before. Requiring the bit in Before makes that case false, so true means the bit
    // really went from set to clear.
    Bytes Expected = Before;
    // The complement is computed as an int, so it is cut back to one byte before the mask is
    // applied. Only the byte at RECORD_FLAGS may differ; a change elsewhere in the buffer,
    // including past the record's own length, makes the comparison fail.
    Expected[RECORD_FLAGS] &= static_cast<uint8_t>(~RECORD_PENDING);
    return After == Expected && (Before[RECORD_FLAGS] & RECORD_PENDING) != 0;
  }
};

// Shared by the table rows and by the single tests below. It adds the in-place call and a few
// readers over the simulated platform P, whose engine, screen, clock, timeline and pool the tests
// inspect afterwards.
class InterpreterTest : public ProvisioningTest {
 protected:
  // Builds the record into a buffer and hands that buffer to the interpreter. By default the
  // buffer is as large as the record's blocks; BufferBytes sets another size, so a test can hold
  // less than the record claims (512 for a record of 1024) or more than it needs.
  Applied Apply(const RecordBuilder &Record, std::optional<uint32_t> BufferBytes = std::nullopt) {
    // The floor of one block keeps the buffer long enough for a record whose block count is zero.
    // Without it the flags byte read by HandedBack could lie outside an empty vector.
    const uint32_t Size = BufferBytes.value_or(std::max<uint32_t>(Record.Blocks(), 1) * BLOCK);
    Applied Result{EFI_SUCCESS, Record.Build(Size), {}};
    // After starts as a copy and is the vector passed to the call, so Before stays as built
    // whatever the interpreter writes.
    Result.After = Result.Before;
    Result.Status = ApplyProvisioningRecord(Result.After.data(), static_cast<UINT32>(Result.After.size()));
    return Result;
  }
  uint64_t Count(sim::EventKind Kind, const std::string &Call) const { return P.Timeline.Count(Kind, Call); }
  // Looks for one stall whose recorded text equals Duration exactly, such as "4000 ms". Several
  // shorter stalls that add up to the same time do not match.
  bool Waited(const std::string &Duration) const {
    for (const sim::Event *E : P.Timeline.Of(sim::EventKind::Stall))
      if (E->Args == Duration) return true;
    return false;
  }
};

// Expected at the start of each table row, even where the record is then refused: the user is
// asked before the record check reports its error.
const std::vector<std::string> PROMPT = {Msg(102), Msg(103)};
// Closes the runs that process the record to its end. In the tables these messages and a
// handed-back buffer go together: a row expecting one expects the other.
const std::vector<std::string> DONE = {Msg(109), Msg(110)};

// ---- The table of records ----------------------------------------------------------------------
struct InterpreterCase {
  // Also becomes the last part of the test's name, so it has to be unique within its suite and
  // made of letters, digits or underscores, as GoogleTest demands.
  const char *Name;
  std::function<void(RecordBuilder &)> Record;  // added after the engine's credential
  // Runs before the simulated reboot, which makes it the place for engine state, platform options,
  // overridden replies and key presses.
  std::function<void(sim::Platform &)> Setup;
  EFI_STATUS Status;
  // Not implied by Status. Many rows expect EFI_SUCCESS with false here: the run ended early
  // without reporting a failure to the caller, and the record is still pending in an unchanged
  // buffer.
  bool HandedBack;
  // Compared as a complete sequence together with PROMPT, so a missing, extra or reordered message
  // fails the row. An empty list means that nothing followed the prompt, as after Escape.
  std::vector<std::string> Shown;  // after the consent prompt
  std::function<void(sim::Platform &)> Check = nullptr;
  // False leaves the record without the engine's credential, so a row can test its absence or put
  // in one of its own, such as the one of 33 bytes.
  bool WithCredential = true;
};

// GoogleTest finds this overload by argument type and prints the row's name in failure output.
// Without it the row, which holds std::function members, would be dumped as raw bytes.
void PrintTo(const InterpreterCase &Case, std::ostream *Os) { *Os << Case.Name; }

class InterpreterCaseTest : public InterpreterTest, public ::testing::WithParamInterface<InterpreterCase> {};

TEST_P(InterpreterCaseTest, EndsAsTheTablesSay) {
  const InterpreterCase &Case = GetParam();
  // Setup has to come before the reboot and the record after it: the row describes the platform
  // the interpreter finds, not one that changes while it runs.
  if (Case.Setup) Case.Setup(P);
  Reboot();
  RecordBuilder Record;
  // The valid credential goes in ahead of the row's entries. OnlyTheFirstCredentialCounts depends
  // on this order: its "second" credential follows the valid one and must not replace it.
  if (Case.WithCredential) Record.Credential(ENGINE_CREDENTIAL);
  if (Case.Record) Case.Record(Record);

  const Applied Result = Apply(Record);

  EXPECT_EQ(Result.Status, Case.Status) << sim::StatusName(Result.Status);
  EXPECT_EQ(Result.HandedBack(), Case.HandedBack);
  if (!Case.HandedBack) {
    // Stricter than HandedBack being false, which a half-written buffer would satisfy too. An
    // ending that does not complete the record must leave each byte as it was.
    EXPECT_EQ(Result.After, Result.Before) << "the buffer is untouched";
  }
  EXPECT_THAT(Shown(), ElementsAreArray(Then({PROMPT, Case.Shown})));
  if (Case.Check) Case.Check(P);
}

auto Names(sim::Platform &P) { return P.Engine.RequestNames(); }
using Strings = std::vector<std::string>;
// None and Nothing both do nothing but fill different columns: None takes the record builder and
// adds no entry, Nothing takes the platform and changes no state. Their parameter types keep them
// from being swapped.
auto None = [](RecordBuilder &) {};
auto Nothing = [](sim::Platform &) {};
auto FeatureOff = [](sim::Platform &P) { P.Engine.SetManageability(false); };

INSTANTIATE_TEST_SUITE_P(
    Phases, InterpreterCaseTest,
    ::testing::Values(
        InterpreterCase{"OnlyTheCredential", None, Nothing, EFI_SUCCESS, true, DONE,
                        [](sim::Platform &P) {
                          EXPECT_EQ(Names(P), (Strings{"VerifyCredential", "GetEngineSetting", "GetProvisioningState",
                                                       "GetProvisioningState"}));
                        }},
        InterpreterCase{"CredentialMissing", [](auto &R) { R.Entry("WordSetting", U32(1)); }, Nothing, EFI_SUCCESS,
                        false, ErrWait(2), [](sim::Platform &P) { EXPECT_TRUE(Names(P).empty()); }, false},
        InterpreterCase{"CredentialOf33Bytes", [](auto &R) { R.Credential(std::string(33, 'c')); }, Nothing,
                        EFI_SUCCESS, false, ErrWait(2), nullptr, false},
        InterpreterCase{"OnlyTheFirstCredentialCounts", [](auto &R) { R.Credential("second"); }, Nothing, EFI_SUCCESS,
                        true, DONE},
        InterpreterCase{"CredentialRefused", None, [](auto &P) { P.Engine.SetCredential("Another-One"); },
                        EFI_DEVICE_ERROR, false, ErrWait(1),
                        [](sim::Platform &P) { EXPECT_EQ(Names(P), Strings{"VerifyCredential"}); }},
        InterpreterCase{"HoldRecord", [](auto &R) { R.Entry("WordSetting", U32(1)).Entry("HoldRecord", U8(1)); },
                        Nothing, EFI_SUCCESS, false, ErrWait(119),
                        [](sim::Platform &P) { EXPECT_TRUE(Names(P).empty()); }},
        InterpreterCase{"HoldRecordWithABadValueGoesOn", [](auto &R) { R.Entry("HoldRecord", U8(2)); }, Nothing,
                        EFI_SUCCESS, true, Then({ErrWait(43), DONE})},
        InterpreterCase{"HoldRecordZeroGoesOn", [](auto &R) { R.Entry("HoldRecord", U8(0)); }, Nothing, EFI_SUCCESS,
                        true, DONE},
        // The feature is off and not turned on: group 2 passed over unchecked, group 1 applied.
        InterpreterCase{
            "FeatureOff",
            [](auto &R) { R.Entry("TextSetting", {}).Entry("WordSetting", U32(5)).Entry("EngineSetting7", U8(1)); },
            FeatureOff, EFI_SUCCESS, true, Then({{Msg(106)}, DONE}),
            [](sim::Platform &P) {
              EXPECT_EQ(Names(P), (Strings{"VerifyCredential", "GetEngineSetting", "SetEngineSetting"}));
              EXPECT_EQ(P.Engine.Setting(7), 1u);
              EXPECT_FALSE(P.Engine.State().Stored.WordSet);
            }},
        InterpreterCase{"FeatureOffWithABadEnableEntry", [](auto &R) { R.Entry("EnableManageability", U8(2)); },
                        FeatureOff, EFI_SUCCESS, true, Then({ErrWait(0), {Msg(106)}, DONE})},
        InterpreterCase{"FeatureSwitchedOn",
                        [](auto &R) { R.Entry("EnableManageability", U8(1)).Entry("WordSetting", U32(6)); },
                        [](sim::Platform &P) {
                          P.Engine.SetManageability(false);
                          P.Engine.SetSwitchOnDelay(3);
                        },
                        EFI_SUCCESS, true, Then({{Msg(104), Msg(105)}, DONE}),
                        [](sim::Platform &P) {
                          EXPECT_NE(P.Engine.Setting(0x21) & 4u, 0u);
                          EXPECT_EQ(P.Engine.State().Stored.Word, 6u);
                          EXPECT_EQ(P.Engine.CountOf("GetIpv4InterfaceSettings"), 1u);
                        }},
        InterpreterCase{"FeatureNeverReady", [](auto &R) { R.Entry("EnableManageability", U8(1)); },
                        [](sim::Platform &P) {
                          P.Engine.SetManageability(false);
                          P.Engine.SetSwitchOnNeverReady();
                        },
                        EFI_TIMEOUT, false, Then({{Msg(104)}, ErrWait(5)}),
                        [](sim::Platform &P) {
                          EXPECT_EQ(P.Timeline.Count(sim::EventKind::Kernel, "GetEngineSetting(Id=0x27)"), 60u);
                          EXPECT_GE(P.Clock.Now(), 3000000u + 60u * 250000u);
                          EXPECT_LT(P.Clock.Now(), 3000000u + 61u * 250000u);
                        }},
        // A refused reading of 0x27 keeps the value it started from, that of 0x20, which had bit 2:
        // it ends the wait, the first reading (0x20, 0x21 and 0x20 come before it) or a later one.
        InterpreterCase{"ARefusedFirstReadyReadingEndsTheWait", [](auto &R) { R.Entry("EnableManageability", U8(1)); },
                        [](sim::Platform &P) {
                          P.Engine.SetManageability(false);
                          P.Engine.SetSwitchOnNeverReady();
                          P.Engine.OverrideNext(KERNEL_GET_ENGINE_SETTING, {.Result = 1}, 1, 3);
                        },
                        EFI_SUCCESS, true, Then({{Msg(104), Msg(105)}, DONE}),
                        [](sim::Platform &P) {
                          EXPECT_EQ(P.Timeline.Count(sim::EventKind::Kernel, "GetEngineSetting(Id=0x27)"), 1u);
                          EXPECT_LT(P.Clock.Now(), 3000000u + 250000u);
                        }},
        InterpreterCase{"ARefusedLaterReadyReadingEndsTheWait", [](auto &R) { R.Entry("EnableManageability", U8(1)); },
                        [](sim::Platform &P) {
                          P.Engine.SetManageability(false);
                          P.Engine.SetSwitchOnNeverReady();
                          P.Engine.OverrideNext(KERNEL_GET_ENGINE_SETTING, {.Result = 1}, 1, 5);
                        },
                        EFI_SUCCESS, true, Then({{Msg(104), Msg(105)}, DONE}),
                        [](sim::Platform &P) {
                          EXPECT_EQ(P.Timeline.Count(sim::EventKind::Kernel, "GetEngineSetting(Id=0x27)"), 3u);
                          EXPECT_GE(P.Clock.Now(), 3000000u + 2 * 250000u);
                          EXPECT_LT(P.Clock.Now(), 3000000u + 3 * 250000u);
                        }},
        InterpreterCase{
            "ReadingTheFeatureFails", None,
            [](auto &P) { P.Engine.OverrideNext(KERNEL_GET_ENGINE_SETTING, {.TransportStatus = EFI_DEVICE_ERROR}); },
            EFI_DEVICE_ERROR, false, ErrWait(3)},
        InterpreterCase{"SwitchingOnFails", [](auto &R) { R.Entry("EnableManageability", U8(1)); },
                        [](sim::Platform &P) {
                          P.Engine.SetManageability(false);
                          P.Engine.OverrideNext(KERNEL_SET_ENGINE_SETTING, {.TransportStatus = EFI_DEVICE_ERROR});
                        },
                        EFI_DEVICE_ERROR, false, Then({{Msg(104)}, ErrWait(4)})},
        InterpreterCase{"ProvisionedAlready",
                        [](auto &R) { R.Entry("WordSetting", U32(1)); },
                        [](auto &P) { P.Engine.State().Provisioning.State = 2; },
                        EFI_SUCCESS,
                        false,
                        {Msg(107)},
                        [](sim::Platform &P) { EXPECT_FALSE(P.Engine.State().Stored.WordSet); }},
        InterpreterCase{
            "ProvisioningStateFails", None,
            [](auto &P) { P.Engine.OverrideNext(CMD_GET_PROVISIONING_STATE, {.TransportStatus = EFI_DEVICE_ERROR}); },
            EFI_DEVICE_ERROR, false, ErrWait(8)},
        InterpreterCase{"EscapeAtThePrompt",
                        None,
                        [](auto &P) {
                          P.Ui.Keys({{0, KEY_ESCAPE}});
                        },
                        EFI_SUCCESS,
                        false,
                        {},
                        [](sim::Platform &P) { EXPECT_TRUE(Names(P).empty()); }},
        InterpreterCase{"KeyReadFailsAtThePrompt",
                        None,
                        [](auto &P) {
                          P.Ui.Keys({{0, 0, true}});
                        },
                        EFI_SUCCESS,
                        false,
                        {},
                        [](sim::Platform &P) { EXPECT_TRUE(Names(P).empty()); }},
        InterpreterCase{"OtherKeysAreReadAgain", None,
                        [](auto &P) { P.Ui.Keys({{0, 7}, {1000, KEY_NONE}, {5000, KEY_ENTER}}); }, EFI_SUCCESS, true,
                        DONE}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// Header checks, all ending with code 0 and EFI_ABORTED. Block counts 0 and 11 lie outside the
// accepted range, and neither a record without RecordPending nor one with entry offset 0 is
// walked.
INSTANTIATE_TEST_SUITE_P(
    RecordCheck, InterpreterCaseTest,
    ::testing::Values(
        InterpreterCase{"BlockCountZero", [](auto &R) { R.BlockCount(0); }, Nothing, EFI_ABORTED, false, ErrWait(0)},
        InterpreterCase{"BlockCountEleven", [](auto &R) { R.BlockCount(11); }, Nothing, EFI_ABORTED, false, ErrWait(0)},
        InterpreterCase{"PendingClear", [](auto &R) { R.Pending(false); }, Nothing, EFI_ABORTED, false, ErrWait(0)},
        InterpreterCase{"EntryOffsetZero", [](auto &R) { R.EntryOffset(0); }, Nothing, EFI_ABORTED, false, ErrWait(0)}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// Entries can end the walk in three ways. Some mistakes are passed over and the run completes,
// like a BinarySetting of 15 bytes. Some end it quietly with EFI_SUCCESS and an unchanged buffer,
// like a hash whose name claims 9 bytes where 2 are left. The rest abort. An unknown entry is
// quiet, and its code carries group and type: group 2, type 9 shows 0x80209, and group 3, type 1
// shows 0x80301.
INSTANTIATE_TEST_SUITE_P(
    Walk, InterpreterCaseTest,
    ::testing::Values(
        InterpreterCase{"UnknownGroup3NeedsNoKey",
                        [](auto &R) { R.Entry(3, 1, U8(0)).Entry("WordSetting", U32(1)); },
                        Nothing,
                        EFI_SUCCESS,
                        false,
                        {"ShowError(0x80301,0)"},
                        [](sim::Platform &P) { EXPECT_FALSE(P.Engine.State().Stored.WordSet); }},
        InterpreterCase{"UnknownGroup2Type9",
                        [](auto &R) { R.Entry(2, 9, {}); },
                        Nothing,
                        EFI_SUCCESS,
                        false,
                        {"ShowError(0x80209,0)"}},
        InterpreterCase{"UnknownGroup1Type5",
                        [](auto &R) { R.Entry(1, 5, {}); },
                        Nothing,
                        EFI_SUCCESS,
                        false,
                        {"ShowError(0x80105,0)"}},
        InterpreterCase{"TruncatedEntryEndsTheWalkQuietly",
                        [](auto &R) { R.Entry("WordSetting", U32(3)).RawEntry(2, 21, 0x4000, {}); }, Nothing,
                        EFI_SUCCESS, true, DONE, [](sim::Platform &P) { EXPECT_EQ(P.Engine.State().Stored.Word, 3u); }},
        InterpreterCase{"WordSettingSendsItsLow16Bits", [](auto &R) { R.Entry("WordSetting", U32(0x00012345)); },
                        Nothing, EFI_SUCCESS, true, DONE,
                        [](sim::Platform &P) { EXPECT_EQ(P.Engine.State().Stored.Word, 0x2345u); }},
        InterpreterCase{"WordSettingOfTwoBytes", [](auto &R) { R.Entry("WordSetting", U16(1)); }, Nothing, EFI_ABORTED,
                        false, ErrWait(28)},
        InterpreterCase{"WordSettingRefused", [](auto &R) { R.Entry("WordSetting", U32(1)); },
                        [](auto &P) { P.Engine.OverrideNext(CMD_SET_WORD_SETTING, {.EngineStatus = 1}); }, EFI_ABORTED,
                        false, ErrWait(29)},
        InterpreterCase{"TextSetting", [](auto &R) { R.Entry("TextSetting", Text("hello")); }, Nothing, EFI_SUCCESS,
                        true, DONE, [](sim::Platform &P) { EXPECT_EQ(P.Engine.State().Stored.TextLength, 5u); }},
        InterpreterCase{"TextSettingEmpty", [](auto &R) { R.Entry("TextSetting", {}); }, Nothing, EFI_ABORTED, false,
                        ErrWait(9)},
        InterpreterCase{"TextSettingRefused", [](auto &R) { R.Entry("TextSetting", Text("x")); },
                        [](auto &P) { P.Engine.OverrideNext(CMD_SET_TEXT_SETTING, {.EngineStatus = 1}); }, EFI_ABORTED,
                        false, ErrWait(10)},
        InterpreterCase{"EngineSetting7", [](auto &R) { R.Entry("EngineSetting7", U8(1)); }, Nothing, EFI_SUCCESS, true,
                        DONE, [](sim::Platform &P) { EXPECT_EQ(P.Engine.Setting(7), 1u); }},
        InterpreterCase{"EngineSetting7ValueFiveIsWrittenAsZero", [](auto &R) { R.Entry("EngineSetting7", U8(5)); },
                        [](auto &P) { P.Engine.SetSetting(7, 1); }, EFI_SUCCESS, true, Then({ErrWait(7), DONE}),
                        [](sim::Platform &P) {
                          // Setup stored 1 beforehand, so a 0 here proves a write. Had the
                          // interpreter skipped the bad value after showing code 7, the setting
                          // would still read 1.
                          EXPECT_EQ(P.Engine.Setting(7), 0u);
                          // Checks the request as well as the result: the 5 from the record must
                          // not reach the engine, not even for a moment before the 0.
                          EXPECT_THAT(P.Engine.RequestCalls(), Contains("SetEngineSetting(Id=0x7 Value=0x0)"));
                        }},
        InterpreterCase{"EngineSetting7OfTwoBytes", [](auto &R) { R.Entry("EngineSetting7", U16(1)); }, Nothing,
                        EFI_ABORTED, false, ErrWait(6)},
        InterpreterCase{"EngineSetting7LockedByHob", [](auto &R) { R.Entry("EngineSetting7", U8(1)); },
                        [](auto &P) { P.Options.Setting7LockHob = true; }, EFI_UNSUPPORTED, false, ErrWait(6),
                        [](sim::Platform &P) { EXPECT_EQ(P.Engine.CountOf("SetEngineSetting"), 0u); }},
        InterpreterCase{"EngineSetting7LockedByProtocol", [](auto &R) { R.Entry("EngineSetting7", U8(1)); },
                        [](auto &P) { P.Options.Setting7LockProtocol = true; }, EFI_UNSUPPORTED, false, ErrWait(6),
                        [](sim::Platform &P) { EXPECT_EQ(P.Engine.CountOf("SetEngineSetting"), 0u); }},
        InterpreterCase{"FlagPairSevenShowsCode24AndGoesOn",
                        [](auto &R) { R.Entry("FlagPair", U8(0x07)).Entry("ByteSetting", U8(0x99)); }, Nothing,
                        EFI_SUCCESS, true, Then({ErrWait(24), DONE}),
                        [](sim::Platform &P) {
                          // 0x07 has bits 0, 1 and 2 set. The two lowest are stored and the extra
                          // one only causes code 24. A value of the wrong length is treated
                          // differently: FlagPairOfTwoBytes aborts with code 22.
                          EXPECT_EQ(P.Engine.State().Stored.FlagBit0, 1u);
                          EXPECT_EQ(P.Engine.State().Stored.FlagBit1, 1u);
                          // The ByteSetting entry follows the faulty FlagPair, so its value
                          // arriving shows that the walk went on after the message.
                          EXPECT_EQ(P.Engine.State().Stored.Byte, 0x99u);
                        }},
        InterpreterCase{"FlagPairOfTwoBytes", [](auto &R) { R.Entry("FlagPair", U16(3)); }, Nothing, EFI_ABORTED, false,
                        ErrWait(22)},
        InterpreterCase{"OnOffSetting", [](auto &R) { R.Entry("OnOffSetting", U8(1)); }, Nothing, EFI_SUCCESS, true,
                        DONE, [](sim::Platform &P) { EXPECT_EQ(P.Engine.State().Stored.OnOff, 1u); }},
        InterpreterCase{"OnOffSettingTwo", [](auto &R) { R.Entry("OnOffSetting", U8(2)); }, Nothing, EFI_ABORTED, false,
                        ErrWait(38)},
        InterpreterCase{"ByteSettingRefused", [](auto &R) { R.Entry("ByteSetting", U8(1)); },
                        [](auto &P) { P.Engine.OverrideNext(CMD_SET_BYTE_SETTING, {.EngineStatus = 1}); }, EFI_ABORTED,
                        false, ErrWait(33)},
        InterpreterCase{"ServerNameEmptyIsQuiet", [](auto &R) { R.Entry("ServerName", {}); }, Nothing, EFI_SUCCESS,
                        false, ErrWait(11)},
        InterpreterCase{"ServerAddressOfEightBytesIsQuiet", [](auto &R) { R.Entry("ServerIpAddress", Repeat(1, 8)); },
                        Nothing, EFI_SUCCESS, false, ErrWait(30)},
        InterpreterCase{"WiredModeZeroIsQuiet", [](auto &R) { R.Entry("WiredIpv4Mode", U8(0)); }, Nothing, EFI_SUCCESS,
                        false, ErrWait(27)},
        InterpreterCase{"TriStateTwoIsQuiet", [](auto &R) { R.Entry("TriStateSecond", U8(2)); }, Nothing, EFI_SUCCESS,
                        false, ErrWait(40)},
        InterpreterCase{"HashOfAlgorithmFourIsQuiet",
                        [](auto &R) { R.Entry("HashToAdd", Concat({U8(4), Repeat(0, 40)})); }, Nothing, EFI_SUCCESS,
                        false, ErrWait(21)},
        InterpreterCase{"HashNamePastItsValueIsQuiet",
                        [](auto &R) { R.Entry("HashToAdd", Concat({U8(1), Repeat(0, 20), U8(9), Text("ab")})); },
                        Nothing, EFI_SUCCESS, false, ErrWait(21)},
        InterpreterCase{"NewCredentialOver32IsIgnored", [](auto &R) { R.NewCredential(std::string(33, 'n')); }, Nothing,
                        EFI_SUCCESS, true, DONE,
                        [](sim::Platform &P) { EXPECT_EQ(P.Engine.CountOf("ChangeCredential"), 0u); }},
        InterpreterCase{"BinarySettingOf15IsIgnored", [](auto &R) { R.Entry("BinarySetting", Repeat(7, 15)); }, Nothing,
                        EFI_SUCCESS, true, DONE,
                        [](sim::Platform &P) { EXPECT_FALSE(P.Engine.State().Stored.BinarySet); }}),
    [](const auto &Info) { return std::string(Info.param.Name); });

std::string FqdnText(sim::Platform &P) { return P.Engine.Fqdn(); }
// The engine keeps the length of the host part beside the joined text, because the text alone does
// not tell where the host ends: 3 for "pc7.corp.example", 0 for ".corp.example".
uint32_t HostLength(sim::Platform &P) { return P.Engine.State().Network.Fqdn.HostLength; }

// These entries are gathered during the walk and sent after it, so a refused request shows up
// late, each with its own code. Most refusals abort; those of the wired IPv4 settings (49) and of
// the new credential (53) end quietly with EFI_SUCCESS. In either case the buffer stays untouched,
// although requests sent earlier in the run have already reached the engine.
INSTANTIATE_TEST_SUITE_P(
    Collected, InterpreterCaseTest,
    ::testing::Values(
        InterpreterCase{"HostThenDomain",
                        [](auto &R) { R.Entry("HostName", Text("pc7")).Entry("DomainName", Text("corp.example")); },
                        Nothing, EFI_SUCCESS, true, DONE,
                        [](sim::Platform &P) {
                          EXPECT_EQ(FqdnText(P), "pc7.corp.example");
                          EXPECT_EQ(HostLength(P), 3u);
                          // 3 characters of host, the dot and 12 of domain make 16. The length
                          // counts no terminating NUL.
                          EXPECT_THAT(P.Engine.RequestCalls(), Contains(::testing::HasSubstr("FqdnLength=16")));
                        }},
        InterpreterCase{"DomainThenHost",
                        [](auto &R) { R.Entry("DomainName", Text("corp.example")).Entry("HostName", Text("pc7")); },
                        Nothing, EFI_SUCCESS, true, DONE,
                        [](sim::Platform &P) {
                          // Same result as in the row above with the entries swapped: the parts
                          // are joined by kind, not by arrival, so a host that comes second has to
                          // go in front of the domain already held.
                          EXPECT_EQ(FqdnText(P), "pc7.corp.example");
                          EXPECT_EQ(HostLength(P), 3u);
                        }},
        InterpreterCase{"DomainAlone", [](auto &R) { R.Entry("DomainName", Text("corp.example")); }, Nothing,
                        EFI_SUCCESS, true, DONE,
                        [](sim::Platform &P) {
                          // The dot belongs to the domain part. It stays when no host is given,
                          // and the host length of 0 marks the missing name.
                          EXPECT_EQ(FqdnText(P), ".corp.example");
                          EXPECT_EQ(HostLength(P), 0u);
                        }},
        InterpreterCase{
            "HostAloneWithOptions",
            [](auto &R) { R.Entry("HostName", Text("pc7")).Entry("FqdnOption1", U8(1)).Entry("FqdnOption2", U8(0)); },
            Nothing, EFI_SUCCESS, true, DONE,
            [](sim::Platform &P) {
              // Without a domain no dot is added, so the text is the host alone.
              EXPECT_EQ(FqdnText(P), "pc7");
              EXPECT_EQ(P.Engine.State().Network.Fqdn.Option1, 1u);
            }},
        // Repeated names: the latest host and the latest domain make the text.
        InterpreterCase{"RepeatedNamesTheLatestCount",
                        [](auto &R) {
                          R.Entry("HostName", Text("a")).Entry("DomainName", Text("x.org"));
                          // The second host arrives while a domain is already held. It has to
                          // replace "a" in front of "x.org" and not be added to it, and the host
                          // length has to grow from 1 to 4 with it.
                          R.Entry("HostName", Text("bbbb")).Entry("DomainName", Text("y.net"));
                        },
                        Nothing, EFI_SUCCESS, true, DONE,
                        [](sim::Platform &P) {
                          EXPECT_EQ(FqdnText(P), "bbbb.y.net");
                          EXPECT_EQ(HostLength(P), 4u);
                        }},
        InterpreterCase{
            "Fqdn255Fits",
            [](auto &R) {
              // The longest name that fits: 64 + 1 for the dot + 190 = 255. The next row has one
              // more character of domain, which makes 256 and is refused.
              R.Entry("HostName", Text(std::string(64, 'h'))).Entry("DomainName", Text(std::string(190, 'd')));
            },
            Nothing, EFI_SUCCESS, true, DONE, [](sim::Platform &P) { EXPECT_EQ(FqdnText(P).size(), 255u); }},
        InterpreterCase{
            "FqdnTooLongByTheDomain",
            [](auto &R) {
              // 64 + 1 + 191 = 256, one over the limit. The domain comes last and breaks it, so
              // the code is 26. The run ends during the walk, and no shortened name is sent.
              R.Entry("HostName", Text(std::string(64, 'h'))).Entry("DomainName", Text(std::string(191, 'd')));
            },
            Nothing, EFI_SUCCESS, false, ErrWait(26),
            [](sim::Platform &P) { EXPECT_EQ(P.Engine.CountOf("SetFqdnSettings"), 0u); }},
        InterpreterCase{
            "FqdnTooLongByTheHost",
            [](auto &R) {
              // 200 + 1 + 64 = 265. Here the host is the entry that breaks the limit, so the code
              // is 25: it names the entry being added, not the longer part.
              R.Entry("DomainName", Text(std::string(200, 'd'))).Entry("HostName", Text(std::string(64, 'h')));
            },
            Nothing, EFI_SUCCESS, false, ErrWait(25)},
        InterpreterCase{"DomainOf256Alone", [](auto &R) { R.Entry("DomainName", Text(std::string(256, 'd'))); },
                        Nothing, EFI_SUCCESS, false, ErrWait(26)},
        InterpreterCase{"TriState255And255",
                        [](auto &R) { R.Entry("TriStateFirst", U8(255)).Entry("TriStateSecond", U8(255)); }, Nothing,
                        EFI_SUCCESS, true, DONE,
                        [](sim::Platform &P) {
                          // The two halves are widened differently. 255 in the first becomes 32
                          // bits of ones, while 255 in the second stays 0x000000FF. Sharing one
                          // conversion between them would change what the engine stores.
                          EXPECT_EQ(P.Engine.State().Stored.TriStateFirst, 0xFFFFFFFFu);
                          EXPECT_EQ(P.Engine.State().Stored.TriStateSecond, 0x000000FFu);
                        }},
        InterpreterCase{"TriStateSecondAloneSendsFirstZero", [](auto &R) { R.Entry("TriStateSecond", U8(1)); }, Nothing,
                        EFI_SUCCESS, true, DONE,
                        [](sim::Platform &P) {
                          // Both halves travel in one request, so one entry is enough to send the
                          // pair, and the half the record does not give goes out as 0.
                          EXPECT_THAT(P.Engine.RequestCalls(), Contains("SetTriStatePair(First=0x0 Second=0x1)"));
                        }},
        InterpreterCase{"ServerAddressIpv4",
                        [](auto &R) {
                          // The order is deliberate: the IPv6 text has 39 characters and the later
                          // IPv4 text 11. If the second were written over the first without
                          // clearing the rest, 28 characters of the old address would remain.
                          R.Entry("ServerIpAddress", Ipv6("fe80::1")).Entry("ServerIpAddress", Ipv4("192.168.0.1"));
                          R.Entry("ServerPort", U16(16993)).Entry("ServerName", Text("mgmt.example"));
                        },
                        Nothing, EFI_SUCCESS, true, DONE,
                        [](sim::Platform &P) {
                          const auto &S = P.Engine.State().Stored;
                          // Compares the whole field, 11 characters and 35 NULs. A C string
                          // comparison would stop at the first NUL and miss leftovers behind it.
                          EXPECT_EQ(std::string(S.ServerAddress, sizeof S.ServerAddress),
                                    std::string("192.168.0.1") + std::string(35, '\0'))
                              << "NUL-padded after a longer earlier text";
                          EXPECT_EQ(S.ServerPort, 16993u);
                          // The text is cut by its stored length, so the comparison does not rely
                          // on a terminating NUL.
                          EXPECT_EQ(std::string(S.ServerName, S.ServerName + S.ServerNameLength), "mgmt.example");
                        }},
        InterpreterCase{"ServerAddressIpv6Only", [](auto &R) { R.Entry("ServerIpAddress", Ipv6("fe80::1")); }, Nothing,
                        EFI_SUCCESS, true, DONE,
                        [](sim::Platform &P) {
                          // The address is written out in full: eight groups of four upper-case
                          // digits, with the "::" of the input expanded to zeros.
                          EXPECT_STREQ(P.Engine.State().Stored.ServerAddress,
                                       "FE80:0000:0000:0000:0000:0000:0000:0001");
                          // An address alone is enough to send the request; the missing name goes
                          // as length 0.
                          EXPECT_EQ(P.Engine.State().Stored.ServerNameLength, 0u);
                        }},
        InterpreterCase{"ServerAddressRefused",
                        [](auto &R) { R.Entry("ServerPort", U16(1)).Entry("ServerName", Text("s")); },
                        [](auto &P) { P.Engine.OverrideNext(CMD_SET_SERVER_ADDRESS, {.EngineStatus = 1}); },
                        EFI_ABORTED, false, ErrWait(44)},
        InterpreterCase{"WiredIpv4",
                        [](auto &R) {
                          // Five addresses of 4 bytes, 20 in all. The parameters and the mode come
                          // in separate entries, here with the mode last, and are sent together in
                          // one request.
                          R.Entry("WiredIpv4Parameters",
                                  Concat({Ipv4("10.1.2.3"), Ipv4("255.255.0.0"), Ipv4("10.1.0.1"), Ipv4("10.1.0.2"),
                                          Ipv4("10.1.0.3")}));
                          R.Entry("WiredIpv4Mode", U8(2));
                        },
                        Nothing, EFI_SUCCESS, true, DONE,
                        [](sim::Platform &P) {
                          EXPECT_EQ(P.Engine.State().Network.WiredIpv4.Mode, 2u);
                          EXPECT_EQ(P.Engine.WiredGateway(), 0x0A010001u);
                        }},
        InterpreterCase{
            "WiredIpv4ParametersAloneSendModeZero", [](auto &R) { R.Entry("WiredIpv4Parameters", Repeat(1, 20)); },
            Nothing, EFI_SUCCESS, true, DONE,
            [](sim::Platform &P) {
              // A missing mode is sent as 0, whereas an entry that gives mode 0 is rejected during
              // the walk with code 27. The two cases must not be merged.
              EXPECT_THAT(P.Engine.RequestCalls(), Contains(::testing::StartsWith("SetWiredIpv4Settings(Mode=0 ")));
            }},
        InterpreterCase{"WiredIpv4RefusedEndsQuietly", [](auto &R) { R.Entry("WiredIpv4Mode", U8(1)); },
                        [](auto &P) { P.Engine.OverrideNext(CMD_SET_WIRED_IPV4_SETTINGS, {.EngineStatus = 1}); },
                        EFI_SUCCESS, false, ErrWait(49)},
        InterpreterCase{"WiredIpv4WarningEndsQuietly", [](auto &R) { R.Entry("WiredIpv4Mode", U8(1)); },
                        [](auto &P) {
                          // UEFI warnings do not have the error bit set, so EFI_ERROR is false for
                          // them. The row demands that a warning ends the run just as a refusal
                          // does, which takes a comparison with EFI_SUCCESS.
                          P.Engine.OverrideNext(CMD_SET_WIRED_IPV4_SETTINGS, {.ReturnStatus = EFI_WARN_WRITE_FAILURE});
                        },
                        EFI_SUCCESS, false, ErrWait(49)},
        // Switched on by this record on an engine without a wired interface: not sent.
        InterpreterCase{"WiredIpv4SkippedWithoutAWiredInterface",
                        [](auto &R) { R.Entry("EnableManageability", U8(1)).Entry("WiredIpv4Mode", U8(1)); },
                        [](sim::Platform &P) {
                          P.Engine.SetManageability(false);
                          P.Engine.SetIpv4(0, false);
                        },
                        EFI_SUCCESS, true, Then({{Msg(104), Msg(105)}, DONE}),
                        [](sim::Platform &P) { EXPECT_EQ(P.Engine.CountOf("SetWiredIpv4Settings"), 0u); }},
        InterpreterCase{"OneHashIsAdded", [](auto &R) { R.Entry("HashToAdd", Hash(2, "Vendor")); }, Nothing,
                        EFI_SUCCESS, true, DONE,
                        [](sim::Platform &P) {
                          // The engine also lists entries of its own, which the fixed-order test
                          // reads with two GetHashEntry calls. They are not counted as added, so
                          // the count after this run is 1.
                          EXPECT_EQ(P.Engine.AddedHashCount(), 1u);
                          EXPECT_THAT(P.Engine.RequestCalls(),
                                      Contains("AddHashEntry(Flag=1 Algorithm=2 NameLength=6 Name=\"Vendor\")"));
                        }},
        InterpreterCase{"FourHashesAddNothing",
                        [](auto &R) {
                          for (const char *Name : {"h1", "h2", "h3", "h4"}) R.Entry("HashToAdd", Hash(1, Name));
                          R.Entry("ProvisioningModeRequest", U8(1));
                        },
                        Nothing, EFI_SUCCESS, true, Then({{Msg(108)}, DONE}),
                        [](sim::Platform &P) {
                          // Too many hashes means that none is added, not that the first few are.
                          // The request for provisioning mode in the same record is dropped with
                          // them, yet the later stages run and the record counts as processed.
                          EXPECT_EQ(P.Engine.CountOf("AddHashEntry"), 0u);
                          EXPECT_EQ(P.Engine.CountOf("EnterProvisioningMode"), 0u);
                        }},
        InterpreterCase{"TwoAddedInTheEngineAndTwoMoreAreTooMany",
                        [](auto &R) { R.Entry("HashToAdd", Hash(1, "a")).Entry("HashToAdd", Hash(3, "b")); },
                        [](sim::Platform &P) {
                          // Hashes added earlier count towards the limit: 2 in the engine and 2 in
                          // the record make 4, which is too many, just like four in one record.
                          // The count checked below stays at 2.
                          P.Engine.AddHash(false, 1, "old1");
                          P.Engine.AddHash(false, 1, "old2");
                        },
                        EFI_SUCCESS, true, Then({{Msg(108)}, DONE}),
                        [](sim::Platform &P) { EXPECT_EQ(P.Engine.AddedHashCount(), 2u); }},
        InterpreterCase{"HashListingFails", [](auto &R) { R.Entry("HashToAdd", Hash(1, "a")); },
                        [](auto &P) { P.Engine.OverrideNext(CMD_ENUMERATE_HASH_ENTRIES, {.EngineStatus = 1}); },
                        EFI_ABORTED, false, ErrWait(45)},
        InterpreterCase{"HashReadingFails", [](auto &R) { R.Entry("HashToAdd", Hash(1, "a")); },
                        [](auto &P) { P.Engine.OverrideNext(CMD_GET_HASH_ENTRY, {.EngineStatus = 1}); }, EFI_ABORTED,
                        false, ErrWait(46)},
        InterpreterCase{"HashAddingFails", [](auto &R) { R.Entry("HashToAdd", Hash(1, "a")); },
                        [](auto &P) { P.Engine.OverrideNext(CMD_ADD_HASH_ENTRY, {.EngineStatus = 1}); }, EFI_ABORTED,
                        false, ErrWait(47)},
        InterpreterCase{"EnterProvisioningMode", [](auto &R) { R.Entry("ProvisioningModeRequest", U8(1)); }, Nothing,
                        EFI_SUCCESS, true, DONE,
                        [](sim::Platform &P) { EXPECT_EQ(P.Engine.State().Provisioning.Enters, 1u); }},
        InterpreterCase{"EnterProvisioningModeNotInStateOne",
                        [](auto &R) { R.Entry("ProvisioningModeRequest", U8(1)); },
                        [](auto &P) { P.Engine.State().Provisioning.State = 1; }, EFI_SUCCESS, true, DONE,
                        [](sim::Platform &P) { EXPECT_EQ(P.Engine.CountOf("EnterProvisioningMode"), 0u); }},
        InterpreterCase{"EnterProvisioningModeRefusedWith49CountsAsSuccess",
                        [](auto &R) { R.Entry("ProvisioningModeRequest", U8(1)); },
                        [](auto &P) { P.Engine.OverrideNext(CMD_ENTER_PROVISIONING_MODE, {.EngineStatus = 49}); },
                        EFI_SUCCESS, true, DONE},
        InterpreterCase{
            "EnterProvisioningModeDamagedReplyWith49Fails", [](auto &R) { R.Entry("ProvisioningModeRequest", U8(1)); },
            [](auto &P) { P.Engine.OverrideNext(CMD_ENTER_PROVISIONING_MODE, {.EngineStatus = 49, .Header = 0}); },
            EFI_ABORTED, false, ErrWait(48)},
        // The accepted refusal does not turn a later quiet ending into a failure.
        InterpreterCase{"QuietEndingAfterAccepted49ReturnsSuccess",
                        [](auto &R) { R.Entry("ProvisioningModeRequest", U8(1)).Entry("WiredIpv4Mode", U8(1)); },
                        [](sim::Platform &P) {
                          // Two unrelated numbers 49 meet here: the engine status that
                          // EnterProvisioningMode accepts as success, and the code shown when the
                          // wired settings are refused. The status is accepted only from a sound
                          // reply; with a damaged header the same 49 fails with code 48.
                          P.Engine.OverrideNext(CMD_ENTER_PROVISIONING_MODE, {.EngineStatus = 49});
                          P.Engine.OverrideNext(CMD_SET_WIRED_IPV4_SETTINGS, {.EngineStatus = 1});
                        },
                        EFI_SUCCESS, false, ErrWait(49)},
        InterpreterCase{"EnterProvisioningModeRefusedOtherwise",
                        [](auto &R) { R.Entry("ProvisioningModeRequest", U8(1)); },
                        [](auto &P) { P.Engine.OverrideNext(CMD_ENTER_PROVISIONING_MODE, {.EngineStatus = 50}); },
                        EFI_ABORTED, false, ErrWait(48)},
        InterpreterCase{"NewCredentialIsSet", [](auto &R) { R.NewCredential(NEW_CREDENTIAL); }, Nothing, EFI_SUCCESS,
                        true, DONE, [](sim::Platform &P) { EXPECT_EQ(P.Engine.Credential(), NEW_CREDENTIAL); }},
        InterpreterCase{"EmptyNewCredentialIsSentToo", [](auto &R) { R.NewCredential("x").NewCredential(""); }, Nothing,
                        EFI_SUCCESS, true, DONE,
                        [](sim::Platform &P) {
                          // The later, empty entry replaces "x" and is sent with 0 bytes. Whether
                          // a new credential was given must therefore be remembered apart from its
                          // length, or an empty one would look like none.
                          EXPECT_THAT(P.Engine.RequestCalls(),
                                      Contains("ChangeCredential(Current=<13 bytes> New=<0 bytes>)"));
                        }},
        InterpreterCase{"ChangeCredentialRefusedEndsQuietly", [](auto &R) { R.NewCredential(NEW_CREDENTIAL); },
                        [](auto &P) { P.Engine.OverrideNext(KERNEL_CHANGE_CREDENTIAL, {.Result = 1}); }, EFI_SUCCESS,
                        false, ErrWait(53)},
        InterpreterCase{"BinarySetting", [](auto &R) { R.Entry("BinarySetting", Repeat(0xB5, 16)); }, Nothing,
                        EFI_SUCCESS, true, DONE,
                        [](sim::Platform &P) {
                          EXPECT_TRUE(P.Engine.State().Stored.BinarySet);
                          // Index 15 is the last byte of the value, so a copy that stops short
                          // would fail here.
                          EXPECT_EQ(P.Engine.State().Stored.Binary[15], 0xB5);
                        }},
        InterpreterCase{"BinarySettingRefused", [](auto &R) { R.Entry("BinarySetting", Repeat(1, 16)); },
                        [](auto &P) { P.Engine.OverrideNext(CMD_SET_BINARY_SETTING, {.EngineStatus = 1}); },
                        EFI_ABORTED, false, ErrWait(54)},
        InterpreterCase{"FqdnRefused", [](auto &R) { R.Entry("HostName", Text("h")); },
                        [](auto &P) { P.Engine.OverrideNext(CMD_SET_FQDN_SETTINGS, {.EngineStatus = 1}); }, EFI_ABORTED,
                        false, ErrWait(50)},
        InterpreterCase{"TriStateRefused", [](auto &R) { R.Entry("TriStateFirst", U8(1)); },
                        [](auto &P) { P.Engine.OverrideNext(CMD_SET_TRI_STATE_PAIR, {.EngineStatus = 1}); },
                        EFI_ABORTED, false, ErrWait(51)},
        // With the feature off, the collected group 2 values are not sent; group 1 ones are.
        InterpreterCase{
            "FeatureOffSendsOnlyGroup1Values",
            [](auto &R) {
              // One value of several kinds that wait until after the walk. With the feature on,
              // the server name, host name and hash would each lead to requests of their own.
              R.Entry("ServerName", Text("s")).Entry("HostName", Text("h")).Entry("HashToAdd", Hash(1, "a"));
              R.NewCredential(NEW_CREDENTIAL).Entry("BinarySetting", Repeat(2, 16));
            },
            FeatureOff, EFI_SUCCESS, true, Then({{Msg(106)}, DONE}),
            [](sim::Platform &P) {
              // The full list of names also shows what is left out: no provisioning state is read
              // and no hashes are listed. The two remaining values go out credential first, as
              // they do with the feature on.
              EXPECT_EQ(Names(P),
                        (Strings{"VerifyCredential", "GetEngineSetting", "ChangeCredential", "SetBinarySetting"}));
            }}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// ---- Beyond the table --------------------------------------------------------------------------
TEST_F(InterpreterTest, CollectedValuesAreSentAfterTheWalkInTheirFixedOrder) {
  // The entries are added almost in reverse of the order in which their requests are expected, so
  // the expected list cannot come from simply following the record.
  RecordBuilder Record;
  Record.Entry("BinarySetting", Repeat(3, 16)).NewCredential(NEW_CREDENTIAL).Entry("TriStateFirst", U8(0));
  Record.Entry("HostName", Text("h")).Entry("WiredIpv4Mode", U8(1)).Entry("ProvisioningModeRequest", U8(1));
  Record.Entry("HashToAdd", Hash(1, "a")).Entry("ServerName", Text("s")).Entry("WordSetting", U32(4));
  // Placed last on purpose. VerifyCredential still has to be the first request, so the credential
  // must be found before the other entries are acted on.
  Record.Credential(ENGINE_CREDENTIAL);
  const Applied Result = Apply(Record);
  EXPECT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_TRUE(Result.HandedBack());
  // WordSetting is sent during the walk and so comes before all the collected values, though its
  // entry is nearly last. Provisioning mode is entered only after the hash has been added, and the
  // credential is changed only after the requests of group 2.
  EXPECT_EQ(P.Engine.RequestNames(),
            (Strings{"VerifyCredential", "GetEngineSetting", "GetProvisioningState", "SetWordSetting",
                     "SetServerAddress", "EnumerateHashEntries", "GetHashEntry", "GetHashEntry", "AddHashEntry",
                     "GetProvisioningState", "EnterProvisioningMode", "SetWiredIpv4Settings", "SetFqdnSettings",
                     "SetTriStatePair", "ChangeCredential", "SetBinarySetting"}));
}

TEST_F(InterpreterTest, ScrambledRecordComesBackScrambledAndActsAsThePlainOne) {
  // One function fills both records, so they differ only in scrambling. Scrambled() returns the
  // builder itself, which is why it can be passed on directly.
  auto Fill = [](RecordBuilder &R) {
    R.Credential(ENGINE_CREDENTIAL).Entry("WordSetting", U32(0x77)).Entry("DomainName", Text("example.org"));
  };
  RecordBuilder Plain, Scrambled;
  Fill(Plain);
  Fill(Scrambled.Scrambled());
  const Applied First = Apply(Plain);
  // Saved before the request list is cleared. The clearing lets the second run's calls be compared
  // from the start instead of behind those of the first.
  const Strings PlainCalls = P.Engine.RequestCalls();
  P.Engine.ClearRequests();
  const Applied Second = Apply(Scrambled);
  EXPECT_EQ(P.Engine.RequestCalls(), PlainCalls);
  EXPECT_TRUE(First.HandedBack());
  ASSERT_TRUE(Second.HandedBack()) << "byte for byte the input but for RecordPending";
  // The plain record came back with its first entry byte readable. An interpreter that copied its
  // descrambled working copy back would give the same byte here, and the contents would be left
  // exposed in the caller's buffer.
  EXPECT_NE(Second.After[DEFAULT_ENTRY_OFFSET], First.After[DEFAULT_ENTRY_OFFSET]) << "still scrambled";
}

TEST_F(InterpreterTest, RecordLongerThanTheBufferIsRefusedWithoutReadingBeyondIt) {
  RecordBuilder Long = Record();
  // Only the header's claim changes; the entries still fit into one block. The refusal therefore
  // comes from comparing the claimed length with the buffer's size, and it is reported like the
  // other header errors.
  Long.BlockCount(2);
  const Applied Result = Apply(Long, 512);  // the record says 1024 bytes; the caller holds 512
  EXPECT_EQ(Result.Status, EFI_ABORTED);
  EXPECT_EQ(Result.After, Result.Before);
  EXPECT_THAT(Shown(), ElementsAreArray(Then({PROMPT, ErrWait(0)})));
}

TEST_F(InterpreterTest, ProcessedRecordIsCopiedBackOnlyOverTheRecordsOwnLength) {
  const Applied Result = Apply(Record(), 1024);  // a one-block record in a two-block slot
  ASSERT_TRUE(Result.HandedBack());
  // HandedBack already compares the whole buffer. This line adds that the second block held FILLER
  // to begin with, so a copy over the full 1024 bytes would have had something to damage.
  EXPECT_EQ(Bytes(Result.After.begin() + 512, Result.After.end()), Bytes(512, FILLER));
}

// A hostile record whose scrambled entry area starts at offset 2, inside the record header:
// its first entry (a TextSetting) spans RecordFlags, BlockCount and EntryOffset. The run
// succeeds, and what comes back is the stored record with only RecordPending cleared.
TEST_F(InterpreterTest, EntryAreaInsideTheRecordHeaderIsHandedBackWithPendingClear) {
  // Built by hand because the entries overlap the header. The TextSetting has its 8-byte entry
  // header at offsets 2 to 9 and its 12 bytes of value at 10 to 21, so the credential entry starts
  // at 22.
  Bytes Plain(512, 0);
  const Bytes Text12 = Concat({U16(2), U16(3), U16(12), U16(0)});  // group 2, type 3, length 12
  std::copy(Text12.begin(), Text12.end(), Plain.begin() + 2);
  const Bytes Credential = Concat({U16(1), U16(1), U16(ENGINE_CREDENTIAL.size()), U16(0), Text(ENGINE_CREDENTIAL)});
  std::copy(Credential.begin(), Credential.end(), Plain.begin() + 22);
  Bytes Stored = Plain;
  // Scrambling starts at the entry offset, 2, and leaves the two bytes before it plain. The sum is
  // cut to one byte, so it wraps modulo 256. The header fields set next, at offsets 16 to 19, fall
  // inside the text's value and so do not disturb the entry's group, type or length.
  for (size_t I = 2; I < Stored.size(); ++I) Stored[I] = static_cast<uint8_t>(Stored[I] + PROVISIONING_SCRAMBLE_KEY);
  // The header fields as stored: BlockCount 1, EntryOffset 2; RecordFlags' low byte is the
  // scrambled type byte 3 (0x5F: pending and scrambled).
  Stored[16] = 1, Stored[17] = 0, Stored[18] = 2, Stored[19] = 0;
  // The flags are not set by hand but fall out of the scrambled type byte. If the key, the layout
  // or the bit values change, the test stops here instead of failing later for an unclear reason.
  ASSERT_EQ(Stored[RECORD_FLAGS] & (RECORD_PENDING | RECORD_SCRAMBLED), RECORD_PENDING | RECORD_SCRAMBLED);

  Bytes Buffer = Stored;
  EXPECT_EQ(ApplyProvisioningRecord(Buffer.data(), static_cast<UINT32>(Buffer.size())), EFI_SUCCESS);
  // The expectation is taken from the stored bytes. Clearing the bit in the descrambled copy and
  // scrambling it again would alter the overlapping entry and give other bytes.
  Bytes Expected = Stored;
  Expected[RECORD_FLAGS] &= static_cast<uint8_t>(~RECORD_PENDING);
  EXPECT_EQ(Buffer, Expected);
  // The length comes from the entry overlapping the header, so 12 shows that it was read as an
  // ordinary entry.
  EXPECT_EQ(P.Engine.State().Stored.TextLength, 12u);
  EXPECT_THAT(Shown(), ElementsAreArray(Then({PROMPT, DONE})));
}

TEST_F(InterpreterTest, CredentialsAreWipedOnEveryEnding) {
  // Endings before, during and after the walk, each with both credentials in the record.
  for (auto Ending : std::vector<std::function<void(RecordBuilder &)>>{
           [](auto &R) { R.Entry(3, 3, {}); },             // unknown entry: quiet
           [](auto &R) { R.Entry("TextSetting", {}); },    // aborted
           [](auto &R) { R.Entry("HoldRecord", U8(1)); },  // before the walk
           [](auto &) {}}) {                               // success
    // A new builder for each ending, so the entries of one run do not carry over into the next.
    RecordBuilder Record;
    Record.Credential(ENGINE_CREDENTIAL).NewCredential(NEW_CREDENTIAL);
    Ending(Record);
    // The result is dropped because the four endings differ in status by design; what they share
    // is checked after the loop.
    Apply(Record);
    // A completed run changes the engine's credential to the new one. Putting the old one back
    // keeps each run independent, so endings can be added or reordered without the next one
    // failing at the credential check.
    P.Engine.SetCredential(std::string(ENGINE_CREDENTIAL));
  }
  // The simulated pool gathers its findings over all four runs, so one check covers them. The test
  // relies on the pool to notice memory that was not wiped; it does not look at the memory itself.
  EXPECT_THAT(P.Pool.Problems(), ::testing::IsEmpty());
}

TEST_F(InterpreterTest, NoMemoryForTheCopyShowsNothing) {
  // Makes the first pool allocation fail. The expectations below place that allocation after the
  // prompt and before the first engine request, so a failure there has changed nothing.
  P.Pool.FailNth(1);
  const Applied Result = Apply(Record());
  EXPECT_EQ(Result.Status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Result.After, Result.Before);
  // Only the prompt: this ending is reported through the status alone, with no error code on the
  // screen.
  EXPECT_THAT(Shown(), ElementsAreArray(PROMPT));
  EXPECT_TRUE(P.Engine.RequestNames().empty());
}

TEST_F(InterpreterTest, NullRecordIsRefused) {
  // Called directly because Apply always passes a buffer. The empty screen shows that the pointer
  // is checked before the user is asked.
  EXPECT_EQ(ApplyProvisioningRecord(nullptr, 512), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(InterpreterTest, FeatureOffWaitsFourSeconds) {
  P.Engine.SetManageability(false);
  Apply(Record());
  // The pause lets the user read the message that the feature is off, Msg(106) in the table,
  // before the run goes on.
  EXPECT_TRUE(Waited("4000 ms"));
  EXPECT_EQ(P.Engine.CountOf("GetProvisioningState"), 0u);
}

TEST_F(InterpreterTest, SwitchOnPausesThreeSecondsThenPollsEvery250Ms) {
  P.Engine.SetManageability(false);
  // With a delay of 2 the first two readings say not ready and the third says ready, which gives
  // the 3 readings expected below.
  P.Engine.SetSwitchOnDelay(2);
  RecordBuilder SwitchOn = Record();
  SwitchOn.Entry("EnableManageability", U8(1));
  Apply(SwitchOn);
  EXPECT_TRUE(Waited("3000 ms"));
  // Counts the polls only. The length of the pauses between them is held by the clock limits in
  // the FeatureNeverReady row.
  EXPECT_EQ(P.Timeline.Count(sim::EventKind::Kernel, "GetEngineSetting(Id=0x27)"), 3u);
  EXPECT_THAT(P.Engine.RequestCalls(), Contains("SetEngineSetting(Id=0x21 Value=0x4)"));
}

TEST_F(InterpreterTest, TooManyHashesPauseTwoSeconds) {
  RecordBuilder Hashes = Record();
  // Four is the number the FourHashesAddNothing row uses to go over the limit; a single hash would
  // be added without this pause.
  for (const char *Name : {"a", "b", "c", "d"}) Hashes.Entry("HashToAdd", Hash(1, Name));
  Apply(Hashes);
  EXPECT_TRUE(Waited("2000 ms"));
}

}  // namespace
