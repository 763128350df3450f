// SPDX-License-Identifier: BSD-2-Clause-Patent
// The protocol database and events: every driver test leans on notify timing, the variadic
// installs and lookup failures behaving as the firmware's do.
#include "PlatformFixture.h"

using ::testing::ElementsAre;

namespace {

// The tests call the boot services directly and check the simulated protocol database against the
// firmware's rules for notifications, installs and lookups. Two GUIDs that differ in their last
// byte stand for unrelated protocols. RecordNotify is the event function, and it reports through
// the global gLog, which SetUp clears so that counts do not carry over between tests. Order is the
// point of the notification tests: an event signals for installs made between its registration and
// its closing.
constexpr EFI_GUID GUID_A = {0x1D6E3F21, 0x0B7A, 0x4C55, {0x91, 0x2E, 0x6A, 0x0C, 0x33, 0x5F, 0x70, 0x01}};
constexpr EFI_GUID GUID_B = {0x1D6E3F21, 0x0B7A, 0x4C55, {0x91, 0x2E, 0x6A, 0x0C, 0x33, 0x5F, 0x70, 0x02}};

struct NotifyLog {
  int Calls = 0;
  EFI_TPL Tpl = 0;
  VOID *Context = nullptr;
};
// Global because the notify function is a plain function whose one pointer of context is itself
// under test.
NotifyLog gLog;

VOID EFIAPI RecordNotify(EFI_EVENT, VOID *Context) {
  // The TPL the notify function runs at: RaiseTPL returns it.
  auto Raise = reinterpret_cast<EFI_TPL(EFIAPI *)(EFI_TPL)>(gBS->RaiseTPL);
  auto Restore = reinterpret_cast<VOID(EFIAPI *)(EFI_TPL)>(gBS->RestoreTPL);
  // TPL_HIGH_LEVEL is the highest level, so raising to it is valid from wherever the function
  // runs. The old level is restored at once, before anything else is done.
  gLog.Tpl = Raise(TPL_HIGH_LEVEL);
  Restore(gLog.Tpl);
  gLog.Calls++;
  gLog.Context = Context;
}

class ProtocolDatabase : public PlatformTest {
 protected:
  void SetUp() override { gLog = {}; }
};

}  // namespace

TEST_F(ProtocolDatabase, NotifySignalsOnlyForInstallsAfterTheRegistration) {
  int Earlier = 1, Later = 2;
  EFI_GUID Guid = GUID_A;
  P.Install(GUID_A, &Earlier);

  EFI_EVENT Event = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &Later, &Event), EFI_SUCCESS);
  VOID *Registration = nullptr;
  ASSERT_EQ(gBS->RegisterProtocolNotify(&Guid, Event, &Registration), EFI_SUCCESS);
  EXPECT_EQ(gLog.Calls, 0) << "an install before the registration does not signal";
  VOID *Found = nullptr;
  // An instance of the GUID is already installed, but a lookup with the registration key sees only
  // those that arrived after the registration.
  EXPECT_EQ(gBS->LocateProtocol(&Guid, Registration, &Found), EFI_NOT_FOUND);

  P.Install(GUID_B, &Later);
  EXPECT_EQ(gLog.Calls, 0) << "another GUID does not signal";

  P.Install(GUID_A, &Later);
  EXPECT_EQ(gLog.Calls, 1);
  EXPECT_EQ(gLog.Tpl, TPL_CALLBACK);
  // The context is the pointer given to CreateEvent. It equals the installed interface only
  // because the test uses &Later for both.
  EXPECT_EQ(gLog.Context, &Later);
  // With the registration key, LocateProtocol returns only the new instance, once.
  EXPECT_EQ(gBS->LocateProtocol(&Guid, Registration, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &Later);
  EXPECT_EQ(gBS->LocateProtocol(&Guid, Registration, &Found), EFI_NOT_FOUND);
  // Without it, the first instance in handle order.
  EXPECT_EQ(gBS->LocateProtocol(&Guid, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &Earlier);

  EXPECT_EQ(gBS->CloseEvent(Event), EFI_SUCCESS);
  P.Install(GUID_A, &Earlier);
  EXPECT_EQ(gLog.Calls, 1) << "a closed event is not signalled";
  // The first close destroyed the event, so a second one is refused just as a null event is.
  EXPECT_EQ(gBS->CloseEvent(Event), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->CloseEvent(nullptr), EFI_INVALID_PARAMETER);
  std::vector<std::string> Names;
  for (const sim::Event *E : P.Timeline.Of(sim::EventKind::Protocol)) Names.push_back(E->Name + ":" + E->Detail);
  // TPL 8 is TPL_CALLBACK, the level asked for in CreateEvent.
  EXPECT_THAT(Names, ElementsAre("Install:", "RegisterNotify:EFI_SUCCESS", "Install:", "Install:", "Notify:TPL 8",
                                 "CloseEvent:EFI_SUCCESS", "Install:", "CloseEvent:EFI_INVALID_PARAMETER",
                                 "CloseEvent:EFI_INVALID_PARAMETER"));
}

TEST_F(ProtocolDatabase, BootUiInstalledBeforeTheEntryDoesNotNotify) {
  P.InstallBootUi();
  // The entry registers its notification after the protocol is in place, so no install is left to
  // signal it.
  ASSERT_EQ(P.RunEntry(), EFI_SUCCESS);
  EXPECT_EQ(P.Timeline.Count(sim::EventKind::Protocol, "Notify(BootUiProtocol)"), 0u);

  // Now the boot installs the UI after the entry has registered, and the notification fires once.
  P.Options.BootUiBeforeEntry = false;
  ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);
  EXPECT_EQ(P.Timeline.Count(sim::EventKind::Protocol, "Notify(BootUiProtocol)"), 1u);
}

TEST_F(ProtocolDatabase, InstallMultipleIsVariadicThroughTheTableAndAllOrNothing) {
  int A = 1, B = 2;
  EFI_GUID GuidA = GUID_A, GuidB = GUID_B;
  EFI_HANDLE Handle = nullptr;
  // A null handle asks for a new one, and the final nullptr ends the list of GUID and interface
  // pairs.
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&Handle, &GuidA, &A, &GuidB, &B, nullptr), EFI_SUCCESS);
  ASSERT_NE(Handle, nullptr);
  VOID *Found = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Handle, &GuidA, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &A);
  EXPECT_EQ(gBS->HandleProtocol(Handle, &GuidB, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &B);

  // A GUID twice on one handle fails, and the pairs before it are taken back.
  EFI_HANDLE Other = nullptr;
  EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&Other, &GuidA, &B, &GuidA, &A, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Other, nullptr);
  // The one handle left is the first one, so the failed install has left no trace of its first
  // pair.
  EXPECT_EQ(P.HandlesWith(GUID_A).size(), 1u);

  // Uninstall with a wrong interface changes nothing; the right pairs remove the handle.
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(Handle, &GuidA, &A, &GuidB, &A, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->HandleProtocol(Handle, &GuidA, &Found), EFI_SUCCESS);
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(Handle, &GuidA, &A, &GuidB, &B, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(P.IsInstalled(GUID_A));
  EXPECT_EQ(gBS->HandleProtocol(Handle, &GuidA, &Found), EFI_INVALID_PARAMETER) << "the empty handle is gone";
}

TEST_F(ProtocolDatabase, ForcedLookupFailuresAndHandleBuffersFromThePool) {
  EFI_GUID Message = gEngineMessageProtocolGuid;
  // Starting from a non-null value, its own address, makes the null after the failed lookup proof
  // that the call cleared it.
  VOID *Found = &Found;
  P.FailLocate(gEngineMessageProtocolGuid, EFI_DEVICE_ERROR);
  EXPECT_EQ(gBS->LocateProtocol(&Message, nullptr, &Found), EFI_DEVICE_ERROR);
  EXPECT_EQ(Found, nullptr);
  // EFI_SUCCESS takes the forced failure away, and the normal lookup works again.
  P.FailLocate(gEngineMessageProtocolGuid, EFI_SUCCESS);
  EXPECT_EQ(gBS->LocateProtocol(&Message, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, P.Engine.MessageProtocol());

  P.Files.AddUsbStick();
  P.Files.AddInternalDisk();
  EFI_GUID FileSystem = gEfiSimpleFileSystemProtocolGuid;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &FileSystem, nullptr, &Count, &Handles), EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);
  EXPECT_TRUE(P.Pool.IsLive(Handles)) << "the caller frees the buffer with FreePool";
  EXPECT_EQ(gBS->FreePool(Handles), EFI_SUCCESS);

  // The handle array is the next pool allocation, so failing that one makes the lookup itself fail
  // and return no buffer.
  P.Pool.FailNth(1);
  EXPECT_EQ(gBS->LocateHandleBuffer(ByProtocol, &FileSystem, nullptr, &Count, &Handles), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Handles, nullptr);
  EFI_GUID Nothing = GUID_A;
  EXPECT_EQ(gBS->LocateHandleBuffer(ByProtocol, &Nothing, nullptr, &Count, &Handles), EFI_NOT_FOUND);
  // The count still held 2 from the successful lookup, so the 0 shows that a lookup without
  // matches resets it.
  EXPECT_EQ(Count, 0u);
}
