// SPDX-License-Identifier: BSD-2-Clause-Patent
// SendManagementCommand through the engine model: the header it writes, the three reply checks
// in their order, statuses passed through, and the requests refused before anything is sent.
#include <array>

#include "EngineFixture.h"

using ::testing::IsEmpty;

namespace {

// GetProvisioningState: no request payload, one reply word (SendLength 12, ReceiveLength 20).
constexpr UINT32 SEND_LENGTH = 12;
// The 12-byte header, the engine status word at offset 12 and the state word at offset 16.
constexpr UINT32 RECEIVE_LENGTH = 20;

}  // namespace

// Request and reply share one buffer, as they do for SendManagementCommand's callers. A test fills
// the buffer, calls Send and then reads what is left in it with Word.
class ManagementTransport : public EngineFixture {
 protected:
  EFI_STATUS Send() {
    return SendManagementCommand(Buffer.data(), CMD_GET_PROVISIONING_STATE, SEND_LENGTH, RECEIVE_LENGTH);
  }
  uint32_t Word(size_t Offset) const { return U32({Buffer.begin(), Buffer.end()}, Offset); }

  // Larger than the 20 bytes offered for the reply, so the last 12 bytes lie outside the room
  // passed by Send.
  alignas(4) std::array<UINT8, 32> Buffer{};
};

TEST_F(ManagementTransport, WritesTheHeaderAndReturnsTheReplyInPlace) {
  Buffer.fill(0xCC);  // the caller may leave the header uninitialised
  E.State().Provisioning.State = 2;
  ASSERT_EQ(Send(), EFI_SUCCESS);
  const std::vector<uint8_t> Sent = OnlyRequest("GetProvisioningState");
  ASSERT_EQ(Sent.size(), SEND_LENGTH);
  // The version word. The command follows at 4 and the payload length at 8, which is 0 here
  // because the request is nothing but its 12-byte header.
  EXPECT_EQ(U32(Sent, 0), 0x00000101u);
  EXPECT_EQ(U32(Sent, 4), CMD_GET_PROVISIONING_STATE);
  EXPECT_EQ(U32(Sent, 8), 0u);
  // A valid reply repeats the command with bit 0x00800000 set; the cases further down break each
  // half of this rule.
  EXPECT_EQ(Word(4), CMD_GET_PROVISIONING_STATE | 0x00800000);
  EXPECT_EQ(Word(12), 0u);
  EXPECT_EQ(Word(16), 2u);
  EXPECT_EQ(E.State().Malformed, 0u);
}

struct ReplyCase {
  const char *Name;
  // Replaces only the parts of the reply it names; the model supplies the rest as usual.
  sim::EngineOverride Override;
  EFI_STATUS Expected;
};

class ManagementReplies : public ManagementTransport, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ManagementReplies, AreJudgedInOrder) {
  E.OverrideNext(CMD_GET_PROVISIONING_STATE, GetParam().Override);
  EXPECT_EQ(Send(), GetParam().Expected);
}

// The header length counts the bytes behind the 12-byte header, so a room of 20 allows 8 and
// refuses 9. For 0xFFFFFFFF, adding 12 in 32 bits would wrap round to 11 and look small enough. A
// warning is returned only if the reply passes the checks: with engine status 7 the result is
// EFI_ABORTED. The names become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Checks, ManagementReplies,
    ::testing::Values(
        ReplyCase{"CommandLacksReplyBit", {.Header = CMD_GET_PROVISIONING_STATE}, EFI_ABORTED},
        ReplyCase{"OtherCommand", {.Header = CMD_GET_FLAG_BITS | 0x00800000}, EFI_ABORTED},
        ReplyCase{"EngineRefuses", {.EngineStatus = 7}, EFI_ABORTED},
        ReplyCase{"LengthAtTheLimit", {.Length = RECEIVE_LENGTH - 12}, EFI_SUCCESS},
        ReplyCase{"LengthOneOver", {.Length = RECEIVE_LENGTH - 11}, EFI_ABORTED},
        ReplyCase{"LengthHuge", {.Length = 0xFFFFFFFF}, EFI_ABORTED},
        ReplyCase{"WarningPassedThrough", {.ReturnStatus = EFI_WARN_BUFFER_TOO_SMALL}, EFI_WARN_BUFFER_TOO_SMALL},
        ReplyCase{"WarningWithRefusal", {.EngineStatus = 7, .ReturnStatus = EFI_WARN_BUFFER_TOO_SMALL}, EFI_ABORTED},
        ReplyCase{"TransportError", {.TransportStatus = EFI_TIMEOUT}, EFI_TIMEOUT},
        // The transport reports a 16-byte reply back; the check uses the caller's 20.
        ReplyCase{
            "ShortReportedReply", {.Mutate = [](std::vector<uint8_t> &Reply) { Reply.resize(16); }}, EFI_SUCCESS}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(ManagementTransport, ARefusalLeavesTheEngineStatusForTheCaller) {
  E.OverrideNext(CMD_GET_PROVISIONING_STATE, {.EngineStatus = 2501});
  EXPECT_EQ(Send(), EFI_ABORTED);
  // EFI_ABORTED alone does not tell why; a caller that needs the reason, such as 2501, reads it
  // from the buffer.
  EXPECT_EQ(Word(MANAGEMENT_ENGINE_STATUS_OFFSET), 2501u);
}

TEST_F(ManagementTransport, ATransportFailureLeavesTheCallersFirstPayloadWord) {
  Buffer.fill(0);
  Buffer[12] = 0x42;
  E.OverrideNext(CMD_GET_PROVISIONING_STATE, {.TransportStatus = EFI_DEVICE_ERROR});
  EXPECT_EQ(Send(), EFI_DEVICE_ERROR);
  // The same offset holds the request's first payload word until a reply overwrites it. Callers
  // must check the returned status before they take this word for an engine status.
  EXPECT_EQ(Word(MANAGEMENT_ENGINE_STATUS_OFFSET), 0x42u);
}

TEST_F(ManagementTransport, WithoutTheProtocolTheLookupErrorIsReturnedAndTheBufferUntouched) {
  P.FailLocate(gManagementClientProtocolGuid, EFI_NOT_FOUND);
  Buffer.fill(0xAA);
  EXPECT_EQ(Send(), EFI_NOT_FOUND);
  // The protocol is looked up before the header is written, so even the first 12 bytes keep the
  // fill.
  EXPECT_TRUE(AllBytes(Buffer.data(), Buffer.size(), 0xAA));
  EXPECT_THAT(E.Requests(), IsEmpty());
}

TEST_F(ManagementTransport, RefusesRequestsThatCannotBeFramedBeforeSending) {
  Buffer.fill(0xAA);
  // A reply needs at least 16 bytes, the header and the status word, so a room of 15 or 0 is
  // refused. So are a send length of 11, shorter than the header, and a null buffer.
  EXPECT_EQ(SendManagementCommand(Buffer.data(), CMD_CLOSE_REMOTE_CONNECTION, 12, 15), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SendManagementCommand(Buffer.data(), CMD_CLOSE_REMOTE_CONNECTION, 12, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SendManagementCommand(Buffer.data(), CMD_CLOSE_REMOTE_CONNECTION, 11, 16), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SendManagementCommand(nullptr, CMD_CLOSE_REMOTE_CONNECTION, 12, 16), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(AllBytes(Buffer.data(), Buffer.size(), 0xAA));
  EXPECT_THAT(E.Requests(), IsEmpty());

  // The smallest room that every caller offers is enough.
  EXPECT_EQ(SendManagementCommand(Buffer.data(), CMD_CLOSE_REMOTE_CONNECTION, 12, 16), EFI_SUCCESS);
  // The single close also shows that the four refused calls above did not reach the engine.
  EXPECT_EQ(E.State().Remote.Closes, 1u);
}
