// SPDX-License-Identifier: BSD-2-Clause-Patent
// The engine's queued host requests: which are served, in which order, what the engine is
// told and which boot-action flags come back.
#include "RequestsFixture.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

// Fixture for tests that put a request word and matching replies into the simulated engine, handle
// the requests once through Run, and then compare the kernel calls, the screen calls and the
// returned flags. The word selects the requests: 0x2 confirmation, 0x80 unconfiguration, 0x100
// consent image, 0x200 reset.
class PendingRequests : public RequestsTest {
 protected:
  // Handles the word once and returns the boot-action flags. It also checks for EFI_SUCCESS, so
  // every test that uses it asserts that refused or failed requests do not turn into an error of
  // the whole call.
  UINT32 Run(BOOLEAN FeaturesEnabled = TRUE) {
    UINT32 Flags = 0;
    EXPECT_EQ(HandlePendingEngineRequests(FeaturesEnabled, &Flags), EFI_SUCCESS);
    return Flags;
  }
};

// Words whose requests need no screen: what is cleared, acknowledged and flagged.
struct WordCase {
  const char *Name;
  UINT32 Word;
  BOOLEAN FeaturesEnabled;
  UINT32 Flags;
  // The complete list of kernel calls in order, so an additional call fails the case as well as a
  // lacking one.
  std::vector<std::string> Kernel;
};

void PrintTo(const WordCase &C, std::ostream *Os) { *Os << C.Name; }

class RequestWords : public PendingRequests, public ::testing::WithParamInterface<WordCase> {};

TEST_P(RequestWords, ServeClearAndAcknowledgeAsTheWordSays) {
  const WordCase &C = GetParam();
  P.Engine.State().HostRequestWord = C.Word;
  EXPECT_EQ(Run(C.FeaturesEnabled), C.Flags);
  // None of the lists contains ReportHostStatus: these words are cleared without a status report,
  // and a word of zero is not even cleared.
  EXPECT_THAT(Kernel(), ElementsAreArray(C.Kernel));
  // No screen is taken; it is still handed back.
  EXPECT_THAT(Ui(), ElementsAre("PrepareScreen(1)"));
  EXPECT_THAT(Story({sim::EventKind::Management}), IsEmpty());
}

// ClearHostRequests carries the whole word as read, including bits nobody serves: 0x401 goes back
// as 0x401. ConsentWithoutFeatures has its bit cleared too, but without the setting being asked.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestWords,
    ::testing::Values(
        WordCase{"ResetOnly",
                 0x200,
                 TRUE,
                 BOOT_ACTION_ENGINE_ASKED_RESET,
                 {"GetHostRequests()", "ClearHostRequests(Word=0x200)"}},
        WordCase{"UnservedBits", 0x401, TRUE, 0, {"GetHostRequests()", "ClearHostRequests(Word=0x401)"}},
        WordCase{"ConsentWithoutFeatures", 0x100, FALSE, 0, {"GetHostRequests()", "ClearHostRequests(Word=0x100)"}},
        WordCase{"Nothing", 0, TRUE, 0, {"GetHostRequests()"}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(PendingRequests, RefusedRequestReadServesNothing) {
  // All four request bits are set (0x200 + 0x100 + 0x80 + 0x2), so using the word in spite of the
  // refusal would show up as further calls or flags.
  P.Engine.State().HostRequestWord = 0x382;
  P.Engine.OverrideNext(KERNEL_GET_HOST_REQUESTS, {.Result = 1});
  EXPECT_EQ(Run(), 0u);
  EXPECT_THAT(Kernel(), ElementsAre("GetHostRequests()"));
  EXPECT_THAT(Ui(), ElementsAre("PrepareScreen(1)"));
}

// The wait for a running unconfiguration: states answered, seconds waited, flag.
struct WaitCase {
  const char *Name;
  std::vector<uint8_t> States;  // the last one repeats
  bool QueryFails;
  // Polls and Seconds differ by one when a state ends the wait, since no delay follows the last
  // poll. When the budget runs out they are equal, because the last poll is followed by a delay
  // too.
  uint64_t Polls;
  uint64_t Seconds;
  UINT32 Flags;
};

void PrintTo(const WaitCase &C, std::ostream *Os) { *Os << C.Name; }

class UnconfigurationWait : public PendingRequests, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(UnconfigurationWait, PollsOnceASecondWithinTheBudget) {
  const WaitCase &C = GetParam();
  P.Engine.State().HostRequestWord = HOST_REQUEST_UNCONFIGURATION;
  P.Engine.SetUnconfigurationStates(C.States);
  // Overrides every query, not just the next, so a driver that tried again would be caught by the
  // expected count of one poll.
  if (C.QueryFails) P.Engine.OverrideAlways(KERNEL_GET_UNCONFIGURATION_STATE, {.TransportStatus = EFI_DEVICE_ERROR});
  const sim::Micros Start = P.Clock.Now();

  EXPECT_EQ(Run(), C.Flags);
  EXPECT_EQ(P.Engine.CountOf("GetUnconfigurationState"), C.Polls);
  EXPECT_EQ(Seconds(), C.Seconds);
  // The clock may run past the expected whole seconds by less than one second, so a wait of 60 has
  // to finish before 61.
  EXPECT_LT(P.Clock.Now() - Start, (C.Seconds + 1) * 1000000);
  // Whatever ended the wait, the request is handed back and acknowledged.
  const std::vector<std::string> Calls = Kernel();
  // Guards the iterator arithmetic below, which needs at least two calls.
  ASSERT_GE(Calls.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(Calls.end() - 2, Calls.end()),
              ElementsAre("ClearHostRequests(Word=0x80)", "ReportHostStatus(Value=0x1000)"));
  EXPECT_THAT(Ui(), ElementsAre("PrepareScreen(1)"));
}

// States 2 and 3 both end the wait, but only 3 sets the reset flag. For {1, 1, 3} that is poll,
// delay, poll, delay, poll: three polls, two seconds. 0x85 ends the wait without a flag, and so
// does a failed query, which is not retried. The budget is shared by all states that keep the wait
// going: {0, 1, 0, 1, 5} stays on 5 and still stops after 60 polls.
INSTANTIATE_TEST_SUITE_P(
    Requests, UnconfigurationWait,
    ::testing::Values(
        WaitCase{"RunningThenFinishedWithReset", {1, 1, 3}, false, 3, 2, BOOT_ACTION_UNCONFIGURATION_NEEDS_RESET},
        WaitCase{"RunningThenFinished", {1, 2}, false, 2, 1, 0}, WaitCase{"RunningSixtyTimes", {1}, false, 60, 60, 0},
        WaitCase{"QueryFailsAtOnce", {1}, true, 1, 0, 0}, WaitCase{"FailedState", {1, 0x85}, false, 2, 1, 0},
        // States that the wait does not name are polled again at the same pace
        // and within the same budget.
        WaitCase{"OtherStatesThenFinished", {0, 4, 0x7F, 3}, false, 4, 3, BOOT_ACTION_UNCONFIGURATION_NEEDS_RESET},
        WaitCase{"StateZeroForever", {0}, false, 60, 60, 0},
        WaitCase{"OtherAndRunningShareTheBudget", {0, 1, 0, 1, 5}, false, 60, 60, 0}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(PendingRequests, ReplyWithoutStateCountsAgainstTheBudget) {
  P.Engine.State().HostRequestWord = HOST_REQUEST_UNCONFIGURATION;
  // State 2 would end the wait at the first poll if the reply were accepted. Sixty polls show that
  // the state in a reply with a bad header is not used.
  P.Engine.SetUnconfigurationStates({2});
  P.Engine.OverrideAlways(KERNEL_GET_UNCONFIGURATION_STATE, {.Header = 0x02000EFF});  // response bit clear
  EXPECT_EQ(Run(), 0u);
  EXPECT_EQ(P.Engine.CountOf("GetUnconfigurationState"), 60u);
  EXPECT_EQ(Seconds(), 60u);
}

// The confirmation request: screens, keys, what is sent and flagged.
struct ConfirmationCase {
  const char *Name;
  // Only the value 1 brings up the prompt; 2 is treated like 0, not as true.
  uint8_t Wanted;
  // Entries matter only as zero or nonzero: a list with any nonzero entry adds its own lines to
  // the screen, and an empty list adds none.
  std::vector<uint32_t> ListA, ListB;
  // Asks for a reset independently of the prompt, so it can set its flag even when nothing was
  // confirmed.
  uint8_t ResetRequested;
  std::vector<sim::KeyStep> Keys;
  // Zero accepts the confirmation; nonzero refuses it, and then no flag is set.
  uint8_t SendResult;
  UINT32 Flags;
  std::vector<std::string> Messages;  // ShowMessage calls
  bool Sent;
};

void PrintTo(const ConfirmationCase &C, std::ostream *Os) { *Os << C.Name; }

class Confirmation : public PendingRequests, public ::testing::WithParamInterface<ConfirmationCase> {};

TEST_P(Confirmation, AsksOnlyWhenWantedAndSendsOnEnter) {
  const ConfirmationCase &C = GetParam();
  P.Engine.State().HostRequestWord = HOST_REQUEST_CONFIRMATION;
  P.Engine.SetConfirmation(C.Wanted, C.ListA, C.ListB, C.ResetRequested);
  P.Engine.State().Confirmation.SendResult = C.SendResult;
  // Keys are queued before Run because the prompt is shown and answered within that one call.
  P.Ui.Keys(C.Keys);

  EXPECT_EQ(Run(), C.Flags);
  std::vector<std::string> Messages;
  for (const std::string &Call : Ui())
    if (Call.rfind("ShowMessage(", 0) == 0) Messages.push_back(Call);
  // Compares the order as well as the set of messages, and expects none at all when the case lists
  // none.
  EXPECT_THAT(Messages, ElementsAreArray(C.Messages));
  // Counts attempts, not successes: SendRefused has Sent true although its flags stay 0.
  EXPECT_EQ(P.Engine.CountOf("SendConfirmation"), C.Sent ? 1u : 0u);
  if (C.Sent) {
    EXPECT_THAT(Kernel(), Contains("SendConfirmation(Value=1)"));
  }
  // The screen is taken before the first message and only for a prompt. Handing it back is the
  // last screen call in either case.
  if (C.Wanted == 1) {
    EXPECT_EQ(Ui().front(), "PrepareScreen(0)");
  } else {
    EXPECT_THAT(Ui(), Not(Contains("PrepareScreen(0)")));
  }
  EXPECT_EQ(Ui().back(), "PrepareScreen(1)");
  // Served, so handed back and acknowledged, whatever the outcome.
  const std::vector<std::string> Calls = Kernel();
  EXPECT_THAT(std::vector<std::string>(Calls.end() - 2, Calls.end()),
              ElementsAre("ClearHostRequests(Word=0x2)", "ReportHostStatus(Value=0x1000)"));
}

const std::vector<std::string> PLAIN_SCREEN = {"ShowMessage(112)", "ShowMessage(115)", "ShowMessage(116)"};
// Compared with the OnlyListBSet case, a nonzero list A adds 111 and 113; 114 belongs to list B.
const std::vector<std::string> FULL_SCREEN = {"ShowMessage(112)", "ShowMessage(111)", "ShowMessage(113)",
                                              "ShowMessage(114)", "ShowMessage(115)", "ShowMessage(116)"};

// In BothListsSet and OnlyListBSet a list's only nonzero value sits in its last entry, so a scan
// that stops early would lose a message. NotWantedResetRequested has nonzero lists but expects no
// messages, since the lists matter only for a prompt. ConfirmedWithReset is the case where both
// flags are combined.
INSTANTIATE_TEST_SUITE_P(
    Requests, Confirmation,
    ::testing::Values(
        ConfirmationCase{
            "ListsZeroEnter", 1, {}, {}, 0, {{0, KEY_ENTER}}, 0, BOOT_ACTION_CONFIRMATION_SENT, PLAIN_SCREEN, true},
        ConfirmationCase{"BothListsSet",
                         1,
                         {0, 0, 0, 0, 0, 0, 0, 7},
                         {0, 9},
                         0,
                         {{0, KEY_ENTER}},
                         0,
                         BOOT_ACTION_CONFIRMATION_SENT,
                         FULL_SCREEN,
                         true},
        ConfirmationCase{"OnlyListBSet",
                         1,
                         {},
                         {0, 0, 0, 0, 0, 0, 0, 1},
                         0,
                         {{0, KEY_ENTER}},
                         0,
                         BOOT_ACTION_CONFIRMATION_SENT,
                         {"ShowMessage(112)", "ShowMessage(114)", "ShowMessage(115)", "ShowMessage(116)"},
                         true},
        ConfirmationCase{
            "NotWantedResetRequested", 0, {1}, {1}, 1, {}, 0, BOOT_ACTION_CONFIRMATION_NEEDS_RESET, {}, false},
        ConfirmationCase{"WantedTwoIsNotAsked", 2, {}, {}, 0, {}, 0, 0, {}, false},
        ConfirmationCase{"ConfirmedWithReset",
                         1,
                         {},
                         {},
                         1,
                         {{0, KEY_ENTER}},
                         0,
                         BOOT_ACTION_CONFIRMATION_SENT | BOOT_ACTION_CONFIRMATION_NEEDS_RESET,
                         PLAIN_SCREEN,
                         true},
        // A refused confirmation ends the request there: the reset byte is not looked at.
        ConfirmationCase{"SendRefused", 1, {}, {}, 1, {{0, KEY_ENTER}}, 1, 0, PLAIN_SCREEN, true},
        // A failed key read declines; the reset byte still counts.
        ConfirmationCase{"KeyReadFails",
                         1,
                         {},
                         {},
                         1,
                         {{0, 0, true}},
                         0,
                         BOOT_ACTION_CONFIRMATION_NEEDS_RESET,
                         PLAIN_SCREEN,
                         false}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(PendingRequests, ConfirmationWaitsForEnterPollingEveryMillisecond) {
  P.Engine.State().HostRequestWord = HOST_REQUEST_CONFIRMATION;
  P.Engine.SetConfirmation(1);
  // Escape and other codes do not decline; only Enter ends the prompt.
  P.Ui.Keys({{0, KEY_ESCAPE}, {0, 7}, {5000, KEY_ENTER}});
  const sim::Micros Start = P.Clock.Now();
  EXPECT_EQ(Run(), BOOT_ACTION_CONFIRMATION_SENT);
  const sim::Micros Waited = P.Clock.Now() - Start;
  // The Enter step becomes available 5000 microseconds into its wait. The upper bound leaves five
  // more milliseconds for the two earlier keys and for the pauses between reads.
  EXPECT_GE(Waited, 5000u);
  EXPECT_LT(Waited, 5000u + 5 * 1000u);
  // One read per millisecond of the wait, give or take the reads that took keys.
  EXPECT_GE(P.Ui.ReadKeyCalls(), 5u);
  // Two reads take the other keys and about one per millisecond covers the wait. The upper limit
  // catches a loop that reads without pausing, the lower one a loop that pauses too long.
  EXPECT_LE(P.Ui.ReadKeyCalls(), 8u);
}

TEST_F(PendingRequests, FailedConfirmationReadShowsNothing) {
  P.Engine.State().HostRequestWord = HOST_REQUEST_CONFIRMATION;
  // The reset byte is set on purpose: a result of 0 flags below shows that nothing from the
  // refused reply is used.
  P.Engine.SetConfirmation(1, {}, {}, 1);
  P.Engine.OverrideNext(KERNEL_GET_CONFIRMATION_REQUEST, {.Result = 1});
  EXPECT_EQ(Run(), 0u);
  EXPECT_THAT(Ui(), ElementsAre("PrepareScreen(1)"));
  const std::vector<std::string> Calls = Kernel();
  // A request whose details could not be read still counts as served, so the engine gets its
  // acknowledgement.
  EXPECT_THAT(Calls, Contains("ReportHostStatus(Value=0x1000)"));
}

TEST_F(PendingRequests, ConsentImageOnlyWithFeaturesSettingOneAndNoFlags) {
  P.Engine.State().HostRequestWord = HOST_REQUEST_CONSENT_IMAGE;
  P.Engine.SetSetting(SETTING_CONSENT_IMAGE, 1);
  EXPECT_EQ(Run(), 0u);
  // ReportHostStatus is absent: showing the consent image clears the request bit but does not by
  // itself lead to a status report.
  EXPECT_THAT(Kernel(),
              ElementsAre("GetHostRequests()", "GetEngineSetting(Id=0x3000A)", "ClearHostRequests(Word=0x100)"));
  // The engine's default display ends at once.
  EXPECT_THAT(Story({sim::EventKind::Management}), ElementsAre("PollConsentScreen(LastId=0 Key=0)"));
  EXPECT_THAT(Ui(), ElementsAre("PrepareScreen(0)", "PrepareScreen(1)"));
}

TEST_F(PendingRequests, ConsentImageSkippedForOtherSettingValues) {
  // 2 and 3 are here to show that the setting has to equal 1; being nonzero is not enough.
  for (uint32_t Value : {0u, 2u, 3u}) {
    P.Timeline.Clear();
    // Set again on each pass, since handling the requests ends with ClearHostRequests.
    P.Engine.State().HostRequestWord = HOST_REQUEST_CONSENT_IMAGE;
    P.Engine.SetSetting(SETTING_CONSENT_IMAGE, Value);
    EXPECT_EQ(Run(), 0u);
    // The setting is still read, so it is the value that stops the display, not an earlier check.
    EXPECT_THAT(Kernel(), Contains("GetEngineSetting(Id=0x3000A)")) << Value;
    EXPECT_THAT(Story({sim::EventKind::Management}), IsEmpty()) << Value;
    EXPECT_THAT(Ui(), ElementsAre("PrepareScreen(1)")) << Value;
  }
}

TEST_F(PendingRequests, ConsentImageSkippedOnceAFlagIsSet) {
  // Both bits together make 0x102. Confirmation is handled first, and the flag it sets is what
  // keeps the consent image from being shown.
  P.Engine.State().HostRequestWord = HOST_REQUEST_CONFIRMATION | HOST_REQUEST_CONSENT_IMAGE;
  P.Engine.SetSetting(SETTING_CONSENT_IMAGE, 1);
  P.Engine.SetConfirmation(1);
  P.Ui.Keys({{0, KEY_ENTER}});
  EXPECT_EQ(Run(), BOOT_ACTION_CONFIRMATION_SENT);
  EXPECT_THAT(Story({sim::EventKind::Management}), IsEmpty());
  // The consent bit is cleared along with the other although no image was shown, so the skipped
  // request does not stay pending.
  EXPECT_THAT(Kernel(), Contains("ClearHostRequests(Word=0x102)"));
}

TEST_F(PendingRequests, AllRequestsInOrder) {
  // 0x382 sets all four known bits. The replies below are chosen so that neither unconfiguration
  // nor confirmation sets a flag, as a flag from them would suppress the consent display.
  P.Engine.State().HostRequestWord = 0x382;
  P.Engine.SetUnconfigurationStates({1, 2});
  P.Engine.SetConfirmation(0);
  P.Engine.SetSetting(SETTING_CONSENT_IMAGE, 1);
  // The reset bit yields its flag, yet the consent display below still runs, so asking for a reset
  // does not suppress it.
  EXPECT_EQ(Run(), BOOT_ACTION_ENGINE_ASKED_RESET);
  // The exact order matters: the word is cleared only after all requests have been served, a
  // single status report then covers them together, and the screen is handed back last. State 1
  // followed by 2 accounts for the one delay between the two state queries.
  EXPECT_THAT(Story(),
              ElementsAre("GetHostRequests()", "GetUnconfigurationState()", "Delay(1000 ms)",
                          "GetUnconfigurationState()", "GetConfirmationRequest()", "GetEngineSetting(Id=0x3000A)",
                          "PrepareScreen(0)", "PollConsentScreen(LastId=0 Key=0)", "ClearHostRequests(Word=0x382)",
                          "ReportHostStatus(Value=0x1000)", "PrepareScreen(1)"));
}

}  // namespace
