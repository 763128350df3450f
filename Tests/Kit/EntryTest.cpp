// SPDX-License-Identifier: BSD-2-Clause-Patent
// The library constructors, the exit-boot-services event and the entry glue's failure path.
#include "HostBus.h"
#include "KitFixture.h"

namespace {

// Runs the library constructors, the destructors and the module entry point against the fixture's
// fake tables, then checks the globals and events they leave behind. A scripted SMM Base2 protocol
// answers through gFakeSmm, because its callbacks ignore the protocol pointer they are given.
// EntryTest points gFakeSmm at its own member, and UseSmmBase2 makes the protocol findable through
// LocateProtocol. Until a test calls that, the lookup fails and the constructors see a platform
// without SMM.
struct FakeSmmBase2 {
  EFI_SMM_BASE2_PROTOCOL Protocol;
  BOOLEAN InSmram;
  EFI_STATUS InSmmStatus;
  EFI_SMM_SYSTEM_TABLE2 *Smst;
  int SmstQueries;
};
FakeSmmBase2 *gFakeSmm = nullptr;

EFI_STATUS EFIAPI FakeInSmm(EFI_SMM_BASE2_PROTOCOL *, BOOLEAN *InSmram) {
  *InSmram = gFakeSmm->InSmram;
  return gFakeSmm->InSmmStatus;
}

EFI_STATUS EFIAPI FakeGetSmstLocation(EFI_SMM_BASE2_PROTOCOL *, EFI_SMM_SYSTEM_TABLE2 **Smst) {
  gFakeSmm->SmstQueries++;
  *Smst = gFakeSmm->Smst;
  return EFI_SUCCESS;
}

class EntryTest : public KitTest {
 protected:
  EntryTest() {
    gFakeSmm = &Smm;
    // KitTest has just pointed these globals at its fakes. Clearing them makes a later match proof
    // that the constructors set them; the base destructor puts the saved values back.
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
    gImageHandle = nullptr;
  }
  ~EntryTest() override { gFakeSmm = nullptr; }
  void UseSmmBase2(BOOLEAN InSmram, EFI_STATUS InSmmStatus = EFI_SUCCESS) {
    Smm.InSmram = InSmram;
    Smm.InSmmStatus = InSmmStatus;
    SmmBase2 = &Smm.Protocol;
  }

  EFI_HANDLE Image = reinterpret_cast<EFI_HANDLE>(0x2000);
  EFI_SMM_SYSTEM_TABLE2 Smst{};
  FakeSmmBase2 Smm{{FakeInSmm, FakeGetSmstLocation}, FALSE, EFI_SUCCESS, &Smst, 0};
};

TEST_F(EntryTest, ConstructorsRecordTheTablesAndArmTheExitBootServicesEvent) {
  ASSERT_EQ(ProcessLibraryConstructorList(Image, &SystemTable), EFI_SUCCESS);
  EXPECT_EQ(gImageHandle, Image);
  EXPECT_EQ(gST, &SystemTable);
  EXPECT_EQ(gBS, &BootServices);
  EXPECT_EQ(gRT, &RuntimeServices);
  ASSERT_EQ(Events.size(), 1u);
  EXPECT_EQ(Events[0].Type, EVT_SIGNAL_EXIT_BOOT_SERVICES);
  EXPECT_EQ(Events[0].Tpl, TPL_NOTIFY);
  EXPECT_TRUE(BootServicesAvailable());

  // FakeCreateEvent only records the event, so the test signals it by hand through the recorded
  // function.
  Events[0].Notify(reinterpret_cast<EFI_EVENT>(1), nullptr);
  EXPECT_FALSE(BootServicesAvailable());

  // The next image load (the simulator's next boot) starts with boot services again.
  ASSERT_EQ(ProcessLibraryConstructorList(Image, &SystemTable), EFI_SUCCESS);
  EXPECT_TRUE(BootServicesAvailable());
  ProcessLibraryDestructorList(Image, &SystemTable);
  // Events[1] belongs to the second constructor run, since the record keeps the entries of earlier
  // runs.
  EXPECT_TRUE(Events[1].Closed);
  ProcessLibraryDestructorList(Image, &SystemTable);
}

TEST_F(EntryTest, NoSystemTableIsRefused) {
  EXPECT_EQ(ProcessLibraryConstructorList(Image, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Events.empty());
  EXPECT_FALSE(BootServicesAvailable());
}

TEST_F(EntryTest, SmmStateComesFromSmmBase2) {
  ASSERT_EQ(ProcessLibraryConstructorList(Image, &SystemTable), EFI_SUCCESS);
  EXPECT_FALSE(gInSmm) << "no SMM Base2: not in SMM";
  EXPECT_EQ(gSmst, nullptr);

  UseSmmBase2(TRUE);
  ASSERT_EQ(ProcessLibraryConstructorList(Image, &SystemTable), EFI_SUCCESS);
  EXPECT_TRUE(gInSmm);
  EXPECT_EQ(gSmst, &Smst);

  UseSmmBase2(FALSE);
  ASSERT_EQ(ProcessLibraryConstructorList(Image, &SystemTable), EFI_SUCCESS);
  EXPECT_FALSE(gInSmm);
  EXPECT_EQ(gSmst, nullptr);
  // The single query dates from the TRUE run above; the FALSE run must not add one.
  EXPECT_EQ(Smm.SmstQueries, 1) << "the table is asked for only in SMM";

  // The flag says TRUE but the call fails, so the flag must not be believed.
  UseSmmBase2(TRUE, EFI_DEVICE_ERROR);
  ASSERT_EQ(ProcessLibraryConstructorList(Image, &SystemTable), EFI_SUCCESS);
  EXPECT_FALSE(gInSmm);
  EXPECT_EQ(gSmst, nullptr);
  // Four constructor runs without a destructor between them leave their events open.
  for (const KitEvent &Event : Events) EXPECT_FALSE(Event.Closed);
  ProcessLibraryDestructorList(Image, &SystemTable);
}

TEST_F(EntryTest, AFailedDriverEntryClosesTheConstructorsEvent) {
  // With no bus every register reads all-ones: the driver finds no engine and refuses.
  ASSERT_EQ(gHostBus, nullptr);
  // The constructors' event is recorded before the driver refuses, so the failure path has
  // something to close.
  EXPECT_EQ(_ModuleEntryPoint(Image, &SystemTable), EFI_UNSUPPORTED);
  ASSERT_EQ(Events.size(), 1u);
  EXPECT_EQ(Events[0].Type, EVT_SIGNAL_EXIT_BOOT_SERVICES);
  EXPECT_TRUE(Events[0].Closed);
}

}  // namespace
