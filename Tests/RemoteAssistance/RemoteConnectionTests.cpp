// SPDX-License-Identifier: BSD-2-Clause-Patent
// The remote-assistance connection on the virtual timeline: the network wait with its banner,
// dots and abort prompt, the engine's answers to the open request, the connecting screen, the
// final prompt and the close request.
#include <string>
#include <vector>

#include "PlatformFixture.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Drives RunRemoteAssistance from the open request to the close request on a virtual clock. A test
// scripts the engine's answers and the user's keys, runs the whole flow once, and compares the
// result with a story: the user-visible calls, engine commands and longer pauses joined in order.
// The flow opens the connection, waits while the network is not ready, reads the connection
// status, shows the connecting screen if needed, and ends at a prompt that keeps or closes the
// connection. Timings are read from the timeline, so waits of seconds or minutes cost no real
// time.
constexpr sim::Micros SECOND = 1000000;
constexpr uint32_t ENGINE_REFUSED = 1;

// These constants are calls as the timeline writes them, with line feeds and carriage returns
// spelled out as escapes, hence the doubled backslashes.
constexpr char BANNER[] =
    "Print(Varlo(R) Remote Assistance mechanism is trying to get a network connection.\\n\\rThis may take a "
    "couple of minutes...\\n\\r)";
constexpr char PRESS_ESC[] = "Print(Press <ESC> to abort)";
constexpr char DOT[] = "Print(.)";
constexpr char ABORT_PROMPT_1[] = "Print(\\nConnection aborted - check your LAN cable and your WLAN connection\\n\\r)";
constexpr char ABORT_PROMPT_2[] = "Print(Press <ENTER> to try again or <ESC> to abort and continue boot\\n)";
// Three prints in one constant, joined with the same "|" that StoryText puts between entries.
constexpr char CONNECTED[] =
    "Print(Connected to ZVR Host presence.example.com\\n\\r)|"
    "Print(Press <ESCAPE> to close the connection and continue to boot\\n\\r)|"
    "Print(Press <ENTER> to keep the connection and continue to boot\\n\\r)";

class RemoteConnectionTest : public PlatformTest {
 protected:
  void SetUp() override {
    P.InstallBootUi();
    // A driver that misses its key would wait for ever: after ten virtual minutes the key reads
    // fail, so such a test ends (and fails) instead of hanging.
    P.Clock.At(600 * SECOND, [this] { P.Ui.FailWhenExhausted = true; });
  }

  // What the user and the engine saw, in order: boot UI calls (ReadKey only when it returned a
  // key or failed), console text, management commands with the EngineStatus answered, and
  // pauses of 100 ms or more (the 1 ms key polls are left out).
  std::vector<std::string> Story() const {
    // An event that does not belong in the story leaves Entry empty and is skipped at the end of
    // the loop.
    std::vector<std::string> Out;
    for (const sim::Event &E : P.Timeline.Events()) {
      std::string Entry;
      switch (E.Kind) {
        case sim::EventKind::Ui:
          if (E.Name != "ReadKey")
            Entry = E.Call();
          else if (E.Detail != "no key")
            Entry = "ReadKey:" + E.Detail;
          break;
        case sim::EventKind::Console: Entry = E.Call(); break;
        case sim::EventKind::Management: Entry = E.Name; break;
        case sim::EventKind::Stall:
          // Spans are in microseconds, so 100000 is the 100 ms limit.
          if (E.Span >= 100000) Entry = "Delay(" + E.Args + ")";
          break;
        default: break;
      }
      // The timeline folds identical neighbours into one event; the story lists each.
      if (!Entry.empty()) Out.insert(Out.end(), E.Repeat, Entry);
    }
    return Out;
  }

  // The story as one string, "|" between the entries, for compact expectations.
  std::string StoryText() const {
    std::string Out;
    for (const std::string &Entry : Story()) Out += (Out.empty() ? "" : "|") + Entry;
    return Out;
  }

  // Gives one time per timeline event, whatever its Repeat, so identical neighbours folded
  // together yield a single time. The dots can be counted this way because an open request lies
  // between any two of them. Without a Detail, calls match on their text alone.
  std::vector<sim::Micros> TimesOf(sim::EventKind Kind, const std::string &Call, const char *Detail = nullptr) const {
    std::vector<sim::Micros> Out;
    for (const sim::Event &E : P.Timeline.Events())
      if (E.Kind == Kind && E.Call() == Call && (Detail == nullptr || E.Detail == Detail)) Out.push_back(E.Time);
    return Out;
  }

  // The EngineStatus answered to each open request, in order, which shows both how often the tool
  // asked and what it was told.
  std::vector<uint32_t> OpenStatuses() const {
    std::vector<uint32_t> Out;
    for (const sim::EngineRequest *R : P.Engine.RequestsNamed("OpenRemoteConnection")) Out.push_back(R->EngineStatus);
    return Out;
  }
};

// ---- Opening and the network wait -----------------------------------------------------------

TEST_F(RemoteConnectionTest, FiveNetworkWaitsThenOpen) {
  // Status 2 keeps the network wait going and 0 opens the connection, so this is six requests with
  // five waits between them.
  P.Engine.SetOpenStatuses({2, 2, 2, 2, 2, 0});
  // Access state 1 ends the run right after the status query with EFI_UNSUPPORTED, which lets the
  // tests of the wait finish without scripting the later screens.
  P.Engine.State().Remote.RemoteAccessState = 1;

  EXPECT_EQ(RunRemoteAssistance(), EFI_UNSUPPORTED);
  EXPECT_THAT(OpenStatuses(), ElementsAre(2, 2, 2, 2, 2, 0));
  EXPECT_EQ(StoryText(), std::string("OpenRemoteConnection|") + BANNER + "|" + PRESS_ESC +
                             "|Print(.)|OpenRemoteConnection|Print(.)|OpenRemoteConnection|Print(.)|"
                             "OpenRemoteConnection|Print(.)|OpenRemoteConnection|Print(.)|OpenRemoteConnection|"
                             "ClearScreen()|GetRemoteConnectionStatus");
  // One dot per second of waiting.
  const std::vector<sim::Micros> Dots = TimesOf(sim::EventKind::Console, DOT);
  ASSERT_EQ(Dots.size(), 5u);
  for (size_t I = 0; I < Dots.size(); ++I) {
    EXPECT_GE(Dots[I], (I + 1) * SECOND);
    EXPECT_LT(Dots[I], (I + 1) * SECOND + SECOND / 10);
  }
}

TEST_F(RemoteConnectionTest, EscapeThenEnterStartsTheWaitAfresh) {
  P.Engine.SetOpenStatuses({2, 2, 0});
  P.Engine.State().Remote.RemoteAccessState = 1;
  P.Ui.Keys({{SECOND / 2, KEY_ESCAPE}, {0, KEY_ENTER}});

  EXPECT_EQ(RunRemoteAssistance(), EFI_UNSUPPORTED);
  EXPECT_EQ(StoryText(), std::string("OpenRemoteConnection|") + BANNER + "|" + PRESS_ESC + "|ReadKey:Escape|" +
                             ABORT_PROMPT_1 + "|" + ABORT_PROMPT_2 + "|ReadKey:Enter|ClearScreen()|" +
                             "OpenRemoteConnection|" + BANNER + "|" + PRESS_ESC + "|" + DOT +
                             "|OpenRemoteConnection|ClearScreen()|GetRemoteConnectionStatus");
  EXPECT_TRUE(gRemoteAssistanceState.ShowWaitBanner == FALSE);
}

TEST_F(RemoteConnectionTest, EscapeThenEscapeGivesUp) {
  P.Engine.SetOpenStatuses({2});
  // Key 9 at the abort prompt is read and ignored; the second Escape decides.
  P.Ui.Keys({{SECOND / 2, KEY_ESCAPE}, {0, 9}, {0, KEY_ESCAPE}});

  EXPECT_EQ(RunRemoteAssistance(), EFI_SUCCESS);
  EXPECT_EQ(StoryText(), std::string("OpenRemoteConnection|") + BANNER + "|" + PRESS_ESC + "|ReadKey:Escape|" +
                             ABORT_PROMPT_1 + "|" + ABORT_PROMPT_2 + "|ReadKey:key 9|ReadKey:Escape|ClearScreen()");
  // No close request follows, since the connection was never opened. Giving up still returns
  // EFI_SUCCESS.
  EXPECT_THAT(P.Engine.RequestNames(), ElementsAre("OpenRemoteConnection"));
}

TEST_F(RemoteConnectionTest, FailedReadAtTheAbortPromptShowsError69AndGivesUp) {
  P.Engine.SetOpenStatuses({2});
  P.Ui.Keys({{SECOND / 2, KEY_ESCAPE}});
  // Escape works, and the read at the prompt behind it fails. The failure counts as giving up, not
  // as a retry, and the result stays EFI_SUCCESS although error 69 is shown.
  P.Ui.FailRead();

  EXPECT_EQ(RunRemoteAssistance(), EFI_SUCCESS);
  EXPECT_EQ(StoryText(), std::string("OpenRemoteConnection|") + BANNER + "|" + PRESS_ESC + "|ReadKey:Escape|" +
                             ABORT_PROMPT_1 + "|" + ABORT_PROMPT_2 +
                             "|ReadKey:EFI_DEVICE_ERROR|ShowError(69,0)|ClearScreen()");
}

TEST_F(RemoteConnectionTest, EnterDuringTheNetworkWaitEndsItEarlyWithADot) {
  P.Engine.SetOpenStatuses({2, 0});
  P.Engine.State().Remote.RemoteAccessState = 1;
  // Enter comes at 0.3 s, well inside the one-second wait, so the next open request goes out
  // early.
  P.Ui.Keys({{SECOND * 3 / 10, KEY_ENTER}});

  EXPECT_EQ(RunRemoteAssistance(), EFI_UNSUPPORTED);
  EXPECT_EQ(StoryText(), std::string("OpenRemoteConnection|") + BANNER + "|" + PRESS_ESC +
                             "|ReadKey:Enter|Print(.)|OpenRemoteConnection|ClearScreen()|GetRemoteConnectionStatus");
  // The poll that read the key still takes its 1 ms delay before the wait ends.
  const std::vector<sim::Micros> Dots = TimesOf(sim::EventKind::Console, DOT);
  const std::vector<sim::Micros> Enters = TimesOf(sim::EventKind::Ui, "ReadKey()", "Enter");
  ASSERT_EQ(Dots.size(), 1u);
  ASSERT_EQ(Enters.size(), 1u);
  EXPECT_LT(Dots[0], SECOND / 2);
  // Between one and two steps of 1000 microseconds: the delay after the read is kept, and no
  // second poll follows it.
  EXPECT_GE(Dots[0] - Enters[0], 1000u);
  EXPECT_LT(Dots[0] - Enters[0], 2000u);
}

TEST_F(RemoteConnectionTest, FailedReadDuringTheNetworkWaitEndsItAfterItsSecondWithADot) {
  P.Engine.SetOpenStatuses({2, 0});
  P.Engine.State().Remote.RemoteAccessState = 1;
  P.Ui.FailRead(SECOND / 5);

  EXPECT_EQ(RunRemoteAssistance(), EFI_UNSUPPORTED);
  EXPECT_EQ(StoryText(), std::string("OpenRemoteConnection|") + BANNER + "|" + PRESS_ESC +
                             "|ReadKey:EFI_DEVICE_ERROR|Delay(800 ms)|Print(.)|OpenRemoteConnection|ClearScreen()|"
                             "GetRemoteConnectionStatus");
  // The failed read at 0.2 s stops the polling, and the wait still lasts its second.
  const std::vector<sim::Micros> Dots = TimesOf(sim::EventKind::Console, DOT);
  const std::vector<sim::Micros> Fails = TimesOf(sim::EventKind::Ui, "ReadKey()", "EFI_DEVICE_ERROR");
  ASSERT_EQ(Dots.size(), 1u);
  ASSERT_EQ(Fails.size(), 1u);
  for (const sim::Event &E : P.Timeline.Events()) {
    if (E.Kind == sim::EventKind::Ui && E.Name == "ReadKey") {
      EXPECT_LE(E.Time + E.Span, Fails[0]);
    }
  }
  EXPECT_GE(Dots[0], SECOND);
  EXPECT_LT(Dots[0], SECOND + 2000);
}

// Every other key read fails (never ten in a row) while the engine answers "no network yet": each
// wait still lasts its second, so the engine is asked once per second, as with a working
// keyboard; the dots go on one per second and the open goes through when the engine takes it.
TEST_F(RemoteConnectionTest, KeyReadsFailingNowAndThenKeepTheEnginesPace) {
  std::vector<uint32_t> Statuses(20, 2);
  Statuses.push_back(0);
  P.Engine.SetOpenStatuses(Statuses);
  P.Engine.State().Remote.RemoteAccessState = 1;
  for (uint64_t Nth = 1; Nth < 200; Nth += 2) P.Ui.ScriptReadResult(Nth, false, EFI_DEVICE_ERROR);

  EXPECT_EQ(RunRemoteAssistance(), EFI_UNSUPPORTED);
  const auto Opens = P.Engine.RequestsNamed("OpenRemoteConnection");
  ASSERT_EQ(Opens.size(), 21u);
  for (size_t I = 1; I < Opens.size(); ++I) {
    EXPECT_GE(Opens[I]->Time - Opens[I - 1]->Time, SECOND) << I;
    EXPECT_LT(Opens[I]->Time - Opens[I - 1]->Time, SECOND + 5000) << I;
  }
  EXPECT_EQ(TimesOf(sim::EventKind::Console, DOT).size(), 20u);
  EXPECT_EQ(P.Engine.CountOf("GetRemoteConnectionStatus"), 1u);
  EXPECT_THAT(P.Timeline.Calls(sim::EventKind::Ui), Not(Contains("ShowError(69,0)")));
}

// Key reads that keep failing, through a boot UI whose ReadKey fails or with no boot UI at all,
// while the engine would go on answering "no network yet" or "connecting" well past ten
// reads: each failed read still waits out its second, and ten in a row end the wait.
class FailingKeyReadsTest : public RemoteConnectionTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Replaces the base fixture's SetUp without calling it, so the boot UI is installed only for the
  // true parameter and the ten-minute limit is not set. The loops under test must therefore end by
  // their own count.
  void SetUp() override {
    if (GetParam()) {
      P.InstallBootUi();
      // No key is scripted in these tests, so the reads fail from the first one on.
      P.Ui.FailWhenExhausted = true;
    }
  }
  // The status expected from a failed read: the UI's own error, or not found when there is no boot
  // UI to ask.
  EFI_STATUS ReadFailure() const { return GetParam() ? EFI_DEVICE_ERROR : EFI_NOT_FOUND; }
};

TEST_P(FailingKeyReadsTest, NetworkWaitGivesUpAfterTenFailedReads) {
  // Fifty answers of 2 and then an open, so that a wait that never gives up fails the test.
  std::vector<uint32_t> Statuses(50, 2);
  Statuses.push_back(0);
  P.Engine.SetOpenStatuses(Statuses);
  P.Engine.State().Remote.RemoteAccessState = 1;

  EXPECT_EQ(RunRemoteAssistance(), EFI_SUCCESS);
  EXPECT_EQ(OpenStatuses(), std::vector<uint32_t>(10, 2));
  EXPECT_EQ(TimesOf(sim::EventKind::Console, DOT).size(), 9u);
  EXPECT_EQ(P.Engine.CountOf("GetRemoteConnectionStatus"), 0u);
  if (GetParam()) {
    EXPECT_THAT(P.Timeline.Calls(sim::EventKind::Ui), Contains("ShowError(69,0)"));
  }
  const auto Opens = P.Engine.RequestsNamed("OpenRemoteConnection");
  ASSERT_EQ(Opens.size(), 10u);
  for (size_t I = 1; I < Opens.size(); ++I) EXPECT_GE(Opens[I]->Time - Opens[I - 1]->Time, SECOND);
}

TEST_P(FailingKeyReadsTest, ConnectingLoopEndsWithTheFailedReadStatus) {
  P.Engine.SetConnecting(50, 0, 0);

  EXPECT_EQ(RunRemoteAssistance(), ReadFailure());
  // The status read before the loop, then one read per failed wait.
  EXPECT_EQ(P.Engine.CountOf("GetRemoteConnectionStatus"), 11u);
  EXPECT_EQ(P.Engine.CountOf("CloseRemoteConnection"), 0u);
  EXPECT_EQ(P.Console.Text().find("Could not connect"), std::string::npos);
  const auto Reads = P.Engine.RequestsNamed("GetRemoteConnectionStatus");
  ASSERT_EQ(Reads.size(), 11u);
  for (size_t I = 2; I < Reads.size(); ++I) EXPECT_GE(Reads[I]->Time - Reads[I - 1]->Time, SECOND);
}

INSTANTIATE_TEST_SUITE_P(KeyReads, FailingKeyReadsTest, ::testing::Bool(),
                         [](const auto &Info) { return std::string(Info.param ? "ReadKeyFails" : "NoBootUi"); });

TEST_F(RemoteConnectionTest, InterfaceDisabledPausesFiveSeconds) {
  // Status 16 means that waiting cannot help. The user gets the two messages and five seconds to
  // read them, and the result is EFI_SUCCESS with no key needed.
  P.Engine.SetOpenStatuses({16});

  EXPECT_EQ(RunRemoteAssistance(), EFI_SUCCESS);
  EXPECT_EQ(StoryText(),
            "OpenRemoteConnection|"
            "Print(Network interface has been disabled - Varlo(R) Remote Assistance is no longer available.\\n\\r)|"
            "Print(Boot will now continue...)|Delay(5000 ms)");
  EXPECT_GE(P.Clock.Now(), 5 * SECOND);
}

TEST_F(RemoteConnectionTest, UnexpectedOpenStatusShowsError69) {
  // A status with no handling of its own is an error at once: no wait, no retry and no status
  // query.
  P.Engine.SetOpenStatuses({3});

  EXPECT_EQ(RunRemoteAssistance(), EFI_DEVICE_ERROR);
  EXPECT_EQ(StoryText(), "OpenRemoteConnection|ShowError(69,0)");
}

// A failure before any reply leaves no EngineStatus to act on: it must not read as an open
// that succeeded.
struct NoReplyCase {
  const char *Name;
  // True makes the protocol lookup fail, so no request can be sent at all; false lets the request
  // go out and the transport time out.
  bool LookupFails;
};

class OpenWithoutReplyTest : public RemoteConnectionTest, public ::testing::WithParamInterface<NoReplyCase> {};

TEST_P(OpenWithoutReplyTest, ShowsError69AndReportsDeviceError) {
  if (GetParam().LookupFails) {
    P.FailLocate(gManagementClientProtocolGuid, EFI_NOT_FOUND);
  } else {
    P.Engine.OverrideNext(CMD_OPEN_REMOTE_CONNECTION, {.TransportStatus = EFI_TIMEOUT});
  }

  EXPECT_EQ(RunRemoteAssistance(), EFI_DEVICE_ERROR);
  std::vector<std::string> Ui = P.Timeline.Calls(sim::EventKind::Ui);
  EXPECT_THAT(Ui, ElementsAre("ShowError(69,0)"));
  // A status left at zero would look like a successful open and lead on to this query.
  EXPECT_EQ(P.Engine.CountOf("GetRemoteConnectionStatus"), 0u);
  EXPECT_EQ(P.Console.Text(), "");
}

// A reply that fails its header check is no open connection and no refusal to act on, whatever
// its EngineStatus says.
struct DamagedOpenCase {
  const char *Name;
  // What the engine's reply is changed to; fields that are not named keep their defaults.
  sim::EngineOverride Override;
};

class DamagedOpenReplyTest : public RemoteConnectionTest, public ::testing::WithParamInterface<DamagedOpenCase> {};

TEST_P(DamagedOpenReplyTest, ShowsError69AndReportsDeviceError) {
  P.Engine.OverrideNext(CMD_OPEN_REMOTE_CONNECTION, GetParam().Override);

  EXPECT_EQ(RunRemoteAssistance(), EFI_DEVICE_ERROR);
  EXPECT_THAT(P.Timeline.Calls(sim::EventKind::Ui), ElementsAre("ShowError(69,0)"));
  // One request shows that status 2 in a damaged reply did not start the network wait.
  EXPECT_EQ(P.Engine.CountOf("OpenRemoteConnection"), 1u);
  EXPECT_EQ(P.Engine.CountOf("GetRemoteConnectionStatus"), 0u);
  EXPECT_EQ(P.Console.Text(), "");
}

// The last two cases pair a bad header with status 2 and status 16, which in a good reply would
// print the banner or the disabled message. They fail if the status is acted on before the header
// is checked.
INSTANTIATE_TEST_SUITE_P(
    Replies, DamagedOpenReplyTest,
    ::testing::Values(DamagedOpenCase{"CommandWithoutReplyBit", {.Header = CMD_OPEN_REMOTE_CONNECTION}},
                      DamagedOpenCase{"OtherCommand", {.Header = CMD_CLOSE_REMOTE_CONNECTION | MANAGEMENT_REPLY_BIT}},
                      DamagedOpenCase{"LengthPastTheRoom", {.Length = 5}},
                      DamagedOpenCase{"NetworkNotReadyWithABadLength", {.EngineStatus = 2, .Length = 0xFFFFFFFF}},
                      DamagedOpenCase{"DisabledWithABadCommand", {.EngineStatus = 16, .Header = 0}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

INSTANTIATE_TEST_SUITE_P(Failures, OpenWithoutReplyTest,
                         ::testing::Values(NoReplyCase{"LookupFails", true}, NoReplyCase{"TransportFails", false}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(RemoteConnectionTest, OpenRequestIsTheBareHeader) {
  P.Engine.State().Remote.RemoteAccessState = 1;

  EXPECT_EQ(RunRemoteAssistance(), EFI_UNSUPPORTED);
  const auto Opens = P.Engine.RequestsNamed("OpenRemoteConnection");
  ASSERT_EQ(Opens.size(), 1u);
  // Twelve bytes in all, so the request is a header with no payload behind it.
  EXPECT_EQ(Opens[0]->Request,
            (std::vector<uint8_t>{0x01, 0x01, 0, 0, 0x44, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}));
}

// ---- The dispatch on RemoteAccessState -------------------------------------------------------

TEST_F(RemoteConnectionTest, MissingConfigurationWithAccessState2) {
  // Status 2057 is not an error at this point: the flow goes on to the status query, and the
  // access state found there picks the screen. State 2 prints the message and returns without a
  // prompt.
  P.Engine.SetOpenStatuses({2057});
  P.Engine.State().Remote.RemoteAccessState = 2;

  EXPECT_EQ(RunRemoteAssistance(), EFI_UNSUPPORTED);
  EXPECT_EQ(StoryText(),
            "OpenRemoteConnection|ClearScreen()|GetRemoteConnectionStatus|"
            "Print(Varlo (R) Remote Assistance mechanism failed to connect due to missing remote\\naccess "
            "configuration.\\n\\r)");
  EXPECT_EQ(P.Ui.ReadKeyCalls(), 0u);
  // No pause follows the message, unlike the five seconds after a disabled interface.
  EXPECT_LT(P.Clock.Now(), SECOND / 10);
}

TEST_F(RemoteConnectionTest, MissingConfigurationWithAccessState0ShowsTheNetworkScreen) {
  P.Engine.SetOpenStatuses({2057});
  // The same open status with access state 0 leads to the network status screen, whose Enter
  // prompt needs the scripted key.
  P.Engine.State().Remote.RemoteAccessState = 0;
  P.Ui.Keys({{0, KEY_ENTER}});

  EXPECT_EQ(RunRemoteAssistance(), EFI_SUCCESS);
  EXPECT_THAT(P.Timeline.Calls(sim::EventKind::Ui), Contains("ShowMessage(117)"));
  EXPECT_THAT(P.Console.Text(), ::testing::StartsWith("Varlo (R) Manageability Application Network Status:\n\n\r"));
  EXPECT_THAT(P.Console.Text(), ::testing::EndsWith("Press <Enter> to continue boot\n\r"));
  // Nothing was connected, so leaving the screen must not send a close request.
  EXPECT_EQ(P.Engine.CountOf("CloseRemoteConnection"), 0u);
}

TEST_F(RemoteConnectionTest, AccessState1ShowsNothing) {
  P.Engine.State().Remote.RemoteAccessState = 1;

  EXPECT_EQ(RunRemoteAssistance(), EFI_UNSUPPORTED);
  EXPECT_EQ(StoryText(), "OpenRemoteConnection|ClearScreen()|GetRemoteConnectionStatus");
  EXPECT_EQ(P.Console.Text(), "");
}

TEST_F(RemoteConnectionTest, StatusQueryFailureShowsError69) {
  // The open succeeds and the query behind it is refused. The story ends with the error, so no
  // close request is sent for the opened connection.
  P.Engine.OverrideNext(CMD_GET_REMOTE_CONNECTION_STATUS, {.EngineStatus = ENGINE_REFUSED});

  EXPECT_EQ(RunRemoteAssistance(), EFI_ABORTED);
  EXPECT_EQ(StoryText(), "OpenRemoteConnection|ClearScreen()|GetRemoteConnectionStatus|ShowError(69,0)");
}

// ---- Connecting ------------------------------------------------------------------------------

TEST_F(RemoteConnectionTest, NotConnectedAtFirstIgnoresEscapeAtThePrompt) {
  // With no connecting answers and a final state of 0, the first status read already says not
  // connected, and the connecting screen is skipped.
  P.Engine.SetConnecting(0, 0, 0);
  P.Ui.Keys({{SECOND / 2, KEY_ESCAPE}, {SECOND, KEY_ENTER}});

  EXPECT_EQ(RunRemoteAssistance(), EFI_SUCCESS);
  EXPECT_EQ(StoryText(),
            "OpenRemoteConnection|ClearScreen()|GetRemoteConnectionStatus|"
            "Print(Could not connect to ZVR Host presence.example.com\\n\\r)|"
            "Print(Press <ENTER> to continue to boot\\n\\r)|ReadKey:Escape|ReadKey:Enter");
  // This prompt offers Enter alone. Escape is read and dropped, and it must not close anything.
  EXPECT_EQ(P.Engine.State().Remote.Closes, 0u);
}

TEST_F(RemoteConnectionTest, ChangingServerNameShowsASecondConnectingBlock) {
  // Three connecting answers and then state 2, connected. The first answer goes to the read before
  // the loop, so the loop makes three reads.
  P.Engine.SetConnecting(3, 0, 2);
  P.Engine.SetServerName("first.example.com");
  P.Engine.ChangeServerName("second.example.com", 2);
  // The loop's three waits end at about 3 s, so a key at 3.5 s reaches the final prompt and not
  // one of the waits.
  P.Ui.Keys({{SECOND * 7 / 2, KEY_ENTER}});

  EXPECT_EQ(RunRemoteAssistance(), EFI_SUCCESS);
  // The screen is cleared and redrawn when the name differs from the one shown last. The fourth
  // status read reports connected, so it draws no connecting block.
  EXPECT_EQ(StoryText(),
            "OpenRemoteConnection|ClearScreen()|GetRemoteConnectionStatus|"
            "GetRemoteConnectionStatus|ClearScreen()|"
            "Print(Connecting to first.example.com...\\n\\r    Press <ESC> to abort \\n\\n\\r)|"
            "GetRemoteConnectionStatus|ClearScreen()|"
            "Print(Connecting to second.example.com...\\n\\r    Press <ESC> to abort \\n\\n\\r)|"
            "GetRemoteConnectionStatus|"
            "Print(Connected to ZVR Host second.example.com\\n\\r)|"
            "Print(Press <ESCAPE> to close the connection and continue to boot\\n\\r)|"
            "Print(Press <ENTER> to keep the connection and continue to boot\\n\\r)|ReadKey:Enter");
  EXPECT_EQ(P.Engine.State().Remote.Closes, 0u);
}

TEST_F(RemoteConnectionTest, UnchangedNameIsShownOnce) {
  P.Engine.SetConnecting(4, 0, 2);
  P.Ui.Keys({{SECOND * 9 / 2, KEY_ENTER}});

  EXPECT_EQ(RunRemoteAssistance(), EFI_SUCCESS);
  // One clear after the open and one with the single connecting block; a redraw on each read would
  // give more.
  EXPECT_EQ(P.Timeline.Count(sim::EventKind::Ui, "ClearScreen()"), 2u);
  EXPECT_EQ(P.Engine.CountOf("GetRemoteConnectionStatus"), 5u);
  // One wait of a second after each status read of the connecting loop.
  EXPECT_GE(P.Clock.Now(), 4 * SECOND);
}

TEST_F(RemoteConnectionTest, EscapeInTheSecondTheConnectionIsMadeAborts) {
  P.Engine.SetConnecting(2, 0, 2);
  // The third status read, at about 1 s, already answers connected, and its wait runs until 2 s.
  // Escape at 1.5 s falls into that wait and must win over the connected answer.
  P.Ui.Keys({{SECOND * 3 / 2, KEY_ESCAPE}});

  EXPECT_EQ(RunRemoteAssistance(), EFI_SUCCESS);
  EXPECT_EQ(StoryText(),
            "OpenRemoteConnection|ClearScreen()|GetRemoteConnectionStatus|"
            "GetRemoteConnectionStatus|ClearScreen()|"
            "Print(Connecting to presence.example.com...\\n\\r    Press <ESC> to abort \\n\\n\\r)|"
            "GetRemoteConnectionStatus|ReadKey:Escape|Print(Connection aborted\\n\\r)|Delay(2000 ms)|"
            "CloseRemoteConnection");
  // The engine did connect, so the abort has to close the connection. The request goes out after
  // the two-second pause on the message.
  EXPECT_EQ(P.Engine.State().Remote.Closes, 1u);
}

TEST_F(RemoteConnectionTest, StatusQueryFailureWhileConnectingShowsError69) {
  P.Engine.SetConnecting(5, 0, 2);
  // The refusal passes over two status reads and hits the third, in the middle of the loop.
  P.Engine.OverrideNext(CMD_GET_REMOTE_CONNECTION_STATUS, {.EngineStatus = ENGINE_REFUSED}, 1, 2);

  EXPECT_EQ(RunRemoteAssistance(), EFI_ABORTED);
  // The local variable hides the method of the same name, so the call needs this->.
  const std::vector<std::string> Story = this->Story();
  ASSERT_FALSE(Story.empty());
  EXPECT_EQ(Story.back(), "ShowError(69,0)");
  EXPECT_EQ(P.Engine.CountOf("GetRemoteConnectionStatus"), 3u);
  EXPECT_EQ(P.Engine.CountOf("CloseRemoteConnection"), 0u);
}

// ---- The final prompt ------------------------------------------------------------------------

TEST_F(RemoteConnectionTest, ConnectedAndEscapeClosesAtOnce) {
  P.Ui.Keys({{SECOND / 2, KEY_ESCAPE}});

  EXPECT_EQ(RunRemoteAssistance(), EFI_SUCCESS);
  EXPECT_EQ(StoryText(), std::string("OpenRemoteConnection|ClearScreen()|GetRemoteConnectionStatus|") + CONNECTED +
                             "|ReadKey:Escape|CloseRemoteConnection");
  // Closing from the final prompt has no two-second pause, unlike an abort while connecting.
  EXPECT_LT(P.Clock.Now(), SECOND);
  const auto Closes = P.Engine.RequestsNamed("CloseRemoteConnection");
  ASSERT_EQ(Closes.size(), 1u);
  // Like the open request, the close request is the 12-byte header alone.
  EXPECT_EQ(Closes[0]->Request.size(), 12u);
}

TEST_F(RemoteConnectionTest, ConnectedAndEnterKeepsTheConnection) {
  // Key 5 is neither of the two offered and is ignored. Enter then returns without a close
  // request, which is what keeps the connection.
  P.Ui.Keys({{SECOND * 3 / 2, 5}, {SECOND / 2, KEY_ENTER}});

  EXPECT_EQ(RunRemoteAssistance(), EFI_SUCCESS);
  EXPECT_EQ(StoryText(), std::string("OpenRemoteConnection|ClearScreen()|GetRemoteConnectionStatus|") + CONNECTED +
                             "|ReadKey:key 5|ReadKey:Enter");
  EXPECT_THAT(P.Engine.RequestNames(), ElementsAre("OpenRemoteConnection", "GetRemoteConnectionStatus"));
}

TEST_F(RemoteConnectionTest, CloseFailureShowsError100) {
  // The user chose to close and the engine refuses. The refusal has its own error, 100, and
  // changes the result from EFI_SUCCESS to EFI_ABORTED.
  P.Engine.OverrideNext(CMD_CLOSE_REMOTE_CONNECTION, {.EngineStatus = ENGINE_REFUSED});
  P.Ui.Keys({{0, KEY_ESCAPE}});

  EXPECT_EQ(RunRemoteAssistance(), EFI_ABORTED);
  EXPECT_EQ(StoryText(), std::string("OpenRemoteConnection|ClearScreen()|GetRemoteConnectionStatus|") + CONNECTED +
                             "|ReadKey:Escape|CloseRemoteConnection|ShowError(100,0)");
}

TEST_F(RemoteConnectionTest, FailingReadsEndTheFinalPromptWithTheReadStatus) {
  // The Enter behind the failures is there only so that a prompt that reads on ends the test.
  P.Ui.Keys({{0, 0, true}, {0, 0, true}, {0, 0, true}, {0, KEY_ENTER}});

  EXPECT_EQ(RunRemoteAssistance(), EFI_DEVICE_ERROR);
  EXPECT_EQ(StoryText(), std::string("OpenRemoteConnection|ClearScreen()|GetRemoteConnectionStatus|") + CONNECTED +
                             "|ReadKey:EFI_DEVICE_ERROR|Delay(1000 ms)");
  EXPECT_EQ(P.Engine.CountOf("CloseRemoteConnection"), 0u);
}

TEST_F(RemoteConnectionTest, NullStatusIsRefused) {
  // The pointer is checked before anything else, so the engine gets no request and the screen
  // stays untouched.
  EXPECT_EQ(ConnectToPresenceServer(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_THAT(P.Engine.Requests(), IsEmpty());
  EXPECT_THAT(Story(), IsEmpty());
}

}  // namespace
