// SPDX-License-Identifier: BSD-2-Clause-Patent
// The entry handlers and the two services, called as the interpreter calls them: with an entry
// (header and value) and the engine model behind the management commands.
#include "ProvisioningFixture.h"

using namespace provtest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// An entry as it lies in the record: the 8-byte header and the value.
Bytes EntryOf(const std::string &Name, const Bytes &Value) {
  // Name must be one that the rule table knows, since the rule found supplies the group and type
  // and is used straight away.
  const ProvisioningEntryRule *Rule = FindProvisioningEntryRuleByName(Name.c_str());
  // The length field counts the value only, not the header, so U8(1) gives length 1 and U16(1)
  // gives length 2. Tests use this to hand a handler a value of the wrong width.
  Bytes Entry = Concat({U16(Rule->Group), U16(Rule->Type), U16(static_cast<uint16_t>(Value.size())), U16(0), Value});
  return Entry;
}

class HandlerTest : public ProvisioningTest {
 protected:
  // Tests compare this list as a whole where they must prove that no further request went out.
  std::vector<std::string> Sent() const { return P.Engine.RequestNames(); }
};

// ---- ApplyGuardedSwitch ------------------------------------------------------------------------
TEST_F(HandlerTest, GuardOfThreeAcceptsAnyEntryAndSendsNothing) {
  // The guard is asked before the value is judged: 7 would otherwise be a bad value, as 2 is in
  // the failure test, yet here it succeeds and the only request is the guard query.
  P.Engine.State().SwitchGuard = 3;
  EXPECT_EQ(ApplyGuardedSwitch(EntryOf("GuardedSwitch", U8(7)).data()), EFI_SUCCESS);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"GetSwitchGuard"}));
  EXPECT_THAT(Shown(), IsEmpty());
}

TEST_F(HandlerTest, GuardedSwitchIsSet) {
  EXPECT_EQ(ApplyGuardedSwitch(EntryOf("GuardedSwitch", U8(1)).data()), EFI_SUCCESS);
  EXPECT_EQ(P.Engine.State().Stored.GuardedSwitch, 1u);
  EXPECT_THAT(P.Engine.RequestCalls(), Contains("SetGuardedSwitch(Value=1)"));
}

// Codes by cause: 12 for a bad value or a bad width, 13 when the engine refuses the set command,
// 71 when the guard query fails. An engine status turns into EFI_ABORTED, while a transport status
// is returned unchanged.
TEST_F(HandlerTest, GuardedSwitchFailures) {
  EXPECT_EQ(ApplyGuardedSwitch(EntryOf("GuardedSwitch", U8(2)).data()), EFI_ABORTED);
  EXPECT_EQ(ApplyGuardedSwitch(EntryOf("GuardedSwitch", U16(1)).data()), EFI_ABORTED);
  // The value is valid here, so the handler gets past its own checks and the failure comes from
  // the set command alone.
  P.Engine.OverrideNext(CMD_SET_GUARDED_SWITCH, {.EngineStatus = 1});
  EXPECT_EQ(ApplyGuardedSwitch(EntryOf("GuardedSwitch", U8(0)).data()), EFI_ABORTED);
  P.Engine.OverrideNext(CMD_GET_SWITCH_GUARD, {.TransportStatus = EFI_DEVICE_ERROR});
  EXPECT_EQ(ApplyGuardedSwitch(EntryOf("GuardedSwitch", U8(0)).data()), EFI_DEVICE_ERROR);
  // The guard's failure is shown without waiting for a key.
  EXPECT_THAT(Shown(), ElementsAre(Err(12), Msg(101), Err(12), Msg(101), Err(13), Msg(101), Err(71)));
  // None of the four calls may leave a stored value, not even the third, whose set command did
  // reach the engine.
  EXPECT_FALSE(P.Engine.State().Stored.GuardedSwitchSet);
}

// ---- ApplyAddedHashAction ----------------------------------------------------------------------
class HashHandlerTest : public HandlerTest {
 protected:
  // Five built-in entries (two by default, three more) and two added ones.
  void SetUp() override {
    HandlerTest::SetUp();
    // The names run from BuiltIn-3 to BuiltIn-5, following on from the two default entries.
    for (int I = 0; I < 3; ++I) P.Engine.AddHash(true, 2, "BuiltIn-" + std::to_string(3 + I));
    Added = {P.Engine.AddHash(false, 1, "Added-1"), P.Engine.AddHash(false, 3, "Added-2")};
  }
  // Handles that the engine model gave the two added entries; the delete test looks for them in
  // the requests.
  std::vector<uint32_t> Added;
};

// Value 2 means delete. Seven entries less the two added ones leave the five built-in ones, and
// matching both handles shows that the right two went.
TEST_F(HashHandlerTest, DeleteRemovesTheTwoAddedEntriesOnly) {
  EXPECT_EQ(ApplyAddedHashAction(EntryOf("AddedHashAction", U8(2)).data()), EFI_SUCCESS);
  EXPECT_EQ(P.Engine.CountOf("DeleteHashEntry"), 2u);
  EXPECT_THAT(P.Engine.RequestCalls(), Contains("DeleteHashEntry(Handle=" + std::to_string(Added[0]) + ")"));
  EXPECT_THAT(P.Engine.RequestCalls(), Contains("DeleteHashEntry(Handle=" + std::to_string(Added[1]) + ")"));
  EXPECT_EQ(P.Engine.AddedHashCount(), 0u);
  EXPECT_EQ(P.Engine.Hashes().size(), 5u);
}

// Value 0 clears the state. The entries start with state 1, so the built-in ones still at 1 show
// that they were left alone, and the two set commands match the two added entries.
TEST_F(HashHandlerTest, StateOfAddedEntriesOnly) {
  EXPECT_EQ(ApplyAddedHashAction(EntryOf("AddedHashAction", U8(0)).data()), EFI_SUCCESS);
  EXPECT_EQ(P.Engine.CountOf("SetHashEntryState"), 2u);
  for (const EngineHashEntry &Entry : P.Engine.Hashes()) EXPECT_EQ(Entry.State, Entry.Default != 0 ? 1u : 0u);
}

// The mirror image of the test above: the five built-in entries drop to 0 and the added ones keep
// their 1.
TEST_F(HashHandlerTest, DefaultStateOfBuiltInEntriesOnly) {
  EXPECT_EQ(ApplyDefaultHashState(EntryOf("DefaultHashState", U8(0)).data()), EFI_SUCCESS);
  EXPECT_EQ(P.Engine.CountOf("SetHashEntryState"), 5u);
  for (const EngineHashEntry &Entry : P.Engine.Hashes()) EXPECT_EQ(Entry.State, Entry.Default != 0 ? 0u : 1u);
}

TEST_F(HashHandlerTest, FailuresShowTheirCodes) {
  struct Case {
    const char *Entry;
    uint8_t Value;
    uint32_t FailingCode;  // 0: a bad value
    EFI_STATUS Status;
    uint32_t Shown;
  };
  // For added entries, listing and reading share code 18, while deleting has 19 and setting the
  // state 20. For built-in entries a failed listing shows 15 whatever the value, but a failed read
  // shows 15 with value 1 and 16 with value 0, so both values are tried.
  for (const Case &C : {Case{"AddedHashAction", 3, 0, EFI_ABORTED, 17},
                        Case{"AddedHashAction", 1, CMD_ENUMERATE_HASH_ENTRIES, EFI_ABORTED, 18},
                        Case{"AddedHashAction", 1, CMD_GET_HASH_ENTRY, EFI_ABORTED, 18},
                        Case{"AddedHashAction", 2, CMD_DELETE_HASH_ENTRY, EFI_ABORTED, 19},
                        Case{"AddedHashAction", 1, CMD_SET_HASH_ENTRY_STATE, EFI_ABORTED, 20},
                        Case{"DefaultHashState", 2, 0, EFI_ABORTED, 14},
                        Case{"DefaultHashState", 1, CMD_ENUMERATE_HASH_ENTRIES, EFI_ABORTED, 15},
                        Case{"DefaultHashState", 0, CMD_ENUMERATE_HASH_ENTRIES, EFI_ABORTED, 15},
                        Case{"DefaultHashState", 1, CMD_GET_HASH_ENTRY, EFI_ABORTED, 15},
                        Case{"DefaultHashState", 0, CMD_GET_HASH_ENTRY, EFI_ABORTED, 16},
                        Case{"DefaultHashState", 0, CMD_SET_HASH_ENTRY_STATE, EFI_ABORTED, 16}}) {
    SCOPED_TRACE(std::string(C.Entry) + " " + std::to_string(C.Value) + " " + std::to_string(C.Shown));
    // Shown() is compared in full below, so lines left by the previous case would make this one
    // fail.
    P.Timeline.Clear();
    if (C.FailingCode != 0) P.Engine.OverrideNext(C.FailingCode, {.EngineStatus = 1});
    const Bytes Entry = EntryOf(C.Entry, U8(C.Value));
    const EFI_STATUS Status = std::string(C.Entry) == "AddedHashAction" ? ApplyAddedHashAction(Entry.data())
                                                                        : ApplyDefaultHashState(Entry.data());
    EXPECT_EQ(Status, C.Status);
    EXPECT_THAT(Shown(), ElementsAreArray(ErrWait(C.Shown)));
    // An override that the handler did not use up must not reach the next case.
    P.Engine.ClearOverrides();
  }
}

// With no entries there is nothing to read or change, so the listing is the only request and the
// result is success. The request list is checked before the second handler runs, because that call
// may add requests of its own.
TEST_F(HandlerTest, DefaultHashStateOnAnEmptyTableSendsNothing) {
  P.Engine.ClearHashes();
  EXPECT_EQ(ApplyDefaultHashState(EntryOf("DefaultHashState", U8(0)).data()), EFI_SUCCESS);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"EnumerateHashEntries"}));
  EXPECT_EQ(ApplyAddedHashAction(EntryOf("AddedHashAction", U8(2)).data()), EFI_SUCCESS);
  EXPECT_THAT(Shown(), IsEmpty());
}

// ---- ApplyIpv6Config ---------------------------------------------------------------------------
const EngineStoredSettings &Stored(sim::Platform &P) { return P.Engine.State().Stored; }
// The address fields follow two 32-bit numbers and 17 bytes, 8 + 17 = 25, and take 46 bytes each,
// so index 2 starts at 25 + 92 = 117. The explicit length keeps the zero bytes, which lets callers
// check the padding too.
std::string AddressField(sim::Platform &P, int Index) {
  const char *Field = reinterpret_cast<const char *>(Stored(P).Ipv6Settings) + 25 + 46 * Index;
  return std::string(Field, 46);
}

// Mode 1 drops the addresses even though the entry carries two. The other fields are still copied:
// the numbers 7 and 8, then the 17 bytes at offsets 8 to 24, of which the first and last are
// checked.
TEST_F(HandlerTest, Ipv6ModeOneSendsZeroAddressFields) {
  const Bytes Value = Ipv6ConfigValue(1, 7, 8, Repeat(0x33, 17), {Ipv6("fe80::1"), Ipv6("2001:db8::2")});
  EXPECT_EQ(ApplyIpv6Config(EntryOf("Ipv6Config", Value).data()), EFI_SUCCESS);
  ASSERT_TRUE(Stored(P).Ipv6Set);
  EXPECT_EQ(Stored(P).Ipv6Mode, 1u);
  EXPECT_EQ(ReadLe32(Bytes(Stored(P).Ipv6Settings, Stored(P).Ipv6Settings + 8), 0), 7u);
  EXPECT_EQ(ReadLe32(Bytes(Stored(P).Ipv6Settings, Stored(P).Ipv6Settings + 8), 4), 8u);
  EXPECT_EQ(Stored(P).Ipv6Settings[8], 0x33);
  EXPECT_EQ(Stored(P).Ipv6Settings[24], 0x33);
  for (int I = 0; I < 4; ++I) EXPECT_EQ(AddressField(P, I), std::string(46, '\0'));
}

TEST_F(HandlerTest, Ipv6ModeZeroFormatsTheFourAddresses) {
  const Bytes Value = Ipv6ConfigValue(0, 0, 0, {}, {Ipv6("fe80::1"), {}, Ipv6("2001:db8:0:0:0:0:0:abcd")});
  EXPECT_EQ(ApplyIpv6Config(EntryOf("Ipv6Config", Value).data()), EFI_SUCCESS);
  // Eight groups of four digits and seven colons make 39 characters, so 7 zero bytes fill the rest
  // of a field. An address that is empty or left out is sent as the all-zero address in text, not
  // as an empty field.
  const std::string Pad(46 - 39, '\0');
  EXPECT_EQ(AddressField(P, 0), "FE80:0000:0000:0000:0000:0000:0000:0001" + Pad);
  EXPECT_EQ(AddressField(P, 1), "0000:0000:0000:0000:0000:0000:0000:0000" + Pad);
  EXPECT_EQ(AddressField(P, 2), "2001:0DB8:0000:0000:0000:0000:0000:ABCD" + Pad);
  EXPECT_EQ(AddressField(P, 3), "0000:0000:0000:0000:0000:0000:0000:0000" + Pad);
}

// A missing interface can show up as an engine status or as a transport status; both count as
// success and show nothing.
TEST_F(HandlerTest, Ipv6WithoutTheInterfaceIsNoFailure) {
  P.Engine.OverrideNext(CMD_SET_IPV6_SETTINGS, {.EngineStatus = ENGINE_STATUS_NO_INTERFACE});
  EXPECT_EQ(ApplyIpv6Config(EntryOf("Ipv6Config", Ipv6ConfigValue(0)).data()), EFI_SUCCESS);
  P.Engine.OverrideNext(CMD_SET_IPV6_SETTINGS, {.TransportStatus = EFI_NO_MEDIA});
  EXPECT_EQ(ApplyIpv6Config(EntryOf("Ipv6Config", Ipv6ConfigValue(0)).data()), EFI_SUCCESS);
  EXPECT_THAT(Shown(), IsEmpty());
}

// The exception for a missing interface holds only for a well-formed reply. With a wrong length or
// header the same status is a failure.
TEST_F(HandlerTest, Ipv6DamagedReplyWithStatus2501IsAFailure) {
  P.Engine.OverrideNext(CMD_SET_IPV6_SETTINGS, {.EngineStatus = ENGINE_STATUS_NO_INTERFACE, .Length = 0xFFFF});
  EXPECT_EQ(ApplyIpv6Config(EntryOf("Ipv6Config", Ipv6ConfigValue(0)).data()), EFI_ABORTED);
  P.Engine.OverrideNext(CMD_SET_IPV6_SETTINGS, {.EngineStatus = ENGINE_STATUS_NO_INTERFACE, .Header = 0});
  EXPECT_EQ(ApplyIpv6Config(EntryOf("Ipv6Config", Ipv6ConfigValue(0)).data()), EFI_ABORTED);
}

// Code 34 stands for a bad value, here one of 83 bytes, and 35 for a failed command. Status 2500
// lies right beside the tolerated 2501 and must still fail.
TEST_F(HandlerTest, Ipv6Failures) {
  EXPECT_EQ(ApplyIpv6Config(EntryOf("Ipv6Config", Repeat(0, 83)).data()), EFI_ABORTED);
  P.Engine.OverrideNext(CMD_SET_IPV6_SETTINGS, {.EngineStatus = 2500});
  EXPECT_EQ(ApplyIpv6Config(EntryOf("Ipv6Config", Ipv6ConfigValue(1)).data()), EFI_ABORTED);
  P.Engine.OverrideNext(CMD_SET_IPV6_SETTINGS, {.TransportStatus = EFI_DEVICE_ERROR});
  EXPECT_EQ(ApplyIpv6Config(EntryOf("Ipv6Config", Ipv6ConfigValue(1)).data()), EFI_DEVICE_ERROR);
  EXPECT_THAT(Shown(), ElementsAre(Err(34), Msg(101), Err(35), Msg(101), Err(35), Msg(101)));
}

// ---- ApplyProvisioningModeRequest --------------------------------------------------------------
TEST_F(HandlerTest, ValueOneOnlySetsTheFlag) {
  // The flag starts at 0 so that the 1 can only come from the handler. Entering the mode is not
  // requested here; the handler only raises the flag for its caller.
  UINT8 Enter = 0;
  EXPECT_EQ(ApplyProvisioningModeRequest(EntryOf("ProvisioningModeRequest", U8(1)).data(), &Enter), EFI_SUCCESS);
  EXPECT_EQ(Enter, 1);
  EXPECT_THAT(Sent(), IsEmpty());
}

// Both 0 and 2 count as outside the mode; the tests below show that state 1 leads to the leave
// command.
TEST_F(HandlerTest, ValueZeroOutsideProvisioningModeSendsNothingElse) {
  for (uint32_t State : {0u, 2u}) {
    // Without this the second round would also see the first round's query.
    P.Engine.ClearRequests();
    P.Engine.State().Provisioning.State = State;
    UINT8 Enter = 0;
    EXPECT_EQ(ApplyProvisioningModeRequest(EntryOf("ProvisioningModeRequest", U8(0)).data(), &Enter), EFI_SUCCESS);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"GetProvisioningState"}));
    EXPECT_EQ(Enter, 0);
  }
}

// One reading at once and 30 more make 31, with 30 one-second waits between them. Running out of
// readings is no failure: the handler still succeeds and shows nothing.
TEST_F(HandlerTest, LeavingWaitsAtMost30FurtherReadingsASecondApart) {
  P.Engine.State().Provisioning.State = 1;
  P.Engine.SetModeChangeStatuses({1});  // the last value repeats: 1 for ever
  UINT8 Enter = 0;
  const sim::Micros Start = P.Clock.Now();
  EXPECT_EQ(ApplyProvisioningModeRequest(EntryOf("ProvisioningModeRequest", U8(0)).data(), &Enter), EFI_SUCCESS);
  EXPECT_EQ(P.Engine.CountOf("LeaveProvisioningMode"), 1u);
  EXPECT_EQ(P.Engine.CountOf("GetModeChangeStatus"), 31u);
  EXPECT_GE(P.Clock.Now() - Start, 30u * 1000000u);
  // The upper bound rules out an extra wait before the first reading or after the last one, which
  // would bring the total to 31 seconds.
  EXPECT_LT(P.Clock.Now() - Start, 31u * 1000000u);
  EXPECT_THAT(Shown(), IsEmpty());
}

// The third reading gives 0 and ends the wait, so the count stays at 3 instead of going on to 31.
TEST_F(HandlerTest, LeavingEndsWhenTheModeChangeIsDone) {
  P.Engine.State().Provisioning.State = 1;
  P.Engine.SetModeChangeStatuses({1, 1, 0});
  UINT8 Enter = 0;
  EXPECT_EQ(ApplyProvisioningModeRequest(EntryOf("ProvisioningModeRequest", U8(0)).data(), &Enter), EFI_SUCCESS);
  EXPECT_EQ(P.Engine.CountOf("GetModeChangeStatus"), 3u);
}

TEST_F(HandlerTest, ProvisioningModeRequestFailures) {
  UINT8 Enter = 0;
  EXPECT_EQ(ApplyProvisioningModeRequest(EntryOf("ProvisioningModeRequest", U8(2)).data(), &Enter), EFI_ABORTED);
  P.Engine.OverrideNext(CMD_GET_PROVISIONING_STATE, {.EngineStatus = 1});
  EXPECT_EQ(ApplyProvisioningModeRequest(EntryOf("ProvisioningModeRequest", U8(0)).data(), &Enter), EFI_ABORTED);
  // State 1 is needed to get past the state check; otherwise the handler would succeed without
  // sending the leave command that is to fail.
  P.Engine.State().Provisioning.State = 1;
  P.Engine.OverrideNext(CMD_LEAVE_PROVISIONING_MODE, {.EngineStatus = 1});
  EXPECT_EQ(ApplyProvisioningModeRequest(EntryOf("ProvisioningModeRequest", U8(0)).data(), &Enter), EFI_ABORTED);
  // A lasting 1 keeps the handler polling until it gets to the failing third reading. The earlier
  // calls all stopped before polling, so the count below is exactly 3.
  P.Engine.SetModeChangeStatuses({1});
  P.Engine.OverrideNext(CMD_GET_MODE_CHANGE_STATUS, {.EngineStatus = 1}, 1, 2);  // the third reading
  EXPECT_EQ(ApplyProvisioningModeRequest(EntryOf("ProvisioningModeRequest", U8(0)).data(), &Enter), EFI_ABORTED);
  EXPECT_EQ(P.Engine.CountOf("GetModeChangeStatus"), 3u);
  // The mode-change failure is shown without waiting for a key.
  EXPECT_THAT(Shown(), ElementsAre(Err(41), Msg(101), Err(8), Msg(101), Err(42), Msg(101), Err(88)));
  EXPECT_EQ(Enter, 0);
}

// The last call has a valid entry with value 1 but no place for the flag, and is refused as well.
// The empty request list shows that pointers are checked before the engine is asked anything.
TEST_F(HandlerTest, NullEntriesAreRefused) {
  UINT8 Enter = 0;
  const Bytes Entry = EntryOf("ProvisioningModeRequest", U8(1));
  EXPECT_EQ(ApplyGuardedSwitch(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ApplyAddedHashAction(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ApplyDefaultHashState(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ApplyIpv6Config(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ApplyProvisioningModeRequest(nullptr, &Enter), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ApplyProvisioningModeRequest(Entry.data(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_THAT(Sent(), IsEmpty());
}

// ---- FormatIpAddress ---------------------------------------------------------------------------
std::string Format(const Bytes &Address, bool Ipv6) {
  CHAR8 Text[ADDRESS_TEXT_SIZE];
  // The filling makes a missing terminator visible: the buffer must hold a zero byte before it is
  // turned into a string.
  std::fill(std::begin(Text), std::end(Text), 'X');
  EXPECT_EQ(FormatIpAddress(Text, Address.data(), Ipv6), EFI_SUCCESS);
  EXPECT_NE(std::find(std::begin(Text), std::end(Text), '\0'), std::end(Text));
  return Text;
}

// The last byte is printed first: 0A 00 00 7F gives 127, 0, 0, 10. IPv4 numbers get no leading
// zeros, while IPv6 groups always have four upper-case digits and runs of zeros are not shortened.
TEST_F(HandlerTest, FormatsAddressesLastByteFirst) {
  EXPECT_EQ(Format({0x0A, 0x00, 0x00, 0x7F}, false), "127.0.0.10");
  EXPECT_EQ(Format({0x01, 0x00, 0xA8, 0xC0}, false), "192.168.0.1");
  EXPECT_EQ(Format({0xFF, 0xFF, 0xFF, 0xFF}, false), "255.255.255.255");
  Bytes Link(16, 0);
  // Bytes 15 and 14 form the first group, FE80, and byte 0 ends the last one, 0001.
  Link[15] = 0xFE, Link[14] = 0x80, Link[0] = 0x01;
  EXPECT_EQ(Format(Link, true), "FE80:0000:0000:0000:0000:0000:0000:0001");
  EXPECT_EQ(Format(Ipv6("2001:db8:aa:bb:cc:dd:ee:ff"), true), "2001:0DB8:00AA:00BB:00CC:00DD:00EE:00FF");
}

// A null pointer gives EFI_ABORTED here, unlike the entry handlers, which answer
// EFI_INVALID_PARAMETER.
TEST_F(HandlerTest, FormatRefusesNullPointers) {
  CHAR8 Text[ADDRESS_TEXT_SIZE] = {};
  const UINT8 Address[16] = {};
  EXPECT_EQ(FormatIpAddress(nullptr, Address, FALSE), EFI_ABORTED);
  EXPECT_EQ(FormatIpAddress(Text, nullptr, TRUE), EFI_ABORTED);
}

// ---- ShowErrorAndWait and IsSetting7Locked -----------------------------------------------------
TEST_F(HandlerTest, ErrorWaitEndsOnTheFirstKeyWhicheverItIs) {
  // The first reading brings no key and must not end the wait; the second brings key 9, which
  // does, hence two keys taken.
  P.Ui.Keys({{0, KEY_NONE}, {3000, 9}});
  P.Ui.KeyWhenExhausted = KEY_NONE;
  ShowErrorAndWait(30);
  EXPECT_THAT(Shown(), ElementsAre(Err(30), Msg(101)));
  EXPECT_EQ(P.Ui.KeysTaken(), 2u);
}

TEST_F(HandlerTest, ErrorWaitShows55ForEachFailedReadAndGivesUpAfterTen) {
  // Two failed reads and then a key: each failure adds one 55, and the key ends the wait before
  // the limit is reached.
  P.Ui.Keys({{0, 0, true}, {0, 0, true}, {0, KEY_ENTER}});
  ShowErrorAndWait(8);
  EXPECT_THAT(Shown(), ElementsAre(Err(8), Msg(101), Err(55), Err(55)));

  // Second part: every read fails, so only the limit of ten can end the wait. The timeline is
  // cleared so that the lines of the first part are not counted.
  P.Timeline.Clear();
  P.Ui.Keys({});
  P.Ui.FailWhenExhausted = true;
  ShowErrorAndWait(8);
  const std::vector<std::string> Expected = Then({{Err(8), Msg(101)}, std::vector<std::string>(10, Err(55))});
  EXPECT_EQ(Shown(), Expected);
}

// With no boot UI there is nowhere to show the error and no key to read, so the call must return
// instead of waiting.
TEST_F(HandlerTest, ErrorWaitWithoutABootUiEnds) {
  P.Uninstall(gBootUiProtocolGuid);
  ShowErrorAndWait(8);
  EXPECT_THAT(Shown(), IsEmpty());
}

// Either source is enough by itself. The HOB option is switched off before the second reboot, so
// the last result can come only from the protocol.
TEST_F(HandlerTest, Setting7IsLockedByTheHobOrTheProtocol) {
  EXPECT_FALSE(IsSetting7Locked());
  P.Options.Setting7LockHob = true;
  Reboot();
  EXPECT_TRUE(IsSetting7Locked());
  P.Options.Setting7LockHob = false;
  P.Options.Setting7LockProtocol = true;
  Reboot();
  EXPECT_TRUE(IsSetting7Locked());
}

}  // namespace
