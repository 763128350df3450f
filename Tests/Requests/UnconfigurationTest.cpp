// SPDX-License-Identifier: BSD-2-Clause-Patent
// The unconfiguration that the platform policy requests: once per boot from either caller,
// the user told, the engine unconfigured and waited for, then the platform reset.
#include "RequestsFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The tests reach the unconfiguration step three ways: through a whole boot with BootAndRun, by
// calling UnconfigureOnRequest with null arguments, and by calling RunUnconfiguration for the
// engine side alone. The simulated policy's flags decide whether the step acts, and the scripted
// engine states decide how it ends. The evidence is the timeline, read as a list of calls in
// order, together with the platform's recorded resets. The step runs once per boot, so the order
// of calls inside a test matters: an earlier call can use it up.
constexpr const char *kReset = "ResetSystem(type=3 status=EFI_SUCCESS size=36)";

class Unconfiguration : public RequestsTest {
 protected:
  // The argument of the recorded CloseEvent tells the two callers apart: a real event when the
  // notification ran the step, null when RunBootActions did.
  std::vector<const sim::Event *> CloseEvents() const { return Of(sim::EventKind::Protocol, "CloseEvent"); }
  std::vector<std::string> Resets() const { return Story({sim::EventKind::Reset}); }
};

TEST_F(Unconfiguration, NotificationFirstWithTheBitClearClosesItsEventAndDoesNothingElse) {
  P.Options.BootUiBeforeEntry = false;  // BootUiProtocol arrives after the entry: the notify fires
  P.Policy.SetFlags(0);
  ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);

  const std::vector<const sim::Event *> Closed = CloseEvents();
  ASSERT_EQ(Closed.size(), 1u);
  EXPECT_NE(Closed[0]->Args, "null");
  EXPECT_EQ(Closed[0]->Detail, "EFI_SUCCESS");
  EXPECT_EQ(P.Engine.CountOf("StartUnconfiguration"), 0u);
  EXPECT_EQ(Count(sim::EventKind::Ui, "ShowMessage(118)"), 0u);
  EXPECT_THAT(Resets(), IsEmpty());

  // The bit set now changes nothing: the step has run in this boot.
  P.Policy.SetFlags(POLICY_UNCONFIGURE_REQUESTED);
  // Had this call got past the once-per-boot check, it would have added a CloseEvent with a null
  // argument, as the next test shows. The count staying at one proves that the check comes before
  // the close.
  UnconfigureOnRequest(nullptr, nullptr);
  EXPECT_EQ(CloseEvents().size(), 1u);
  EXPECT_EQ(P.Engine.CountOf("StartUnconfiguration"), 0u);
  EXPECT_THAT(Resets(), IsEmpty());
}

TEST_F(Unconfiguration, RunBootActionsFirstWithTheBitSetUnconfiguresAndResets) {
  P.Policy.SetFlags(POLICY_UNCONFIGURE_REQUESTED);
  // Two polls answer 1 and the third answers 2, which gives three state queries with two
  // one-second delays between them in the story below.
  P.Engine.SetUnconfigurationStates({1, 1, 2});
  ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);

  const std::vector<const sim::Event *> Closed = CloseEvents();
  ASSERT_EQ(Closed.size(), 1u);
  EXPECT_EQ(Closed[0]->Args, "null");
  // The step closes whatever event it is handed. Null is refused, and the step carries on
  // regardless.
  EXPECT_EQ(Closed[0]->Detail, "EFI_INVALID_PARAMETER");

  std::vector<std::string> Calls = Story();
  // The boot records other calls first, so the comparison starts at the first ClearScreen.
  const auto First = std::find(Calls.begin(), Calls.end(), "ClearScreen()");
  ASSERT_NE(First, Calls.end());
  // Without this check, First + 13 could run past the end of the vector when the step stops early.
  ASSERT_GE(Calls.end() - First, 13);
  EXPECT_THAT(std::vector<std::string>(First, First + 13),
              ElementsAre("ClearScreen()", "PrepareScreen(0)", "ShowMessage(118)", "Delay(1000 ms)",
                          "StartUnconfiguration()", "GetUnconfigurationState()", "Delay(1000 ms)",
                          "GetUnconfigurationState()", "Delay(1000 ms)", "GetUnconfigurationState()",
                          "Error(0x0300800A)", kReset, "PrepareScreen(1)"));
  // RunBootActions carries on where the reset did not happen, to its normal end.
  EXPECT_EQ(Calls.back(), "PrepareScreen(1)");
  EXPECT_EQ(Count(sim::EventKind::StatusCode, "Progress(0x03008000)"), 1u);
  ASSERT_EQ(P.Resets.size(), 1u);
  EXPECT_EQ(P.Resets[0].Type, EfiResetPlatformSpecific);

  // The message stays up for a second before the engine is told.
  const sim::Event *Message = Of(sim::EventKind::Ui, "ShowMessage").at(0);
  // With at(0), a missing call throws and fails the test instead of reading an empty vector.
  const sim::Event *Start = Of(sim::EventKind::Kernel, "StartUnconfiguration").at(0);
  // Event times are in microseconds.
  EXPECT_GE(Start->Time - Message->Time, 1000000u);

  // A later notification finds the step done and leaves its event alone.
  P.Install(gBootUiProtocolGuid, P.Ui.Protocol());
  // The one Notify shows that the notification did fire, so the unchanged counts below come from
  // the step being done and not from a notification that never ran.
  EXPECT_EQ(Of(sim::EventKind::Protocol, "Notify").size(), 1u);
  EXPECT_EQ(CloseEvents().size(), 1u);
  EXPECT_EQ(P.Engine.CountOf("StartUnconfiguration"), 1u);
}

// How the engine side ends, and that the reset follows every ending.
struct OutcomeCase {
  const char *Name;
  std::vector<uint8_t> States;  // the last one repeats
  // A value other than 0 makes the engine refuse the start, and then no state query follows.
  uint8_t StartResult;
  uint32_t Mode;
  std::optional<sim::EngineOverride> StateOverride;
  // The number of state replies left as scripted before the override applies: 2 changes the third
  // poll.
  unsigned OverrideSkip;
  EFI_STATUS Status;
  // Counts the queries that reached the engine, so it is 0 when the mode check stops the query
  // before it is sent.
  uint64_t Polls;
  // Seconds waited inside RunUnconfiguration. The policy path adds one more for the message.
  uint64_t Stalls;
  // Set where the state query itself fails. A refused start, a state that reports failure and a
  // timeout show no error screen.
  bool Error96;
};
// Polling gives up after 61 polls, so with sixty running states in front, Last is the answer to
// the final poll.
std::vector<uint8_t> SixtyRunningThen(uint8_t Last) {
  std::vector<uint8_t> States(60, 1);
  States.push_back(Last);
  return States;
}

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const OutcomeCase &C, std::ostream *Os) { *Os << C.Name; }

class UnconfigurationOutcome : public Unconfiguration, public ::testing::WithParamInterface<OutcomeCase> {
 protected:
  // Arms the engine for one run. The test calls it before each of its two runs, because the first
  // run uses up scripted states and the override.
  void Script() {
    const OutcomeCase &C = GetParam();
    P.Engine.ClearOverrides();
    P.Engine.SetUnconfigurationStates(C.States);
    P.Engine.State().Unconfiguration.StartResult = C.StartResult;
    P.Engine.SetMode(C.Mode);
    if (C.StateOverride) {
      P.Engine.OverrideNext(KERNEL_GET_UNCONFIGURATION_STATE, *C.StateOverride, 1, C.OverrideSkip);
    }
  }
};

TEST_P(UnconfigurationOutcome, EndsAsTheEngineAnswersThenResets) {
  const OutcomeCase &C = GetParam();
  Script();
  EXPECT_EQ(RunUnconfiguration(), C.Status);
  EXPECT_EQ(P.Engine.CountOf("StartUnconfiguration"), 1u);
  EXPECT_EQ(P.Engine.CountOf("GetUnconfigurationState"), C.Polls);
  EXPECT_EQ(Seconds(), C.Stalls);
  EXPECT_EQ(Count(sim::EventKind::Ui, "ShowError(96,0)"), C.Error96 ? 1u : 0u);
  // The total also rules out any other screen call: the message and the screen clearing belong to
  // UnconfigureOnRequest, not to RunUnconfiguration.
  EXPECT_EQ(Ui().size(), C.Error96 ? 1u : 0u);
  EXPECT_THAT(Resets(), IsEmpty());

  // Through the policy request, whatever the engine side returned, the platform is reset.
  Script();
  P.Timeline.Clear();
  P.Policy.SetFlags(POLICY_UNCONFIGURE_REQUESTED);
  UnconfigureOnRequest(nullptr, nullptr);
  const std::vector<std::string> Calls = Story();
  // Five calls are compared at the front and three at the back, so 8 is the shortest story in
  // which the two ranges do not overlap.
  ASSERT_GE(Calls.size(), 8u);
  EXPECT_THAT(
      std::vector<std::string>(Calls.begin(), Calls.begin() + 5),
      ElementsAre("ClearScreen()", "PrepareScreen(0)", "ShowMessage(118)", "Delay(1000 ms)", "StartUnconfiguration()"));
  EXPECT_THAT(std::vector<std::string>(Calls.end() - 3, Calls.end()),
              ElementsAre("Error(0x0300800A)", kReset, "PrepareScreen(1)"));
  EXPECT_EQ(Seconds(), 1 + C.Stalls);
  ASSERT_EQ(P.Resets.size(), 1u);
  EXPECT_EQ(P.Resets[0].Data.size(), 36u);
}

// States 2 and 3 end the wait with success and 0x80 aborts it, while 0, 1 and 0x81 keep it
// polling. A one-second wait follows each unfinished poll, the last one included: RunningForever
// has 61 polls and 61 stalls, whereas FinishesOnTheLastPoll has 61 polls and 60 stalls. A reply
// without a state counts as unfinished, so ReplyWithoutState needs a second poll.
INSTANTIATE_TEST_SUITE_P(
    Engine, UnconfigurationOutcome,
    ::testing::Values(
        OutcomeCase{"FinishedAfterTwoSeconds", {1, 1, 2}, 0, 0, {}, 0, EFI_SUCCESS, 3, 2, false},
        OutcomeCase{"FinishedWithState3", {3}, 0, 0, {}, 0, EFI_SUCCESS, 1, 0, false},
        OutcomeCase{"FailedOnTheFirstPoll", {0x80}, 0, 0, {}, 0, EFI_ABORTED, 1, 0, false},
        OutcomeCase{"NeverFinishes", {0x81}, 0, 0, {}, 0, EFI_TIMEOUT, 61, 61, false},
        OutcomeCase{"RunningForever", {1}, 0, 0, {}, 0, EFI_TIMEOUT, 61, 61, false},
        OutcomeCase{"StateZeroForever", {0}, 0, 0, {}, 0, EFI_TIMEOUT, 61, 61, false},
        OutcomeCase{"FinishesOnTheLastPoll", SixtyRunningThen(2), 0, 0, {}, 0, EFI_SUCCESS, 61, 60, false},
        OutcomeCase{
            "ReplyWithoutState", {2}, 0, 0, sim::EngineOverride{.Header = 0x02000EFF}, 0, EFI_SUCCESS, 2, 1, false},
        OutcomeCase{"StartRefused", {2}, 1, 0, {}, 0, EFI_DEVICE_ERROR, 0, 0, false},
        // The engine mode is checked before the state query is sent.
        OutcomeCase{"StateQueryRefusedByMode", {2}, 0, 2, {}, 0, EFI_UNSUPPORTED, 0, 0, true},
        OutcomeCase{"StateQueryFailsOnTheThirdPoll",
                    {1},
                    0,
                    0,
                    sim::EngineOverride{.TransportStatus = EFI_DEVICE_ERROR},
                    2,
                    EFI_DEVICE_ERROR,
                    3,
                    2,
                    true}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(Unconfiguration, WithoutThePolicyNothingIsShownOrSentAndTheStepIsSpent) {
  P.Policy.SetFlags(POLICY_UNCONFIGURE_REQUESTED);
  P.FailLocate(gManageabilityPolicyProtocolGuid, EFI_NOT_FOUND);
  UnconfigureOnRequest(nullptr, nullptr);
  // Passing EFI_SUCCESS lifts the forced failure. The flag is still set and the policy can now be
  // found, so only the spent step keeps the second call silent.
  P.FailLocate(gManageabilityPolicyProtocolGuid, EFI_SUCCESS);
  UnconfigureOnRequest(nullptr, nullptr);
  EXPECT_THAT(Ui(), IsEmpty());
  EXPECT_THAT(Kernel(), IsEmpty());
  EXPECT_THAT(Resets(), IsEmpty());
}

TEST_F(Unconfiguration, WithoutTheConfigBlockNothingIsShownOrSent) {
  P.Policy.SetFlags(POLICY_UNCONFIGURE_REQUESTED);
  P.Policy.SetHasConfigBlock(false);
  UnconfigureOnRequest(nullptr, nullptr);
  EXPECT_THAT(Ui(), IsEmpty());
  EXPECT_THAT(Kernel(), IsEmpty());
  EXPECT_THAT(Resets(), IsEmpty());
}

TEST_F(Unconfiguration, WithoutTheMessageProtocolTheLookupFailsAndTheResetStillFollows) {
  P.Options.EngineMessageProtocol = false;
  // Options take effect at the next boot. The boot also drops the UI and the timeline state that
  // SetUp prepared, so both are set up again.
  P.Boot();
  P.InstallBootUi();
  P.Timeline.Clear();
  // A direct call does not use up the once-per-boot step, so the policy request below still runs
  // in full.
  EXPECT_EQ(RunUnconfiguration(), EFI_NOT_FOUND);
  P.Policy.SetFlags(POLICY_UNCONFIGURE_REQUESTED);
  UnconfigureOnRequest(nullptr, nullptr);
  EXPECT_THAT(Kernel(), IsEmpty());
  EXPECT_THAT(Resets(), ElementsAre(kReset));
}

}  // namespace
