// SPDX-License-Identifier: BSD-2-Clause-Patent
// What a boot rebuilds and what it keeps, the tables' shape, unexpected calls, resets, and the
// engine's configuration space in the PCI Express window.
#include <cstring>

#include "PlatformFixture.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The simulated platform is tested here through the same doors the driver uses: the global
// firmware tables, the HOB list, memory-mapped reads and writes, and installed protocols. Each
// test sets up the simulated side through P, makes firmware calls, then compares the results with
// what P recorded. Changes to P.Options show only after the next Boot, while changes to the
// policy, the bus and the key script act at once. Time is virtual and is moved by the tests, so
// key timing is exact to the microsecond.
TEST_F(PlatformTest, TablesHaveTheirSignaturesSizesAndTheHobList) {
  EXPECT_EQ(gST, P.SystemTable());
  EXPECT_EQ(gST->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(gST->Hdr.HeaderSize, sizeof(EFI_SYSTEM_TABLE));
  EXPECT_EQ(gBS->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(gBS->Hdr.HeaderSize, sizeof(EFI_BOOT_SERVICES));
  EXPECT_EQ(gRT->Hdr.HeaderSize, sizeof(EFI_RUNTIME_SERVICES));
  // Checks that a checksum was filled in, not that it is the right one.
  EXPECT_EQ(gST->Hdr.CRC32 != 0, true);
  ASSERT_EQ(gST->NumberOfTableEntries, 1u);
  EXPECT_TRUE(gST->ConfigurationTable[0].VendorGuid == gEfiHobListGuid);

  const auto *Policy = static_cast<const UINT8 *>(GetFirstGuidHob(&gManageabilityPolicyHobGuid));
  ASSERT_NE(Policy, nullptr);
  EXPECT_EQ(Policy[POLICY_HOB_FLAGS_OFFSET], POLICY_HOB_MANAGEABILITY_ENABLED);
  const auto *State = static_cast<const UINT8 *>(GetFirstGuidHob(&gManageabilityStateHobGuid));
  ASSERT_NE(State, nullptr);
  EXPECT_EQ(State[STATE_HOB_FLAGS_OFFSET], STATE_HOB_FEATURES_ENABLED);
  EXPECT_EQ(GetFirstGuidHob(&gSetting7LockHobGuid), nullptr);

  // The policy protocol's interface is the block table.
  P.Policy.SetExtraBlocksBefore(1);
  P.Policy.SetFlags(0x13);
  const auto *Table = static_cast<const UINT8 *>(P.Find(gManageabilityPolicyProtocolGuid));
  // A 36-byte table header is followed by two blocks of 32 bytes, the extra one and the
  // configuration block: 100 bytes in all.
  EXPECT_EQ(ReadUnaligned16(Table + CONFIG_BLOCK_TABLE_LENGTH_OFFSET), 36 + 2 * 32);
  EXPECT_EQ(ReadUnaligned16(Table + CONFIG_BLOCK_TABLE_COUNT_OFFSET), 2);
  // The first block starts at 36, and its own length field leads to the next one, at 36 + 32 = 68.
  // With the extra block in front, a reader that took the first block without checking its GUID
  // would get the wrong one.
  const UINT8 *Second = Table + 36 + ReadUnaligned16(Table + 36 + CONFIG_BLOCK_LENGTH_OFFSET);
  EXPECT_EQ(CompareMem(Second + CONFIG_BLOCK_GUID_OFFSET, &gManageabilityDxeConfigGuid, 16), 0);
  EXPECT_EQ(Second[DXE_CONFIG_FLAGS_OFFSET], 0x13);
}

TEST_F(PlatformTest, ABootStartsTheDriverAfreshAndKeepsTheMachine) {
  P.Policy.SetFlags(POLICY_REMOVABLE_MEDIA_PROVISIONING);
  P.Files.AddUsbStick().Files["\\setup.bin"] = {1, 2, 3};
  ASSERT_EQ(P.BootAndRun(), EFI_SUCCESS);
  ASSERT_TRUE(P.IsInstalled(gManageabilityBootActionProtocolGuid));
  ASSERT_TRUE(P.RecordStore.Record.has_value());
  gRequestsState.LastShownConsentImageId = 7;

  P.Options.StateHob = false;
  P.Boot();
  EXPECT_EQ(P.BootNumber, 2);
  EXPECT_EQ(gRequestsState.LastShownConsentImageId, 0u);
  EXPECT_FALSE(P.IsInstalled(gManageabilityBootActionProtocolGuid)) << "the driver is not loaded yet";
  EXPECT_EQ(GetFirstGuidHob(&gManageabilityStateHobGuid), nullptr);
  EXPECT_TRUE(P.RecordStore.Record.has_value()) << "the record store persists";
  EXPECT_EQ(P.HandlesWith(gEfiSimpleFileSystemProtocolGuid).size(), 1u) << "so do the volumes";
  P.Boot();
  EXPECT_EQ(P.BootNumber, 2) << "a boot nothing ran in is rebuilt, not counted";
}

TEST(Platform, UnexpectedServiceCallsAreProblems) {
  // A platform of its own, because the calls below leave problems behind on purpose and the
  // fixture would report them.
  sim::Platform P;
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(gBS->LoadImage(FALSE, P.ImageHandle(), nullptr, nullptr, 0, &Image), EFI_UNSUPPORTED);
  reinterpret_cast<EFI_STATUS(EFIAPI *)()>(gRT->GetVariable)();
  reinterpret_cast<EFI_STATUS(EFIAPI *)()>(gST->ConOut->SetAttribute)();
  EXPECT_THAT(P.Problems(),
              ElementsAre("Unexpected service call: gBS->LoadImage", "Unexpected service call: gRT->GetVariable",
                          "Unexpected service call: ConOut->SetAttribute"));
}

TEST_F(PlatformTest, ResetSystemIsRecordedAndReturns) {
  // This is "QR" in little-endian UTF-16 with its terminator, six bytes, matching size=6 in the
  // recorded call.
  const UINT8 Data[] = {'Q', 0, 'R', 0, 0, 0};
  // Real firmware does not return from ResetSystem. The simulated one does, so code placed after a
  // reset still runs in tests.
  gRT->ResetSystem(EfiResetPlatformSpecific, EFI_SUCCESS, sizeof Data, const_cast<UINT8 *>(Data));
  ASSERT_EQ(P.Resets.size(), 1u);
  EXPECT_EQ(P.Resets[0].Type, EfiResetPlatformSpecific);
  EXPECT_EQ(P.Resets[0].Data, std::vector<uint8_t>(Data, Data + sizeof Data));
  EXPECT_THAT(P.Timeline.Calls(sim::EventKind::Reset), ElementsAre("ResetSystem(type=3 status=EFI_SUCCESS size=6)"));
}

TEST_F(PlatformTest, EngineConfigurationSpaceFollowsTheEngine) {
  // The address is 0xC0000000 + (bus << 20) + (device << 15) + (function << 12) + register. Device
  // 22 gives 22 << 15 = 0xB0000, so this reads register 0x40 of bus 0, device 22, function 0.
  EXPECT_EQ(MmioRead32(0xC00B0040), 0x90000255u);
  EXPECT_EQ(MmioRead32(0xC00B0060), 0x30u);
  EXPECT_EQ(MmioRead8(0xC00B0048), 0u);
  EXPECT_EQ(MmioRead32(0xC00B0044), 0xFFFFFFFFu) << "an unset register";
  // 0xB8000 is 23 << 15, where no device answers, and an unanswered read gives all ones.
  EXPECT_EQ(MmioRead32(0xC00B8040), 0xFFFFFFFFu) << "another function";

  P.Bus.SetEngineRegister(ENGINE_FIRMWARE_STATUS2_REGISTER, 0x1234AB08);
  // Narrow reads pick bytes out of the little-endian register: offset 0x48 holds the lowest byte,
  // 0x08, and the word at 0x4A is the upper half, 0x1234.
  EXPECT_EQ(MmioRead8(0xC00B0048), 0x08u);
  EXPECT_EQ(MmioRead16(0xC00B004A), 0x1234u);

  P.Bus.MoveEngine(1, 0, 22);
  EXPECT_EQ(MmioRead32(0xD00B0060), 0x30u) << "segment 1 adds 1 << 28";
  // The old address must stop answering once the engine has moved.
  EXPECT_EQ(MmioRead32(0xC00B0060), 0xFFFFFFFFu);
  P.Bus.MoveEngine(0, 3, 4);
  // Bus 3 and device 4 give 0x300000 + 0x20000, so the address is 0xC0320060.
  EXPECT_EQ(MmioRead32(0xC0000000 + (3 << 20) + (4 << 15) + 0x60), 0x30u);

  // The engine stays where MoveEngine put it across this boot, which is why the protocol reports
  // bus 3 and device 4 below.
  P.Options.EnginePciProtocol = true;
  P.Boot();
  auto *Pci = static_cast<EnginePciProtocol *>(P.Find(gEnginePciProtocolGuid));
  ASSERT_NE(Pci, nullptr);
  // The 99s show that the outputs were really written. Each call asks for one value and passes
  // null for the ones it does not want.
  UINTN Bus = 99, Device = 99;
  EXPECT_EQ(Pci->GetLocation(Pci, nullptr, &Bus, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Pci->GetLocation(Pci, nullptr, nullptr, &Device, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Bus, 3u);
  EXPECT_EQ(Device, 4u);
  EXPECT_THAT(P.Timeline.Calls(sim::EventKind::Service), ElementsAre("GetLocation(bus)", "GetLocation(device)"));

  P.Options.EnginePresent = false;
  P.Boot();
  EXPECT_EQ(MmioRead32(0xC0000000 + (3 << 20) + (4 << 15) + 0x40), 0xFFFFFFFFu);
  EXPECT_FALSE(P.IsInstalled(gEngineMessageProtocolGuid));
}

TEST_F(PlatformTest, KeyScriptTimesEachKeyFromTheOneBefore) {
  P.InstallBootUi();
  auto *Ui = static_cast<BootUiProtocol *>(P.Find(gBootUiProtocolGuid));
  // An entry holds the wait in microseconds, the key, and optionally a flag that makes the read
  // fail instead. The script reads: Escape after 100, a failure straight after it, key 7 another
  // 50 later.
  P.Ui.Keys({{100, KEY_ESCAPE}, {0, 0, true}, {50, 7}});
  UINT32 Key = 99;
  EXPECT_EQ(Ui->ReadKey(Ui, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key, KEY_NONE) << "the first key's time counts from the first read";
  // One microsecond short of the key. Moving the clock between reads also matters because a second
  // empty read at the same instant would jump ahead to the key.
  P.Clock.Advance(99);
  EXPECT_EQ(Ui->ReadKey(Ui, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key, KEY_NONE);
  P.Clock.Advance(1);
  EXPECT_EQ(Ui->ReadKey(Ui, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key, KEY_ESCAPE);
  // The failure entry has no wait, so it is due on the very next read without the clock moving.
  EXPECT_EQ(Ui->ReadKey(Ui, &Key), EFI_DEVICE_ERROR);
  P.Clock.Advance(50);
  EXPECT_EQ(Ui->ReadKey(Ui, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key, 7u);
  // The script is used up by now, and this flag turns further reads into errors.
  P.Ui.FailWhenExhausted = true;
  EXPECT_EQ(Ui->ReadKey(Ui, &Key), EFI_DEVICE_ERROR);

  Ui->ShowError(Ui, 0x80301, 0);
  Ui->ShowMessage(Ui, 103);
  const auto Events = P.Timeline.Of(sim::EventKind::Ui);
  // The last two events are indexed from the end, so the size is checked first.
  ASSERT_GE(Events.size(), 2u);
  EXPECT_EQ(Events[Events.size() - 2]->Call(), "ShowError(0x80301,0)");
  EXPECT_EQ(Events[Events.size() - 2]->Detail, "Unknown provisioning entry 3.1");
  EXPECT_EQ(Events.back()->Detail, "Press <Enter> to apply it or <Esc> to skip");
}

TEST_F(PlatformTest, APromptThatPollsWithoutWaitingGetsTheNextKeyAtItsTime) {
  P.InstallBootUi();
  auto *Ui = static_cast<BootUiProtocol *>(P.Find(gBootUiProtocolGuid));
  P.Ui.Keys({{5000000, KEY_ENTER}, {2000000, KEY_ESCAPE}});
  UINT32 Key = 99;
  EXPECT_EQ(Ui->ReadKey(Ui, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key, KEY_NONE);
  // The clock has not moved since the last read, so it jumps to 5000000, when Enter is due.
  // Without the jump, a loop that only polls would never see a key, since virtual time would stand
  // still.
  EXPECT_EQ(Ui->ReadKey(Ui, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key, KEY_ENTER) << "a second read at the same virtual time finds the user's next key";
  EXPECT_EQ(P.Clock.Now(), 5000000u);
  // Any advance between reads turns the jump off: the clock ends at 5001000 and Escape, due two
  // seconds after Enter, has not arrived.
  P.Clock.Advance(1000);
  EXPECT_EQ(Ui->ReadKey(Ui, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key, KEY_NONE) << "a prompt that waits between reads keeps its own pace";
  EXPECT_EQ(P.Clock.Now(), 5001000u);
}

TEST_F(PlatformTest, ConsoleKeepsTheExactTextAndRendersTheScreen) {
  CHAR16 First[] = u"Line one\n\rLine two\n\r", Over[] = u"XY\rA", Clear[] = u"After\n\r";
  gST->ConOut->OutputString(gST->ConOut, First);
  gST->ConOut->OutputString(gST->ConOut, Over);
  // The carriage return goes back to the first column without erasing, so A replaces X and Y
  // stays.
  EXPECT_EQ(P.Console.Screen(), "Line one\nLine two\nAY");
  gST->ConOut->ClearScreen(gST->ConOut);
  gST->ConOut->OutputString(gST->ConOut, Clear);
  // The raw text keeps every character written and marks the cleared screen with a form feed.
  EXPECT_EQ(P.Console.Raw(), std::u16string(u"Line one\n\rLine two\n\rXY\rA\fAfter\n\r"));
  EXPECT_EQ(P.Console.Screen(), "After");
  EXPECT_THAT(
      P.Timeline.Calls(sim::EventKind::Console),
      ElementsAre("Print(Line one\\n\\rLine two\\n\\r)", "Print(XY\\rA)", "ClearScreen()", "Print(After\\n\\r)"));
}

TEST_F(PlatformTest, TraceWindowWritesAreCapturedAndDecoded) {
  constexpr UINTN Window = 0xFE270380;
  EXPECT_EQ(MmioRead8(0xFE1000E8), 0xFFu) << "tracing off by default";
  P.Bus.SetTraceControl(0x05);
  EXPECT_EQ(MmioRead8(0xFE1000E8), 0x05u);

  EFI_GUID Origin = gManageabilityBootDxeFileGuid;
  UINT64 Halves[2];
  std::memcpy(Halves, &Origin, sizeof Halves);
  // A message is a header written at offset 0x10, a payload written piece by piece at offset 0,
  // and a closing write at 0x30. The payload starts with the 16-byte origin GUID and a 16-bit
  // length.
  MmioWrite32(Window + 0x10, 0x01FF0242);
  MmioWrite64(Window, Halves[0]);
  MmioWrite64(Window, Halves[1]);
  // The length counts the text bytes that follow: two in the 16-bit write and one in the 8-bit
  // write.
  MmioWrite16(Window, 3);
  MmioWrite16(Window, 'O' | ('K' << 8));
  MmioWrite8(Window, '\n');
  MmioWrite32(Window + 0x30, 0);

  ASSERT_EQ(P.Bus.TraceWrites().size(), 7u);
  // Index 4 is the "OK" write, after the header, the two GUID halves and the length.
  EXPECT_EQ(P.Bus.TraceWrites()[4].Offset, 0u);
  EXPECT_EQ(P.Bus.TraceWrites()[4].Width, 2u);
  ASSERT_EQ(P.Bus.TraceMessages().size(), 1u);
  const sim::TraceMessage &M = P.Bus.TraceMessages()[0];
  EXPECT_TRUE(M.WellFormed);
  EXPECT_TRUE(M.Origin == gManageabilityBootDxeFileGuid);
  EXPECT_EQ(M.Length, 3u);
  EXPECT_EQ(M.Payload, "OK\n");
  EXPECT_THAT(P.Timeline.Calls(sim::EventKind::Trace), ElementsAre("SysT(OK\\n)"));
  EXPECT_EQ(P.Timeline.Of(sim::EventKind::Trace)[0]->Detail, "header 0x01FF0242, origin ManageabilityBootDxe");
}
