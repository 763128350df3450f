// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's entry: which platforms it refuses, how long it waits for the engine, what it
// publishes.
#include <algorithm>
#include <ostream>

#include "PlatformFixture.h"

using ::testing::IsEmpty;

namespace {

// Runs the driver's entry on a simulated platform and judges it by the returned status, the
// installed protocol, the timeline of recorded calls, the engine's read counters and the simulated
// clock. A test that changes P.Options calls P.Boot() afterwards and only then adjusts registers,
// HOBs or the status of a location call; RunEntry comes last. The read counters show the order of
// the checks: a refusal that leaves ModeReads or StatusReads at 0 came before that question was
// put to the engine. The parameterized suites take the cases that differ only in their inputs and
// expected results.
std::vector<std::string> LocationQueries(const sim::Platform &P) {
  std::vector<std::string> Queries;
  // The name search also matches SmmGetLocation, so both protocols' queries are collected in call
  // order. One event can stand for several equal calls, so it is added Repeat times; otherwise a
  // segment asked for twice could show up as one query.
  for (const sim::Event *E : P.Timeline.Of(sim::EventKind::Service))
    if (E->Name.find("GetLocation") != std::string::npos) Queries.insert(Queries.end(), E->Repeat, E->Call());
  return Queries;
}

// Finding the GUID is not enough: the interface must also carry revision 1 and point at the
// driver's own RunBootActions. The null check comes first, so a protocol that is not installed
// gives false.
bool Published(const sim::Platform &P) {
  auto *Protocol = static_cast<ManageabilityBootActionProtocol *>(P.Find(gManageabilityBootActionProtocolGuid));
  return Protocol != nullptr && Protocol->Revision == 1 && Protocol->RunBootActions == RunBootActions;
}

class DriverEntryTest : public PlatformTest {};

TEST_F(DriverEntryTest, ReadyEngineIsServedAndTheProtocolAndNotifyArePublished) {
  EXPECT_EQ(P.RunEntry(), EFI_SUCCESS);
  EXPECT_TRUE(Published(P));
  EXPECT_EQ(P.Timeline.Count(sim::EventKind::Protocol, "RegisterNotify(BootUiProtocol)"), 1u);
  // Nothing is shown or reported at load time.
  EXPECT_THAT(P.Bus.PostCodes(), IsEmpty());
  EXPECT_THAT(P.StatusCodes, IsEmpty());
  EXPECT_THAT(P.Timeline.Calls(sim::EventKind::Ui), IsEmpty());
  // A boot UI installed later signals the driver's event.
  P.InstallBootUi();
  // The count of one shows that the registration is live and that a single installation signals it
  // once.
  EXPECT_EQ(P.Timeline.Count(sim::EventKind::Protocol, "Notify(BootUiProtocol)"), 1u);
}

TEST_F(DriverEntryTest, NoEngineFunctionRefusesBeforeAnyLookup) {
  P.Options.EnginePciProtocol = true;
  P.Boot();
  // All ones is what a PCI configuration read returns when no function answers, so this makes the
  // engine look absent.
  P.Bus.SetEngineRegister(ENGINE_FIRMWARE_STATUS1_REGISTER, 0xFFFFFFFF);
  EXPECT_EQ(P.RunEntry(), EFI_UNSUPPORTED);
  EXPECT_THAT(LocationQueries(P), IsEmpty());
  EXPECT_EQ(P.Engine.State().ModeReads, 0u);
  EXPECT_EQ(P.Engine.State().StatusReads, 0u);
  EXPECT_FALSE(P.IsInstalled(gManageabilityBootActionProtocolGuid));
  // A refused entry must not leave an event open, since its notify function would lie in an
  // unloaded image.
  EXPECT_EQ(P.OpenEvents(), 0u);
}

// The debug log (DEBUG(), shown by the simulator as "debug" events): what was loaded and where,
// or why not; never a console line.
TEST_F(DriverEntryTest, DebugLogTellsTheVersionTheEngineAndTheProtocolOrTheRefusal) {
  EXPECT_EQ(P.RunEntry(), EFI_SUCCESS);
  // ElementsAre fixes both number and order, so another debug line on the successful path needs a
  // change here and in the indexes below.
  EXPECT_THAT(P.Timeline.Calls(sim::EventKind::Debug),
              ::testing::ElementsAre("DebugPrint(DEBUG_INFO)", "DebugPrint(DEBUG_INFO)"));
  const auto Debug = P.Timeline.Of(sim::EventKind::Debug);
  EXPECT_EQ(Debug[0]->Detail, "ManageabilityBootDxe: engine function at 0:0:22.0, firmware status 3 0x00000030");
  EXPECT_EQ(Debug[1]->Detail, "ManageabilityBootDxe: version " MB_VERSION
                              ", PCI Express window at 0xC0000000, boot-action protocol installed");
  EXPECT_THAT(P.Timeline.Calls(sim::EventKind::Console), IsEmpty());

  P.Boot();
  P.Bus.SetEngineRegister(ENGINE_FIRMWARE_STATUS1_REGISTER, 0xFFFFFFFF);
  EXPECT_EQ(P.RunEntry(), EFI_UNSUPPORTED);
  const auto Refused = P.Timeline.Of(sim::EventKind::Debug);
  // This has to be an ASSERT: back() on an empty vector is undefined, so the test must stop here.
  // Only the last line is compared, as the refusal is the last thing logged.
  ASSERT_FALSE(Refused.empty());
  EXPECT_EQ(Refused.back()->Call(), "DebugPrint(DEBUG_ERROR)");
  EXPECT_EQ(Refused.back()->Detail, "ManageabilityBootDxe: not loaded: no engine function at its default location");
}

struct LocationCase {
  const char *Name;
  sim::PciLocation Engine;
  bool EnginePci, InSmm;
  // The expected location calls in order; empty when no location protocol is there to be asked.
  std::vector<std::string> Queries;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in a
// failure instead of its raw bytes.
void PrintTo(const LocationCase &C, std::ostream *Os) { *Os << C.Name; }

class EngineLocationTest : public PlatformTest, public ::testing::WithParamInterface<LocationCase> {};

// The firmware type is read where the location protocol puts the engine; status register 1 is
// always read at the default location. A decoy at the default location would refuse.
TEST_P(EngineLocationTest, FirmwareTypeIsReadAtTheLocatedFunction) {
  const LocationCase &C = GetParam();
  P.Options.EnginePciProtocol = C.EnginePci;
  P.Options.SmmBase2 = C.InSmm;
  P.Options.InSmm = C.InSmm;
  P.Options.SmmEnginePciProtocol = C.InSmm;
  P.Boot();
  P.Bus.MoveEngine(C.Engine.Segment, C.Engine.Bus, C.Engine.Device);
  const sim::PciLocation Default;
  // The decoy's status 1 is not all ones, so the presence check at the default location still
  // passes. Its status 3 of 0x50 is a type that FirmwareTypeTest shows to be refused, so success
  // proves that the type came from the moved engine.
  if (!(C.Engine == Default)) {
    P.Bus.SetConfigRegister(Default, ENGINE_FIRMWARE_STATUS1_REGISTER, 0x90000255);
    P.Bus.SetConfigRegister(Default, ENGINE_FIRMWARE_STATUS3_REGISTER, 0x50);
  }
  EXPECT_EQ(P.RunEntry(), EFI_SUCCESS);
  EXPECT_EQ(LocationQueries(P), C.Queries);
}

// The address in the Segment1 case is the window 0xC0000000, plus segment 1 shifted left by 28
// (0x10000000), plus device 22 shifted left by 15 (0xB0000), plus register offset 0x60. Case names
// become test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Locations, EngineLocationTest,
    ::testing::Values(
        LocationCase{"NoLocationProtocolDefaultLocation", {}, false, false, {}},
        LocationCase{
            "ProtocolAtDefault", {}, true, false, {"GetLocation(segment)", "GetLocation(bus)", "GetLocation(device)"}},
        // A nonzero segment is asked for twice; only its bit 0 reaches the address (0xD00B0060).
        LocationCase{"Segment1",
                     {1, 0, 22, 0},
                     true,
                     false,
                     {"GetLocation(segment)", "GetLocation(segment)", "GetLocation(bus)", "GetLocation(device)"}},
        LocationCase{"OtherBusAndDevice",
                     {0, 3, 5, 0},
                     true,
                     false,
                     {"GetLocation(segment)", "GetLocation(bus)", "GetLocation(device)"}},
        LocationCase{
            "SmmProtocol",
            {1, 2, 4, 0},
            false,
            true,
            {"SmmGetLocation(segment)", "SmmGetLocation(segment)", "SmmGetLocation(bus)", "SmmGetLocation(device)"}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(DriverEntryTest, FailedLocationCallLeavesTheDefaultLocation) {
  P.Options.EnginePciProtocol = true;
  P.Boot();
  // The protocol is present but its calls fail. The engine has not been moved, so falling back to
  // the default location still finds it and the entry succeeds.
  P.EnginePciStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(P.RunEntry(), EFI_SUCCESS);
}

struct Status3Case {
  uint32_t Value;
  EFI_STATUS Expected;
};
void PrintTo(const Status3Case &C, std::ostream *Os) { *Os << "0x" << std::hex << unsigned(C.Value); }

class FirmwareTypeTest : public PlatformTest, public ::testing::WithParamInterface<Status3Case> {};

TEST_P(FirmwareTypeTest, OnlyType3IsServed) {
  P.Bus.SetEngineRegister(ENGINE_FIRMWARE_STATUS3_REGISTER, GetParam().Value);
  EXPECT_EQ(P.RunEntry(), GetParam().Expected);
  EXPECT_EQ(P.IsInstalled(gManageabilityBootActionProtocolGuid), GetParam().Expected == EFI_SUCCESS);
}

// The type sits in the second-lowest hex digit: 0xFFFFFF3F still has 3 there and is served
// although the bits around it are set, while 0x50, 0x70 and all ones have 5, 7 and F.
INSTANTIATE_TEST_SUITE_P(Status3, FirmwareTypeTest,
                         ::testing::Values(Status3Case{0x00000030, EFI_SUCCESS}, Status3Case{0xFFFFFF3F, EFI_SUCCESS},
                                           Status3Case{0x00000050, EFI_UNSUPPORTED},
                                           Status3Case{0x00000070, EFI_UNSUPPORTED},
                                           Status3Case{0xFFFFFFFF, EFI_UNSUPPORTED}));

struct PolicyHobCase {
  const char *Name;
  bool Present;
  uint8_t Flags;
  EFI_STATUS Expected;
};
void PrintTo(const PolicyHobCase &C, std::ostream *Os) { *Os << C.Name; }

class PolicyHobTest : public PlatformTest, public ::testing::WithParamInterface<PolicyHobCase> {};

TEST_P(PolicyHobTest, ManageabilityMustBeEnabledByPolicy) {
  P.Options.PolicyHob = GetParam().Present;
  P.Options.PolicyHobFlags = GetParam().Flags;
  P.Boot();
  EXPECT_EQ(P.RunEntry(), GetParam().Expected);
  // The policy is checked before the engine is asked anything.
  if (GetParam().Expected != EFI_SUCCESS) {
    EXPECT_EQ(P.Engine.State().ModeReads, 0u);
  }
}

// 0xFE sets every flag except bit 0 and is still refused, so no other bit can stand in for it.
INSTANTIATE_TEST_SUITE_P(PolicyHob, PolicyHobTest,
                         ::testing::Values(PolicyHobCase{"Absent", false, 0, EFI_UNSUPPORTED},
                                           PolicyHobCase{"Enabled", true, 0x01, EFI_SUCCESS},
                                           PolicyHobCase{"AllButBit0", true, 0xFE, EFI_UNSUPPORTED}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(DriverEntryTest, PolicyHobTooShortToHoldTheFlagCountsAsDisabled) {
  // The platform's own HOB is turned off so that the short one added below is the only one found.
  // Its bytes are all 0xFF, so the refusal must come from its length and not from a clear flag.
  P.Options.PolicyHob = false;
  P.Boot();
  P.Hobs.AddGuidHob(gManageabilityPolicyHobGuid, std::vector<uint8_t>(8, 0xFF));  // ends before offset 52
  EXPECT_EQ(P.RunEntry(), EFI_UNSUPPORTED);
}

TEST_F(DriverEntryTest, EngineOutsideTheNormalModeIsRefusedWithoutReadingItsStatus) {
  // The mode is asked for before the status, so a wrong mode ends the entry with StatusReads still
  // 0.
  P.Engine.SetMode(3);
  EXPECT_EQ(P.RunEntry(), EFI_UNSUPPORTED);
  EXPECT_EQ(P.Engine.State().StatusReads, 0u);
}

TEST_F(DriverEntryTest, MissingEngineMessageProtocolRefuses) {
  P.Options.EngineMessageProtocol = false;
  P.Boot();
  EXPECT_EQ(P.RunEntry(), EFI_UNSUPPORTED);
}

struct ReadinessCase {
  const char *Name;
  std::vector<uint32_t> Statuses;  // the last repeats
  EFI_STATUS Expected;
  // One read comes before the first stall and one after each stall: 1500000 microseconds are 3
  // stalls and 4 reads, and the limit of 10000000 is 20 stalls and 21 reads.
  uint32_t StatusReads;
  sim::Micros Waited;  // 500 ms per stall
};
void PrintTo(const ReadinessCase &C, std::ostream *Os) { *Os << C.Name; }

class EngineReadinessTest : public PlatformTest, public ::testing::WithParamInterface<ReadinessCase> {};

TEST_P(EngineReadinessTest, WaitsInHalfSecondStepsForAPassingState) {
  const ReadinessCase &C = GetParam();
  P.Engine.SetEngineStatuses(C.Statuses);
  const sim::Micros Start = P.Clock.Now();
  EXPECT_EQ(P.RunEntry(), C.Expected);
  const sim::Micros Waited = P.Clock.Now() - Start;
  EXPECT_EQ(P.Engine.State().StatusReads, C.StatusReads);
  // Each stall waits at least its 500 ms, and the simulated timer overshoots by microseconds.
  EXPECT_GE(Waited, C.Waited);
  // The margin covers the overshoot of all stalls together and is far below one stall of 500000,
  // so a stall too many fails here.
  EXPECT_LT(Waited, C.Waited + 1000);
}

// The first read decides whether to wait: 1 and 15 start the wait, while 2, 3, 6, 7 and 16 refuse
// at once. Once waiting, a 2 no longer refuses early, so {1, 2} runs to the limit. In
// ReadyOnTheLastPass twenty reads give 15 and the 21st, after the last stall, gives 0x100, which
// still counts as ready.
INSTANTIATE_TEST_SUITE_P(
    Statuses, EngineReadinessTest,
    ::testing::Values(
        ReadinessCase{"ReadyIgnoringBits7And8", {0x180}, EFI_SUCCESS, 1, 0},
        ReadinessCase{"ReadyAfterThreeStalls", {1, 1, 1, 0}, EFI_SUCCESS, 4, 1500000},
        ReadinessCase{"RecoveringForever", {15}, EFI_UNSUPPORTED, 21, 10000000},
        ReadinessCase{"StartingThenRefusingIsStillWaitedOn", {1, 2}, EFI_UNSUPPORTED, 21, 10000000},
        ReadinessCase{"ReadyOnTheLastPass",
                      {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 0x100},
                      EFI_SUCCESS,
                      21,
                      10000000},
        ReadinessCase{"Refused2", {2}, EFI_UNSUPPORTED, 1, 0}, ReadinessCase{"Refused3", {3}, EFI_UNSUPPORTED, 1, 0},
        ReadinessCase{"Refused6", {6}, EFI_UNSUPPORTED, 1, 0}, ReadinessCase{"Refused7", {7}, EFI_UNSUPPORTED, 1, 0},
        ReadinessCase{"Refused16", {16}, EFI_UNSUPPORTED, 1, 0}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(DriverEntryTest, FailedStatusReadDuringTheWaitRefusesAtOnce) {
  P.Engine.SetEngineStatuses({1});
  // The failure is set at 100 ms, inside the first 500 ms stall, so the first read still returns 1
  // and the second one fails.
  P.Clock.After(100000, [this] { P.Engine.State().StatusCallStatus = EFI_DEVICE_ERROR; });
  const sim::Micros Start = P.Clock.Now();
  EXPECT_EQ(P.RunEntry(), EFI_UNSUPPORTED);
  // One stall, then the failing re-read ends the wait.
  EXPECT_GE(P.Clock.Now() - Start, 500000u);
  EXPECT_LT(P.Clock.Now() - Start, 501000u);
}

namespace failing_notify {
// It must keep the boot service's exact signature and EFIAPI calling convention, because its
// address replaces the entry in the boot services table.
EFI_STATUS EFIAPI RegisterProtocolNotify(EFI_GUID *, EFI_EVENT, VOID **) { return EFI_OUT_OF_RESOURCES; }
}  // namespace failing_notify

// The image is unloaded after a failed entry, so nothing it installed may stay behind.
TEST_F(DriverEntryTest, FailedNotifyRegistrationUninstallsTheProtocol) {
  P.SystemTable()->BootServices->RegisterProtocolNotify = failing_notify::RegisterProtocolNotify;
  // The registration's own error is passed on, unlike the platform refusals, which return
  // EFI_UNSUPPORTED.
  EXPECT_EQ(P.RunEntry(), EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(P.IsInstalled(gManageabilityBootActionProtocolGuid));
  EXPECT_EQ(P.OpenEvents(), 0u);
  const auto Protocol = P.Timeline.Calls(sim::EventKind::Protocol);
  // The uninstall event shows that the protocol was installed and then removed; its absence alone
  // would also fit an entry that never installed it.
  EXPECT_NE(std::find(Protocol.begin(), Protocol.end(), "Uninstall(ManageabilityBootActionProtocol)"), Protocol.end());
}

}  // namespace
