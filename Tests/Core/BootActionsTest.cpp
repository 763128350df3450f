// SPDX-License-Identifier: BSD-2-Clause-Patent
// RunBootActions and the core operations it shares: the configuration block lookup, the
// configuration bracket, the engine flags record and the global reset.
#include <algorithm>
#include <cstring>
#include <ostream>

#include "PlatformFixture.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<std::string> ManagementCalls(const sim::Platform &P) {
  std::vector<std::string> Calls;
  for (const sim::EngineRequest &R : P.Engine.Requests())
    if (R.Management) Calls.push_back(R.Call());
  return Calls;
}

// The reset data the platform must receive: "QRZ_RESET" in UCS-2 with its terminator, then
// the GUID in its memory layout.
Bytes ExpectedResetData() {
  Bytes Data;
  for (char C : std::string("QRZ_RESET")) {
    Data.push_back(static_cast<uint8_t>(C));
    Data.push_back(0);
  }
  Data.push_back(0);
  Data.push_back(0);
  const Bytes Guid = {0x4C, 0x1B, 0xB3, 0x9D, 0xEF, 0xF5, 0xBB, 0x48, 0x94, 0x2B, 0x18, 0x1F, 0x7E, 0x3A, 0x3E, 0x40};
  Data.insert(Data.end(), Guid.begin(), Guid.end());
  return Data;
}

class BootActionsTest : public PlatformTest {
 protected:
  // A whole boot with the given policy flags; the entry must succeed.
  void BootWith(uint8_t PolicyFlags) {
    P.Policy.SetFlags(PolicyFlags);
    ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);
  }

  void ExpectNormalEnd() {
    EXPECT_THAT(P.Bus.PostCodes(), ElementsAre(0x0E07, 0x0E27));
    EXPECT_THAT(P.StatusCodes, ElementsAre(std::pair<uint32_t, uint32_t>{1, 0x03008000},
                                           std::pair<uint32_t, uint32_t>{1, 0x03001002}));
    EXPECT_THAT(P.Resets, IsEmpty());
  }
};

// Without the policy protocol or the driver's block nothing at all runs: no unconfiguration
// check, no engine request, no look at the status register.
class NoPolicyTest : public BootActionsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NoPolicyTest, OnlyTheNormalEndRuns) {
  const bool HasProtocol = GetParam();
  P.Options.PolicyProtocol = HasProtocol;
  P.Policy.SetHasConfigBlock(false);
  P.Policy.SetFlags(POLICY_UNCONFIGURE_REQUESTED | POLICY_REMOTE_ASSISTANCE_ALLOWED);
  int Status2Reads = 0;
  P.Bus.SetEngineRegisterSource(ENGINE_FIRMWARE_STATUS2_REGISTER, [&] {
    Status2Reads++;
    return uint32_t{HOST_REQUESTS_PENDING};
  });
  ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);
  ExpectNormalEnd();
  EXPECT_THAT(P.Timeline.Calls(sim::EventKind::Ui), ElementsAre("PrepareScreen(1)"));
  EXPECT_THAT(P.Engine.Requests(), IsEmpty());
  EXPECT_EQ(P.RecordStore.Reads, 0u);
  EXPECT_EQ(Status2Reads, 0);
}

INSTANTIATE_TEST_SUITE_P(Policy, NoPolicyTest, ::testing::Bool(),
                         [](const auto &Info) { return Info.param ? "BlockMissing" : "ProtocolMissing"; });

// FeaturesEnabled comes from the state HOB; without it only the unconfiguration check and the
// pending requests can act, so neither the flags record nor remote assistance is considered.
struct FeaturesCase {
  const char *Name;
  bool StateHob;
  uint8_t Flags;
  uint64_t Considered;
};
void PrintTo(const FeaturesCase &C, std::ostream *Os) { *Os << C.Name; }

class FeaturesTest : public BootActionsTest, public ::testing::WithParamInterface<FeaturesCase> {};

TEST_P(FeaturesTest, StateHobEnablesTheFeatureSteps) {
  const FeaturesCase &C = GetParam();
  P.Options.StateHob = C.StateHob;
  P.Options.StateHobFlags = C.Flags;
  P.Engine.SetSetting(SETTING_REMOTE_ASSISTANCE, 0x1);
  BootWith(POLICY_REMOTE_ASSISTANCE_ALLOWED);
  EXPECT_EQ(P.RecordStore.Reads, C.Considered);
  EXPECT_EQ(P.Engine.CountOf("GetEngineSetting"), C.Considered);
  ExpectNormalEnd();
}

INSTANTIATE_TEST_SUITE_P(StateHob, FeaturesTest,
                         ::testing::Values(FeaturesCase{"NoStateHob", false, 0, 0},
                                           FeaturesCase{"Bit2Clear", true, 0xFB, 0},
                                           FeaturesCase{"Bit2Set", true, STATE_HOB_FEATURES_ENABLED, 1}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(BootActionsTest, HostRequestsPendingClearStillConsidersRemoteAssistance) {
  P.Bus.SetEngineRegister(ENGINE_FIRMWARE_STATUS2_REGISTER, 0xFFFFFFF7);  // every bit but 3
  P.Engine.SetSetting(SETTING_REMOTE_ASSISTANCE, 0x1);
  BootWith(POLICY_REMOTE_ASSISTANCE_ALLOWED);
  EXPECT_EQ(P.Engine.CountOf("GetHostRequests"), 0u);
  EXPECT_EQ(P.Engine.CountOf("GetEngineSetting"), 1u);
  ExpectNormalEnd();
}

// Bit 1 of the engine's remote-assistance setting decides. No stick is present, so the
// provisioning bit does not stop remote assistance from being considered.
TEST_F(BootActionsTest, SettingWithoutBit1SkipsRemoteAssistanceSilently) {
  P.Engine.SetSetting(SETTING_REMOTE_ASSISTANCE, 0x1);
  BootWith(POLICY_REMOTE_ASSISTANCE_ALLOWED | POLICY_REMOVABLE_MEDIA_PROVISIONING);
  EXPECT_THAT(ManagementCalls(P), ElementsAre("GetFlagBits()"));
  EXPECT_THAT(P.Timeline.Calls(sim::EventKind::Ui), ElementsAre("PrepareScreen(1)"));
  ExpectNormalEnd();
}

TEST_F(BootActionsTest, SettingWithBit1RunsRemoteAssistanceInsideTheBracket) {
  P.Engine.SetSetting(SETTING_REMOTE_ASSISTANCE, 0x2);
  P.Engine.OverrideAlways(CMD_OPEN_REMOTE_CONNECTION, {.EngineStatus = 1});  // a short, failed run
  BootWith(POLICY_REMOTE_ASSISTANCE_ALLOWED | POLICY_REMOVABLE_MEDIA_PROVISIONING);
  const auto Calls = ManagementCalls(P);
  ASSERT_GE(Calls.size(), 4u);
  EXPECT_EQ(Calls[0], "GetFlagBits()");
  EXPECT_EQ(Calls[1], "ControlHostConfiguration(Action=0)");
  EXPECT_EQ(Calls.back(), "ControlHostConfiguration(Action=1)");
  const auto Ui = P.Timeline.Calls(sim::EventKind::Ui);
  ASSERT_GE(Ui.size(), 2u);
  EXPECT_EQ(Ui.front(), "PrepareScreen(0)");
  EXPECT_EQ(Ui.back(), "PrepareScreen(1)");
  ExpectNormalEnd();
}

TEST_F(BootActionsTest, ConfigurationAlreadyBegunShowsError75AndSkipsRemoteAssistance) {
  P.Engine.OverrideNext(CMD_CONTROL_HOST_CONFIGURATION, {.EngineStatus = ENGINE_STATUS_CONFIGURATION_BEGUN});
  BootWith(POLICY_REMOTE_ASSISTANCE_ALLOWED);
  EXPECT_THAT(ManagementCalls(P), ElementsAre("GetFlagBits()", "ControlHostConfiguration(Action=0)"));
  EXPECT_THAT(P.Timeline.Calls(sim::EventKind::Ui), ElementsAre("ShowError(75,0)", "PrepareScreen(1)"));
  ExpectNormalEnd();
}

// The engine asks for a reset through its pending requests: error code, then the
// platform-specific reset; the sim's reset returns, so the sequence then hands the screen back.
TEST_F(BootActionsTest, ResetEndReportsTheErrorAndRequestsThePlatformReset) {
  P.Bus.SetEngineRegister(ENGINE_FIRMWARE_STATUS2_REGISTER, HOST_REQUESTS_PENDING);
  P.Engine.State().HostRequestWord = HOST_REQUEST_RESET;
  BootWith(POLICY_REMOTE_ASSISTANCE_ALLOWED | POLICY_REMOVABLE_MEDIA_PROVISIONING);
  EXPECT_THAT(P.StatusCodes, ElementsAre(std::pair<uint32_t, uint32_t>{2, 0x0300800A}));
  ASSERT_EQ(P.Resets.size(), 1u);
  EXPECT_EQ(P.Resets[0].Type, EfiResetPlatformSpecific);
  EXPECT_EQ(P.Resets[0].Status, EFI_SUCCESS);
  EXPECT_EQ(P.Resets[0].Data, ExpectedResetData());
  // No provisioning or remote assistance once a reset is due.
  EXPECT_EQ(P.RecordStore.Reads, 0u);
  EXPECT_EQ(P.Engine.CountOf("GetEngineSetting"), 0u);
  const auto Ui = P.Timeline.Calls(sim::EventKind::Ui);
  ASSERT_FALSE(Ui.empty());
  EXPECT_EQ(Ui.back(), "PrepareScreen(1)");
  EXPECT_THAT(P.Bus.PostCodes(), ElementsAre(0x0E07, 0x0E27));
}

TEST_F(BootActionsTest, GlobalResetPassesThirtySixBytesOfResetData) {
  RequestGlobalReset();
  ASSERT_EQ(P.Resets.size(), 1u);
  EXPECT_EQ(P.Resets[0].Type, EfiResetPlatformSpecific);
  EXPECT_EQ(P.Resets[0].Status, EFI_SUCCESS);
  EXPECT_EQ(P.Resets[0].Data, ExpectedResetData());
}

// ---- FindConfigBlock ---------------------------------------------------------------------------

constexpr uint8_t kOtherGuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct Block {
  const uint8_t *Guid;
  uint16_t Length;  // header included
};

// A table of exactly TableLength bytes (so that any read past it is caught under ASan; the
// 36-byte table header is always there), with the blocks laid out one after the other as far
// as they fit.
Bytes Table(uint16_t TableLength, uint16_t Count, const std::vector<Block> &Blocks) {
  Bytes T(std::max<size_t>(TableLength, CONFIG_BLOCK_TABLE_HEADER_SIZE), 0);
  auto Put16 = [&](size_t At, uint16_t V) {
    if (At + 2 <= T.size()) std::memcpy(T.data() + At, &V, 2);
  };
  Put16(CONFIG_BLOCK_TABLE_LENGTH_OFFSET, TableLength);
  Put16(CONFIG_BLOCK_TABLE_COUNT_OFFSET, Count);
  size_t At = CONFIG_BLOCK_TABLE_HEADER_SIZE;
  for (const Block &B : Blocks) {
    Put16(At + CONFIG_BLOCK_LENGTH_OFFSET, B.Length);
    for (size_t I = 0; I < 16 && At + CONFIG_BLOCK_GUID_OFFSET + I < T.size(); I++)
      T[At + CONFIG_BLOCK_GUID_OFFSET + I] = B.Guid[I];
    At += B.Length;
  }
  return T;
}

const uint8_t *DxeGuid() { return reinterpret_cast<const uint8_t *>(&gManageabilityDxeConfigGuid); }

struct FindCase {
  const char *Name;
  Bytes Table;
  EFI_STATUS Expected;
  size_t BlockOffset;  // of the found block
};
void PrintTo(const FindCase &C, std::ostream *Os) { *Os << C.Name; }

class FindConfigBlockTest : public PlatformTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindConfigBlockTest, WalksTheTableWithinItsLength) {
  const FindCase &C = GetParam();
  Bytes Heap = C.Table;  // a heap copy of exactly the table's size
  const UINT8 *Found = nullptr;
  EXPECT_EQ(FindConfigBlock(Heap.data(), &Found), C.Expected);
  if (C.Expected == EFI_SUCCESS) {
    EXPECT_EQ(Found, Heap.data() + C.BlockOffset);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, FindConfigBlockTest,
    ::testing::Values(
        FindCase{"OnlyBlock", Table(36 + 32, 1, {{DxeGuid(), 32}}), EFI_SUCCESS, 36},
        FindCase{"SecondOfThree", Table(36 + 40 + 32 + 28, 3, {{kOtherGuid, 40}, {DxeGuid(), 32}, {kOtherGuid, 28}}),
                 EFI_SUCCESS, 76},
        FindCase{"NoBlocks", Table(36 + 32, 0, {{DxeGuid(), 32}}), EFI_NOT_FOUND, 0},
        FindCase{"TableShorterThanItsHeader", Table(30, 1, {}), EFI_NOT_FOUND, 0},
        FindCase{"NotInTheTable", Table(36 + 64, 2, {{kOtherGuid, 32}, {kOtherGuid, 32}}), EFI_NOT_FOUND, 0},
        // The count claims more blocks than the length holds: the walk stops at the length.
        FindCase{"CountBeyondLength", Table(36 + 32, 200, {{kOtherGuid, 32}}), EFI_NOT_FOUND, 0},
        // A block whose header would run past the table's end is not read.
        FindCase{"HeaderCutByLength", Table(36 + 20, 1, {{DxeGuid(), 32}}), EFI_NOT_FOUND, 0},
        FindCase{"FlagByteCutByLength", Table(36 + 28, 1, {{DxeGuid(), 28}}), EFI_NOT_FOUND, 0},
        // A zero BlockLength advances by nothing: the count ends the walk.
        FindCase{"ZeroBlockLength", Table(36 + 32, 0xFFFF, {{kOtherGuid, 0}}), EFI_NOT_FOUND, 0}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(BootActionsTest, BlockBehindOthersInThePolicyTableIsUsed) {
  P.Policy.SetExtraBlocksBefore(2);
  P.Policy.SetExtraBlocksAfter(1);
  P.Engine.SetSetting(SETTING_REMOTE_ASSISTANCE, 0x1);
  BootWith(POLICY_REMOTE_ASSISTANCE_ALLOWED);
  EXPECT_EQ(P.Engine.CountOf("GetEngineSetting"), 1u);
}

// ---- BracketHostConfiguration ------------------------------------------------------------------

struct BracketCase {
  const char *Name;
  uint32_t Action;
  sim::EngineOverride Override;
  EFI_STATUS Expected;
  std::vector<std::string> Ui;
};
void PrintTo(const BracketCase &C, std::ostream *Os) { *Os << C.Name; }

class BracketTest : public PlatformTest, public ::testing::WithParamInterface<BracketCase> {};

TEST_P(BracketTest, RefusalsAreShownByAction) {
  const BracketCase &C = GetParam();
  P.InstallBootUi();
  P.Engine.OverrideNext(CMD_CONTROL_HOST_CONFIGURATION, C.Override);
  EXPECT_EQ(BracketHostConfiguration(C.Action), C.Expected);
  EXPECT_EQ(P.Timeline.Calls(sim::EventKind::Ui), C.Ui);
  ASSERT_EQ(P.Engine.CountOf("ControlHostConfiguration"), 1u);
  const sim::EngineRequest &R = *P.Engine.RequestsNamed("ControlHostConfiguration")[0];
  ASSERT_EQ(R.Request.size(), 16u);
  uint32_t Action;
  std::memcpy(&Action, R.Request.data() + 12, 4);
  EXPECT_EQ(Action, C.Action);
}

INSTANTIATE_TEST_SUITE_P(
    Brackets, BracketTest,
    ::testing::Values(
        BracketCase{"BeginAccepted", 0, {}, EFI_SUCCESS, {}}, BracketCase{"EndAccepted", 1, {}, EFI_SUCCESS, {}},
        BracketCase{"BeginRefused", 0, {.EngineStatus = 1}, EFI_ABORTED, {"ShowError(73,0)"}},
        BracketCase{"EndRefused", 1, {.EngineStatus = 1}, EFI_ABORTED, {"ShowError(74,0)"}},
        BracketCase{"OtherActionRefused", 2, {.EngineStatus = 1}, EFI_ABORTED, {}},
        BracketCase{"AlreadyBegun", 0, {.EngineStatus = 51}, EFI_ALREADY_STARTED, {"ShowError(75,0)"}},
        BracketCase{"AlreadyBegunOnEnd", 1, {.EngineStatus = 51}, EFI_ALREADY_STARTED, {"ShowError(75,0)"}},
        BracketCase{
            "TransportFailure", 0, {.TransportStatus = EFI_DEVICE_ERROR}, EFI_DEVICE_ERROR, {"ShowError(73,0)"}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// ---- SyncEngineFlagsRecord ---------------------------------------------------------------------

TEST_F(BootActionsTest, StoredRecordIsLeftAloneAndNoCommandIsSent) {
  P.RecordStore.Record = Bytes{1, 0, 0, 0};
  SyncEngineFlagsRecord();
  EXPECT_THAT(P.Engine.Requests(), IsEmpty());
  EXPECT_THAT(P.RecordStore.Writes, IsEmpty());
}

struct RecordCase {
  const char *Name;
  uint32_t FlagBits;
  std::optional<sim::EngineOverride> Override;
  uint64_t FailedReadSize;  // what the failed Read leaves in the size
  Bytes Written;
};
void PrintTo(const RecordCase &C, std::ostream *Os) { *Os << C.Name; }

class FlagsRecordTest : public PlatformTest, public ::testing::WithParamInterface<RecordCase> {};

// The record is always written as its own 4 bytes, whatever size the failed Read left behind.
TEST_P(FlagsRecordTest, EmptyStoreIsFilledFromTheEngine) {
  const RecordCase &C = GetParam();
  P.Engine.State().FlagBits = C.FlagBits;
  if (C.Override) P.Engine.OverrideNext(CMD_GET_FLAG_BITS, *C.Override);
  P.RecordStore.FailedReadSize = C.FailedReadSize;
  SyncEngineFlagsRecord();
  EXPECT_THAT(ManagementCalls(P), ElementsAre("GetFlagBits()"));
  EXPECT_THAT(P.RecordStore.Writes, ElementsAre(C.Written));
}

INSTANTIATE_TEST_SUITE_P(
    Records, FlagsRecordTest,
    ::testing::Values(RecordCase{"BothBits", 0x3, {}, 0, {1, 1, 0, 0}},
                      RecordCase{"OnlyLowBitsCount", 0xFFFFFFFE, {}, 0, {0, 1, 0, 0}},
                      RecordCase{"EngineRefuses", 0x3, sim::EngineOverride{.EngineStatus = 1}, 0, {0, 0, 0, 0}},
                      RecordCase{"ReadLeftALargerSize", 0x1, {}, 4096, {1, 0, 0, 0}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(BootActionsTest, WithoutRecordStoreNothingIsSent) {
  P.Options.RecordStore = false;
  P.Boot();
  SyncEngineFlagsRecord();
  EXPECT_THAT(P.Engine.Requests(), IsEmpty());
}

}  // namespace
