// SPDX-License-Identifier: BSD-2-Clause-Patent
// The in-place senders through the engine model: the request they frame, the reply room they
// offer, what EngineStatus and the reply word hold after each outcome, and the requests they
// refuse before sending.
#include <algorithm>

#include "EngineFixture.h"

using ::testing::IsEmpty;

class InPlaceCommands : public EngineFixture {};

TEST_F(InPlaceCommands, WordsAreSentLittleEndianBehindTheHeader) {
  const UINT32 Words[2] = {0x11223344, 7};
  // Starts at a value other than 0, so that the 0 expected below shows that the sender wrote it.
  UINT32 EngineStatus = 0xFFFFFFFF;
  ASSERT_EQ(SendManagementWords(CMD_SET_TRI_STATE_PAIR, Words, 2, &EngineStatus), EFI_SUCCESS);
  EXPECT_EQ(EngineStatus, 0u);
  const std::vector<uint8_t> Sent = OnlyRequest("SetTriStatePair");
  // 12 header bytes and two words of 4 bytes make 20. The header's word at offset 8 holds the
  // payload length alone, here 8.
  ASSERT_EQ(Sent.size(), 20u);
  EXPECT_EQ(U32(Sent, 8), 8u);
  // U32 copies bytes in the host's order, so this single byte is what pins the order on the wire:
  // the lowest byte of 0x11223344 comes first.
  EXPECT_EQ(Sent[12], 0x44);
  EXPECT_EQ(U32(Sent, 12), 0x11223344u);
  EXPECT_EQ(U32(Sent, 16), 7u);
}

// EngineStatus is the engine's refusal, and 0 for every exchange that holds none: success, no
// reply at all, or a reply that failed its header check (whatever its status word says).
struct RefusalCase {
  const char *Name;
  sim::EngineOverride Override;
  // When set, the protocol lookup fails and Override is not used, as there is no exchange to apply
  // it to.
  bool LookupFails;
  EFI_STATUS Status;
  UINT32 EngineStatus;
};

class InPlaceRefusals : public EngineFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(InPlaceRefusals, EngineStatusIsOnlyARefusalWhoseHeaderChecksOut) {
  const RefusalCase &Case = GetParam();
  if (Case.LookupFails)
    P.FailLocate(gManagementClientProtocolGuid, EFI_NOT_FOUND);
  else
    E.OverrideNext(CMD_CONTROL_HOST_CONFIGURATION, Case.Override);
  const UINT32 Action = 1;
  // The filler shows that EngineStatus is written even when nothing is sent: the LookupFails row
  // expects 0 here, not 0xCCCCCCCC.
  UINT32 EngineStatus = 0xCCCCCCCC;
  EXPECT_EQ(SendManagementWords(CMD_CONTROL_HOST_CONFIGURATION, &Action, 1, &EngineStatus), Case.Status);
  EXPECT_EQ(EngineStatus, Case.EngineStatus);
}

// Several rows carry status 51 but only Refused may report it; the damaged ones must give 0. A
// plain send has reply room for the 4 bytes of EngineStatus, so a Length of 5 is one too many.
INSTANTIATE_TEST_SUITE_P(
    Replies, InPlaceRefusals,
    ::testing::Values(
        RefusalCase{"Refused", {.EngineStatus = 51}, false, EFI_ABORTED, 51},
        RefusalCase{"Accepted", {}, false, EFI_SUCCESS, 0},
        RefusalCase{"TransportFails", {.TransportStatus = EFI_DEVICE_ERROR}, false, EFI_DEVICE_ERROR, 0},
        RefusalCase{"LookupFails", {}, true, EFI_NOT_FOUND, 0},
        RefusalCase{"CommandWithoutReplyBit",
                    {.EngineStatus = 51, .Header = CMD_CONTROL_HOST_CONFIGURATION},
                    false,
                    EFI_ABORTED,
                    0},
        RefusalCase{
            "OtherCommand", {.Header = CMD_OPEN_REMOTE_CONNECTION | MANAGEMENT_REPLY_BIT}, false, EFI_ABORTED, 0},
        RefusalCase{"LengthPastTheRoom", {.EngineStatus = 51, .Length = 5}, false, EFI_ABORTED, 0}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// The upper bound of the payload: 4 bytes and a whole Ipv6Settings. One byte more is refused in
// RequestsThatCannotBeBuiltAreRefusedBeforeSending, so the two tests fix the limit from both
// sides.
TEST_F(InPlaceCommands, TheLargestPayloadIsSentWhole) {
  std::vector<UINT8> Payload(4 + sizeof(Ipv6Settings), 0x5A);
  EXPECT_EQ(SendManagementBytes(CMD_SET_IPV6_SETTINGS, Payload.data(), static_cast<UINT32>(Payload.size()), nullptr),
            EFI_SUCCESS);
  const std::vector<uint8_t> Sent = OnlyRequest("SetIpv6Settings");
  ASSERT_EQ(Sent.size(), 12 + Payload.size());
  EXPECT_TRUE(AllBytes(Sent.data() + 12, Payload.size(), 0x5A));
}

TEST_F(InPlaceCommands, QueryOffersItsReplyRoomAndWritesTheWordOnlyOnSuccess) {
  const UINT32 Words[2] = {0x00020001, 9};
  UINT32 Size = 0xCCCCCCCC;
  // ReplyBytes 8: ReceiveLength 24, so a reply Length of 12 fits and 13 does not.
  E.OverrideNext(CMD_GET_CONSENT_IMAGE_INFO, {.Length = 13});
  // The claimed 13 bytes and the 12 header bytes make 25, one more than the 24 on offer. Size has
  // to keep its filler then.
  EXPECT_EQ(QueryManagementWord(CMD_GET_CONSENT_IMAGE_INFO, Words, 2, 8, &Size), EFI_ABORTED);
  EXPECT_EQ(Size, 0xCCCCCCCCu);
  // A reply as long as the room allows: Length 12, EngineStatus 0, the size 0x77.
  E.OverrideNext(CMD_GET_CONSENT_IMAGE_INFO, {.Mutate = [](std::vector<uint8_t> &Reply) {
                   // The resize makes the reply longer than the room. Bytes 0 to 7 keep the
                   // model's header; Length goes to offset 8, EngineStatus is the zeroed word at
                   // 12, and the returned word starts at 16.
                   Reply.resize(100);
                   std::fill(Reply.begin() + 8, Reply.end(), 0);
                   Reply[8] = 12;
                   Reply[16] = 0x77;
                 }});
  EXPECT_EQ(QueryManagementWord(CMD_GET_CONSENT_IMAGE_INFO, Words, 2, 8, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 0x77u);
  // The recorded reply is cut from 100 bytes to the room that the caller offered: 12 for the
  // header, 4 for EngineStatus and 8 for ReplyBytes. OnlyRequest would fail here because the
  // command was sent twice.
  EXPECT_EQ(E.RequestsNamed("GetConsentImageInfo").back()->Reply.size(), 24u);
  EXPECT_EQ(U32(E.RequestsNamed("GetConsentImageInfo").back()->Request, 12), 0x00020001u);
}

TEST_F(InPlaceCommands, RequestsThatCannotBeBuiltAreRefusedBeforeSending) {
  // One byte more than the largest payload that is accepted.
  std::vector<UINT8> Payload(4 + sizeof(Ipv6Settings) + 1);
  const UINT32 Word = 0;
  UINT32 Value = 0;
  EXPECT_EQ(SendManagementBytes(CMD_SET_IPV6_SETTINGS, Payload.data(), static_cast<UINT32>(Payload.size()), nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(SendManagementBytes(CMD_SET_BINARY_SETTING, nullptr, 4, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SendManagementWords(CMD_SET_WORD_SETTING, nullptr, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SendManagementWords(CMD_SET_WORD_SETTING, &Word, 54, nullptr), EFI_INVALID_PARAMETER);
  // Times 4, this count wraps to 4 in 32 bits, so a limit applied only to the 32-bit byte count
  // would let it through. The count itself has to be bounded.
  EXPECT_EQ(SendManagementWords(CMD_SET_WORD_SETTING, &Word, 0x40000001, nullptr), EFI_INVALID_PARAMETER);
  // A reply room of 3 bytes cannot hold the 4-byte word that the query returns; the 213 below is
  // refused for being too large.
  EXPECT_EQ(QueryManagementWord(CMD_POLL_CONSENT_SCREEN, &Word, 1, 3, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(QueryManagementWord(CMD_POLL_CONSENT_SCREEN, &Word, 1, 213, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadManagementWord(CMD_GET_FLAG_BITS, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_THAT(E.Requests(), IsEmpty());
}
