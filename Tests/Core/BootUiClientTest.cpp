// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot UI client: the protocol is looked up at every call; without it calls are skipped and
// the examined ones return the lookup's status.
#include "PlatformFixture.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Exercises the BootUi wrapper functions in three situations: the protocol is installed, it is
// absent, and its lookup changes between calls. The simulated UI behind the fixture records the
// calls that reach it on a timeline, and the tests compare that record with expected strings, so a
// skipped call shows as a missing entry. Wrappers that return a status are also checked through
// it.
class BootUiClientTest : public PlatformTest {};

TEST_F(BootUiClientTest, CallsReachTheProtocolWithTheirArguments) {
  P.InstallBootUi();
  P.Ui.Keys({{0, KEY_ENTER}});
  BootUiPrepareScreen(FALSE);
  BootUiShowMessage(112);
  BootUiShowError(73);
  BootUiClearScreen();
  UINT32 Key = 0;
  EXPECT_EQ(BootUiReadKey(&Key), EFI_SUCCESS);
  EXPECT_EQ(Key, KEY_ENTER);
  UINT16 First = 0, Second = 0;
  EXPECT_EQ(BootUiGetScreenResolution(&First, &Second), EFI_SUCCESS);
  EXPECT_EQ(First, 1024);
  EXPECT_EQ(Second, 768);
  UINT32 Pixel = 0x00FF00;
  P.Ui.DrawStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(BootUiDrawImage(&Pixel, 1, 1), EFI_DEVICE_ERROR);
  const auto Calls = P.Timeline.Calls(sim::EventKind::Ui);
  ASSERT_GE(Calls.size(), 4u);
  EXPECT_THAT(std::vector<std::string>(Calls.begin(), Calls.begin() + 4),
              ElementsAre("PrepareScreen(0)", "ShowMessage(112)", "ShowError(73,0)", "ClearScreen()"));
}

TEST_F(BootUiClientTest, WithoutTheProtocolCallsAreSkippedAndResultsAreTheLookupsStatus) {
  BootUiPrepareScreen(TRUE);
  BootUiShowMessage(112);
  BootUiShowError(73);
  BootUiClearScreen();
  UINT32 Key = 7;
  EXPECT_EQ(BootUiReadKey(&Key), EFI_NOT_FOUND);
  // The 7 set beforehand survives, so a failed lookup leaves the caller's output untouched.
  EXPECT_EQ(Key, 7u);
  UINT16 First = 0, Second = 0;
  EXPECT_EQ(BootUiGetScreenResolution(&First, &Second), EFI_NOT_FOUND);
  UINT32 Pixel = 0;
  EXPECT_EQ(BootUiDrawImage(&Pixel, 1, 1), EFI_NOT_FOUND);
  EXPECT_THAT(P.Timeline.Calls(sim::EventKind::Ui), IsEmpty());
}

TEST_F(BootUiClientTest, ProtocolIsLookedUpAfreshAtEveryCall) {
  BootUiShowMessage(111);
  P.InstallBootUi();
  BootUiShowMessage(112);
  // Message 112 alone falls between the install and this failure; a protocol pointer kept from
  // that call would let 113 through.
  P.FailLocate(gBootUiProtocolGuid, EFI_DEVICE_ERROR);
  BootUiShowMessage(113);
  UINT32 Key = 0;
  EXPECT_EQ(BootUiReadKey(&Key), EFI_DEVICE_ERROR);
  EXPECT_THAT(P.Timeline.Calls(sim::EventKind::Ui), ElementsAre("ShowMessage(112)"));
}

}  // namespace
