// SPDX-License-Identifier: BSD-2-Clause-Patent
// The engine model where a fault would mislead the driver tests: reply layouts, refusals of
// malformed requests, overrides, the switch-on timing, the remote connection over time and the
// consent screens.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Sim/Engine.h"

namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<uint8_t>;

// Tests the simulated engine directly, without the driver code, by sending raw byte buffers
// through its two protocols. Kernel and Command frame a request, pad the buffer with 0xEE up to
// the reply room and return the status, the whole buffer and the reported length as an Exchange.
// The tests then pick fields out at fixed little-endian offsets. Clock, Timeline and E are shared
// within a test: time passes only when a test advances the clock, and requests are recorded as
// events that the tests compare as text.
void Put32(Bytes &B, size_t At, uint32_t V) {
  if (B.size() < At + 4) {
    B.resize(At + 4);
  }
  for (int I = 0; I < 4; ++I) {
    B[At + I] = static_cast<uint8_t>(V >> (8 * I));
  }
}
// at() throws when a buffer is too short, which fails the test instead of reading past the end.
// The top byte is widened to unsigned first, since shifting it as an int could overflow.
uint32_t Get32(const Bytes &B, size_t At) {
  return B.at(At) | (B.at(At + 1) << 8) | (B.at(At + 2) << 16) | (static_cast<uint32_t>(B.at(At + 3)) << 24);
}
uint16_t Get16(const Bytes &B, size_t At) { return static_cast<uint16_t>(B.at(At) | (B.at(At + 1) << 8)); }

class EngineModel : public ::testing::Test {
 protected:
  struct Exchange {
    EFI_STATUS Status;
    Bytes Buffer;  // the whole buffer after the call
    // Holds the room on the way in and the length reported by the protocol on the way out; a
    // refusal can make it smaller than the room.
    uint32_t ReceiveLength;
  };

  // A kernel message through EngineMessageProtocol: Request as sent, Room bytes of buffer.
  Exchange Kernel(Bytes Request, uint32_t Room) {
    Bytes Buffer = Request;
    // Never shorter than the request, even when the room is smaller. The 0xEE fill shows which
    // bytes behind the request were left unwritten.
    Buffer.resize(std::max<size_t>(Room, Request.size()), 0xEE);
    uint32_t ReceiveLength = Room;
    EFI_STATUS Status = E.MessageProtocol()->SendAndReceive(0, Buffer.data(), static_cast<uint32_t>(Request.size()),
                                                            &ReceiveLength, 0, ENGINE_CLIENT_ADDRESS);
    return {Status, Buffer, ReceiveLength};
  }
  // The reply takes 13 bytes: a header word, the setting number, a size byte and the 4-byte value,
  // which therefore starts at the unaligned offset 9.
  Exchange GetSetting(uint32_t Id) {
    Bytes Request;
    Put32(Request, 0, KERNEL_GET_ENGINE_SETTING);
    Put32(Request, 4, Id);
    return Kernel(Request, 13);
  }
  uint32_t SettingRead(uint32_t Id) { return Get32(GetSetting(Id).Buffer, 9); }
  // Checks only the transport status. A refusal in the Result byte passes unnoticed here, which
  // the override test relies on.
  void WriteSetting(uint32_t Id, uint32_t Value) {
    Bytes Request(13);
    Put32(Request, 0, KERNEL_SET_ENGINE_SETTING);
    Put32(Request, 4, Id);
    // The size byte in front of the value: four bytes follow.
    Request[8] = 4;
    Put32(Request, 9, Value);
    ASSERT_EQ(Kernel(Request, 8).Status, EFI_SUCCESS);
  }

  // A management command through ManagementClientProtocol, framed as the driver frames it.
  Exchange Command(uint32_t Code, Bytes Payload, uint32_t ReceiveLength) {
    Bytes Buffer(12);
    Put32(Buffer, 0, MANAGEMENT_COMMAND_VERSION);
    Put32(Buffer, 4, Code);
    Put32(Buffer, 8, static_cast<uint32_t>(Payload.size()));
    Buffer.insert(Buffer.end(), Payload.begin(), Payload.end());
    // Must be taken before the resize below, or the padding for the reply would count as part of
    // the request.
    uint32_t SendLength = static_cast<uint32_t>(Buffer.size());
    Buffer.resize(std::max<size_t>(Buffer.size(), ReceiveLength), 0xEE);
    uint32_t Room = ReceiveLength;
    EFI_GUID Client = gManagementClientGuid;
    EFI_STATUS Status = E.ClientProtocol()->SendReceive(0, Buffer.data(), SendLength, &Room, &Client);
    return {Status, Buffer, Room};
  }
  Bytes Word(uint32_t V) {
    Bytes B;
    Put32(B, 0, V);
    return B;
  }
  // Each word is appended at the current end, because Put32 grows the buffer when the offset lies
  // behind it.
  Bytes Words(std::initializer_list<uint32_t> Vs) {
    Bytes B;
    for (uint32_t V : Vs) {
      Put32(B, B.size(), V);
    }
    return B;
  }

  // The order of these three members matters: Timeline is built from Clock, and E from both, and
  // members are initialised in the order they are declared.
  sim::Clock Clock;
  sim::Timeline Timeline{Clock};
  sim::Engine E{Clock, Timeline};
};

TEST_F(EngineModel, KernelRepliesInTheWireLayoutAndRefusesMalformedRequests) {
  E.SetSetting(0x00030005, 0x2);
  Exchange Get = GetSetting(0x00030005);
  ASSERT_EQ(Get.Status, EFI_SUCCESS);
  EXPECT_EQ(Get.ReceiveLength, 13u);
  // Read in little-endian order: header 0x00008203 with Result 0 in its top byte, setting
  // 0x00030005, size 4, value 2.
  EXPECT_THAT(Bytes(Get.Buffer.begin(), Get.Buffer.begin() + 13),
              ElementsAre(0x03, 0x82, 0x00, 0x00, 0x05, 0x00, 0x03, 0x00, 0x04, 0x02, 0x00, 0x00, 0x00));

  // The unconfiguration state travels in the Result byte.
  E.SetUnconfigurationStates({0x80});
  Exchange State = Kernel(Word(KERNEL_GET_UNCONFIGURATION_STATE), 4);
  EXPECT_EQ(Get32(State.Buffer, 0), 0x80008EFFu);

  // A request one byte long, or a reply that does not fit, is not answered as a good one.
  Bytes Long = Word(KERNEL_GET_HOST_REQUESTS);
  Long.push_back(0);
  // The top byte, 0xFF, is the Result; the rest is the normal reply header.
  EXPECT_EQ(Get32(Kernel(Long, 8).Buffer, 0), 0xFF008D00u);
  EXPECT_EQ(E.State().Malformed, 1u);
  Exchange Small = Kernel(Word(KERNEL_GET_CONFIRMATION_REQUEST), 69);
  EXPECT_EQ(Small.Status, EFI_BUFFER_TOO_SMALL);
  // Byte 4 is the first one behind the 4-byte request. It still holds the fill, so nothing was
  // written when the room was too small.
  EXPECT_EQ(Small.Buffer[4], 0xEE);
}

TEST_F(EngineModel, CredentialIsComparedByLengthAndBytesAndNeverShownInClear) {
  E.SetCredential("Secret-1");
  // The length goes in byte 11 and the text from byte 12; the answer is a word at offset 8 of the
  // reply, 0 for a match and 1 otherwise.
  auto Verify = [&](const std::string &Text) {
    Bytes Request(44);
    Put32(Request, 0, KERNEL_VERIFY_CREDENTIAL);
    Request[11] = static_cast<uint8_t>(Text.size());
    std::copy(Text.begin(), Text.end(), Request.begin() + 12);
    return Get32(Kernel(Request, 12).Buffer, 8);
  };
  EXPECT_EQ(Verify("Secret-1"), 0u);
  // A correct beginning that is one byte short must fail on the length; the next case has the
  // right length and one wrong byte.
  EXPECT_EQ(Verify("Secret-"), 1u);
  EXPECT_EQ(Verify("Secret-2"), 1u);

  // Two length-prefixed fields: the current string has its length at 10 and its text from 11, the
  // new one its length at 43 and its text from 44. Each text has room for 32 bytes.
  Bytes Change(76);
  Put32(Change, 0, KERNEL_CHANGE_CREDENTIAL);
  Change[10] = 8;
  std::string Current = "Secret-1", New = "Better-Secret";
  std::copy(Current.begin(), Current.end(), Change.begin() + 11);
  Change[43] = static_cast<uint8_t>(New.size());
  std::copy(New.begin(), New.end(), Change.begin() + 44);
  EXPECT_EQ(Kernel(Change, 8).Buffer[3], 0);
  EXPECT_EQ(E.Credential(), "Better-Secret");
  // The identical request is sent again. It now fails because the first one already replaced the
  // string it names as current.
  EXPECT_EQ(Kernel(Change, 8).Buffer[3], 1) << "the current string no longer matches";

  EXPECT_EQ(E.Requests()[0].Call(), "VerifyCredential(Credential=<8 bytes>)");
  // Index 3 is the first change, after the three verify requests. The log gives lengths only.
  EXPECT_EQ(E.Requests()[3].Call(), "ChangeCredential(Current=<8 bytes> New=<13 bytes>)");
  // Every string used in this test contains "Secret", so one search finds a leak of any of them in
  // the recorded arguments or details.
  for (const sim::Event &Event : Timeline.Events()) {
    EXPECT_EQ(Event.Args.find("Secret"), std::string::npos) << Event.Call();
    EXPECT_EQ(Event.Detail.find("Secret"), std::string::npos) << Event.Call();
  }
}

TEST_F(EngineModel, ManagementRepliesInTheWireLayout) {
  E.SetServerName("ps.example.net");
  // Asks for one status read that still reports connecting, with no waiting time.
  E.SetConnecting(1, 0, 2);
  E.SetOpenStatuses({0});
  // The open has to be accepted first, since the connecting phase starts from it.
  ASSERT_EQ(Command(CMD_OPEN_REMOTE_CONNECTION, {}, 16).Status, EFI_SUCCESS);
  Exchange Status = Command(CMD_GET_REMOTE_CONNECTION_STATUS, {}, 286);
  ASSERT_EQ(Status.Status, EFI_SUCCESS);
  EXPECT_EQ(Status.ReceiveLength, 286u);
  EXPECT_EQ(Get32(Status.Buffer, 0), 0x101u);
  EXPECT_EQ(Get32(Status.Buffer, 4), CMD_GET_REMOTE_CONNECTION_STATUS | 0x00800000u);
  // 286 bytes in all minus the 12-byte header: the status word and 270 bytes of payload.
  EXPECT_EQ(Get32(Status.Buffer, 8), 274u) << "reply payload bytes + 4";
  EXPECT_EQ(Get32(Status.Buffer, 12), 0u);
  EXPECT_EQ(Get32(Status.Buffer, 16), 2u);  // RemoteAccessState
  EXPECT_EQ(Get32(Status.Buffer, 20), 1u);  // connecting for the first read
  EXPECT_EQ(Get16(Status.Buffer, 28), 14u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&Status.Buffer[30])), "ps.example.net");

  // A refusal carries only EngineStatus.
  E.SetIpv4(1, false);
  Exchange Absent = Command(CMD_GET_IPV4_INTERFACE_SETTINGS, Word(1), 36);
  EXPECT_EQ(Get32(Absent.Buffer, 8), 4u);
  EXPECT_EQ(Get32(Absent.Buffer, 12), 2501u);
  // The room offered was 36, but the reported length shrinks to the header and the status word.
  EXPECT_EQ(Absent.ReceiveLength, 16u);

  // Wrong send length: refused and counted; too little room: nothing written.
  EXPECT_EQ(Get32(Command(CMD_CONTROL_HOST_CONFIGURATION, {}, 16).Buffer, 12), ENGINE_CORE_STATUS_REFUSED);
  EXPECT_EQ(E.State().Malformed, 1u);
  EXPECT_EQ(Command(CMD_GET_FQDN_SETTINGS, {}, 293).Status, EFI_BUFFER_TOO_SMALL);
}

TEST_F(EngineModel, HostConfigurationAndHashTableKeepState) {
  EXPECT_EQ(Get32(Command(CMD_CONTROL_HOST_CONFIGURATION, Word(0), 16).Buffer, 12), 0u);
  // A second begin while the first is still open is refused with 51; the end that follows clears
  // the state again.
  EXPECT_EQ(Get32(Command(CMD_CONTROL_HOST_CONFIGURATION, Word(0), 16).Buffer, 12), 51u);
  EXPECT_EQ(Get32(Command(CMD_CONTROL_HOST_CONFIGURATION, Word(1), 16).Buffer, 12), 0u);
  EXPECT_FALSE(E.State().HostConfiguration.Begun);
  // Refused calls are recorded as well, so all three appear; the refusal itself shows only in the
  // event's detail.
  EXPECT_EQ(Timeline.Calls(sim::EventKind::Management),
            (std::vector<std::string>{"ControlHostConfiguration(Action=0)", "ControlHostConfiguration(Action=0)",
                                      "ControlHostConfiguration(Action=1)"}));
  EXPECT_EQ(Timeline.Of(sim::EventKind::Management)[1]->Detail, "EngineStatus=51");

  uint32_t Added = E.AddHash(false, 2, "Added-1");
  Exchange List = Command(CMD_ENUMERATE_HASH_ENTRIES, {}, 152);
  // Two built-in entries plus the one just added. The handles start at offset 20, so the third is
  // at 20 + 2 * 4 = 28.
  EXPECT_EQ(Get32(List.Buffer, 16), 3u);
  EXPECT_EQ(Get32(List.Buffer, 28), Added);
  Exchange Entry = Command(CMD_GET_HASH_ENTRY, Word(Added), 124);
  EXPECT_EQ(Get32(Entry.Buffer, 16), 0u);  // Default: added
  // The entry begins at 16, behind the header and the status. Within it the algorithm is byte 72
  // and the 16-bit name length follows directly at 73.
  EXPECT_EQ(Entry.Buffer[16 + 72], 2);
  EXPECT_EQ(Get16(Entry.Buffer, 16 + 73), 7u);
  EXPECT_EQ(Get32(Command(CMD_DELETE_HASH_ENTRY, Word(1), 16).Buffer, 12), ENGINE_CORE_STATUS_REFUSED)
      << "built-in entries cannot be deleted";
  EXPECT_EQ(Get32(Command(CMD_DELETE_HASH_ENTRY, Word(Added), 16).Buffer, 12), 0u);
  // Counts added entries only, so it is 0 although the built-in ones remain.
  EXPECT_EQ(E.AddedHashCount(), 0u);
}

TEST_F(EngineModel, OverridesReplaceTheAnswerWithoutTouchingState) {
  // A transport failure writes nothing and the engine does not see the request.
  E.OverrideNext(CMD_CONTROL_HOST_CONFIGURATION, {.TransportStatus = EFI_DEVICE_ERROR});
  Exchange Failed = Command(CMD_CONTROL_HOST_CONFIGURATION, Word(0), 16);
  EXPECT_EQ(Failed.Status, EFI_DEVICE_ERROR);
  EXPECT_EQ(Get32(Failed.Buffer, 12), 0u) << "the request's own payload word stays";
  // The request did carry a begin, so a count of 0 shows that it did not reach the engine's state.
  EXPECT_EQ(E.State().HostConfiguration.Begins, 0u);

  // A forced refusal, skipping one call, for two calls.
  E.OverrideNext(CMD_CONTROL_HOST_CONFIGURATION, {.EngineStatus = 51}, 2, 1);
  std::vector<uint32_t> Statuses;
  for (int I = 0; I < 4; ++I) {
    Statuses.push_back(Get32(Command(CMD_CONTROL_HOST_CONFIGURATION, Word(1), 16).Buffer, 12));
  }
  // The first call is skipped by the override, the next two are forced to 51, and the fourth gets
  // the engine's own answer again.
  EXPECT_THAT(Statuses, ElementsAre(0, 51, 51, 0));
  // Only the first and last of the four calls were carried out; a forced refusal does not change
  // state.
  EXPECT_EQ(E.State().HostConfiguration.Ends, 2u);

  // A kernel Result keeps the payload the engine would have sent, state untouched.
  E.SetSetting(0x20, 0x4);
  E.OverrideAlways(KERNEL_SET_ENGINE_SETTING, {.Result = 1});
  // Succeeds at transport level but carries Result 1, so the setting keeps its 0x4.
  WriteSetting(0x20, 0);
  EXPECT_EQ(E.Setting(0x20), 0x4u);
  E.OverrideNext(KERNEL_GET_ENGINE_SETTING, {.Header = 0x01008203});
  Exchange Refused = GetSetting(0x20);
  EXPECT_EQ(Get32(Refused.Buffer, 0), 0x01008203u);
  // Header 0x01008203 is the usual 0x8203 with Result 1 in the top byte. The value is still
  // delivered, so code that ignores the Result would see plausible data.
  EXPECT_EQ(Get32(Refused.Buffer, 9), 0x4u);
  EXPECT_EQ(E.Requests().back().Detail, "Result=1 Value=0x4");

  // Raw mutation and a header Length one past the room.
  E.OverrideNext(CMD_GET_FLAG_BITS, {.Length = 9, .Mutate = [](Bytes &Reply) { Reply.at(16) = 0x3; }});
  Exchange Flags = Command(CMD_GET_FLAG_BITS, {}, 20);
  // A room of 20 leaves 8 bytes behind the header, so 9 claims one too many. The model passes the
  // false length on as it is.
  EXPECT_EQ(Get32(Flags.Buffer, 8), 9u);
  EXPECT_EQ(Get32(Flags.Buffer, 16), 0x3u);
  // OverrideAlways has no end of its own, so the list is emptied before the last read, which must
  // show the real state.
  E.ClearOverrides();
  EXPECT_EQ(SettingRead(0x20), 0x4u);
}

TEST_F(EngineModel, SwitchOnSetsTheStateAtOnceAndReadinessLater) {
  E.SetManageability(false);
  // Readiness needs both conditions: two reads of the setting and 1000000 microseconds.
  E.SetSwitchOnDelay(2, 1000000);
  // Reads first and adds bit 0x4, so other bits of the setting are kept.
  WriteSetting(0x21, SettingRead(0x21) | 0x4);
  // Setting 0x20 shows the switched-on state straight away, while the same bit in 0x27 comes later
  // and stands for readiness.
  EXPECT_EQ(SettingRead(0x20) & 0x4, 0x4u);
  EXPECT_EQ(SettingRead(0x27) & 0x4, 0u);
  EXPECT_EQ(SettingRead(0x27) & 0x4, 0u);
  EXPECT_EQ(SettingRead(0x27) & 0x4, 0u) << "two reads done, but the second has not passed";
  Clock.Advance(1000000);
  // The reads were used up before, so moving the clock is all that was missing.
  EXPECT_EQ(SettingRead(0x27) & 0x4, 0x4u);

  E.SetManageability(false);
  E.SetSwitchOnNeverReady();
  WriteSetting(0x21, 0x4);
  Clock.Advance(60000000);
  for (int I = 0; I < 100; ++I) {
    // ASSERT stops at the first wrong read instead of reporting up to a hundred.
    ASSERT_EQ(SettingRead(0x27) & 0x4, 0u);
  }
  // Request 0 is the read nested in the first write, so the write itself is request 1.
  EXPECT_EQ(E.Requests()[1].Call(), "SetEngineSetting(Id=0x21 Value=0x4)");
}

TEST_F(EngineModel, RemoteConnectionFollowsVirtualTime) {
  // One status per open, in this order; once the list runs out its last entry is repeated.
  E.SetOpenStatuses({2, 2, 0});
  E.SetConnecting(0, 3000000, 0);
  // The name changes after one status read, so First and Second below differ in their name.
  E.ChangeServerName("second.example.net", 1);
  auto Open = [&] { return Get32(Command(CMD_OPEN_REMOTE_CONNECTION, {}, 16).Buffer, 12); };
  auto Status = [&] { return Command(CMD_GET_REMOTE_CONNECTION_STATUS, {}, 286).Buffer; };
  EXPECT_EQ(Open(), 2u);
  EXPECT_EQ(Open(), 2u);
  // Five seconds pass between refused opens and the accepted one. They must not count towards the
  // 3 s of connecting, which start at the accepted open.
  Clock.Advance(5000000);
  EXPECT_EQ(Open(), 0u);
  Bytes First = Status();
  EXPECT_EQ(Get32(First, 20), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&First[30])), "presence.example.com");
  // One microsecond short of the 3 s, so the state must not have changed yet; the single step
  // further down crosses the limit.
  Clock.Advance(2999999);
  Bytes Second = Status();
  EXPECT_EQ(Get32(Second, 20), 1u) << "connecting until 3 s after the accepted open";
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&Second[30])), "second.example.net");
  Clock.Advance(1);
  EXPECT_EQ(Get32(Status(), 20), 0u) << "then failed";
  EXPECT_EQ(Open(), 0u) << "the last scripted status repeats";

  // Open answers 2 until its busy time has passed since the first open.
  E.Reset();
  E.SetOpenBusyFor(2000000);
  EXPECT_EQ(Open(), 2u);
  // The busy time runs from the first open, refused as it was, so 1999999 is still too early and
  // one microsecond more is enough.
  Clock.Advance(1999999);
  EXPECT_EQ(Open(), 2u);
  Clock.Advance(1);
  EXPECT_EQ(Open(), 0u);
  EXPECT_EQ(Get32(Status(), 20), 2u);
  Command(CMD_CLOSE_REMOTE_CONNECTION, {}, 16);
  EXPECT_EQ(E.State().Remote.Closes, 1u);
  // Closing takes the connection from state 2 back to 0 on the next status read.
  EXPECT_EQ(Get32(Status(), 20), 0u);
}

TEST_F(EngineModel, ConsentStepsWaitForTheirKeyAndChunksCanLie) {
  // A step with a key is reached only when that key is sent; the others follow by themselves.
  // Screen 5 comes first, 6 waits for Escape, and 1 follows 6 with no key.
  E.SetConsentSteps({{5}, {6, KEY_ESCAPE}, {1}});
  auto Poll = [&](uint32_t Last, uint32_t Key) {
    return Get32(Command(CMD_POLL_CONSENT_SCREEN, Words({Last, Key}), 20).Buffer, 16);
  };
  EXPECT_EQ(Poll(0, 0), 5u);
  EXPECT_EQ(Poll(5, 0), 5u);
  // Enter is not the key the next step waits for, so the screen stays at 5.
  EXPECT_EQ(Poll(5, KEY_ENTER), 5u);
  EXPECT_EQ(Poll(5, KEY_ESCAPE), 6u);
  EXPECT_EQ(Poll(6, 0), 1u);

  Bytes Image(2500);
  for (size_t I = 0; I < Image.size(); ++I) {
    // Each byte is its position modulo 256, so any part of the image can be checked from its
    // offset.
    Image[I] = static_cast<uint8_t>(I);
  }
  E.SetImage(5, Image);
  // The first word packs the screen size: 1024 in the low 16 bits, 768 in the high 16 bits.
  Exchange Info = Command(CMD_GET_CONSENT_IMAGE_INFO, Words({1024 | (768u << 16), 5}), 24);
  EXPECT_EQ(Get32(Info.Buffer, 16), 2500u);
  // 1024 bytes are asked for at offset 2048, but only 2500 - 2048 = 452 are left, and the reply
  // must say so.
  Exchange Last = Command(CMD_GET_CONSENT_IMAGE_CHUNK, Words({5, 2048, 1024}), 1044);
  EXPECT_EQ(Get32(Last.Buffer, 8), 4u + 4u + 452u);
  EXPECT_EQ(Get32(Last.Buffer, 16), 452u);
  EXPECT_EQ(Last.Buffer[20], static_cast<uint8_t>(2048));
  // Image data starts at byte 20 of the reply, so index 451 is the last image byte, position 2499,
  // with the value 195.
  EXPECT_EQ(Last.Buffer[20 + 451], static_cast<uint8_t>(2499));

  // Forces the reported chunk length to 1024 whatever is asked for; the request below wants 452.
  E.SetImageChunkLength(5, 1024);
  EXPECT_EQ(Get32(Command(CMD_GET_CONSENT_IMAGE_CHUNK, Words({5, 2048, 452}), 1044).Buffer, 16), 1024u)
      << "more than asked, for hostile tests";
  EXPECT_EQ(E.Requests().back().Call(), "GetConsentImageChunk(Id=5 Offset=2048 Count=452)");

  Bytes Bmp = sim::Engine::LoadBmp(MB_SHARED_DATA_DIR "/consent_1024x768_rle4.bmp");
  // A bitmap file begins with the letters BM, so this shows that the shared test image was found
  // and read.
  EXPECT_EQ(Bmp[0], 'B');
}

}  // namespace
