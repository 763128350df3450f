// SPDX-License-Identifier: BSD-2-Clause-Patent
// Kernel messages through the engine model: what goes on the wire, which replies are taken,
// the mode check, the result rules of each operation and the wiping of the credential buffers.
#include <array>
#include <functional>
#include <string>

#include "EngineFixture.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const std::string kEngineCredential = "Engine-Admin1";  // the engine model's default

const UINT8 *Bytes(const std::string &Text) { return reinterpret_cast<const UINT8 *>(Text.data()); }
// The cast keeps only the low 8 bits, so texts have to stay below 256 bytes. The longest one
// passed here has 33.
UINT8 Length(const std::string &Text) { return static_cast<UINT8>(Text.size()); }

}  // namespace

class KernelMessages : public EngineFixture {};

// Every message once: its name, its request length and header, the engine's target address
// (the model counts a wrong device, address, length or header as malformed).
TEST_F(KernelMessages, EachMessageGoesOutWithItsHeaderAndLength) {
  UINT32 Word = 0, Value = 0;
  UINT8 State = 0;
  UINT8 Reply[CONFIRMATION_REQUEST_SIZE] = {};
  const std::string NewCredential = "Next-Secret";
  // The word travels through three steps: GetHostRequests reads it, ClearHostRequests sends it
  // back, and ClearedWord shows at the end that it arrived unchanged.
  E.State().HostRequestWord = 0x280;

  EXPECT_EQ(GetHostRequests(&Word), EFI_SUCCESS);
  EXPECT_EQ(ReportHostStatus(HOST_STATUS_ACKNOWLEDGE), EFI_SUCCESS);
  EXPECT_EQ(ClearHostRequests(Word), EFI_SUCCESS);
  // Verification has to come before the change, since the engine holds the new credential
  // afterwards. The order of all these calls also has to match Table, which is compared by index.
  EXPECT_EQ(VerifyCredential(Length(kEngineCredential), Bytes(kEngineCredential)), EFI_SUCCESS);
  EXPECT_EQ(ChangeCredential(Length(kEngineCredential), Bytes(kEngineCredential), Length(NewCredential),
                             Bytes(NewCredential)),
            0u);
  EXPECT_EQ(GetEngineSetting(SETTING_REMOTE_ASSISTANCE, &Value), EFI_SUCCESS);
  EXPECT_EQ(SetEngineSetting(SETTING_MANAGEABILITY_CONTROL, 0x4), EFI_SUCCESS);
  EXPECT_EQ(GetConfirmationRequest(Reply), EFI_SUCCESS);
  EXPECT_EQ(SendConfirmation(), EFI_SUCCESS);
  EXPECT_EQ(StartUnconfiguration(), EFI_SUCCESS);
  EXPECT_EQ(GetUnconfigurationState(&State), EFI_SUCCESS);

  struct Expected {
    const char *Name;
    size_t Bytes;
    uint32_t Header;
  };
  // A header holds the group in its low byte, the command in bits 8 to 14, the response bit in bit
  // 15 and the Result in its top byte. 0x00000203 is thus command 2 of group 3, and a request has
  // the upper two parts clear. The credential sizes follow from 32-byte text fields: 12 + 32 = 44,
  // and 44 + 32 = 76.
  const Expected Table[] = {
      {"GetHostRequests", 4, 0x00000D00},         {"ReportHostStatus", 8, 0x00000E00},
      {"ClearHostRequests", 8, 0x00000F00},       {"VerifyCredential", 44, 0x00000202},
      {"ChangeCredential", 76, 0x00000102},       {"GetEngineSetting", 8, 0x00000203},
      {"SetEngineSetting", 13, 0x00000303},       {"GetConfirmationRequest", 4, 0x000008FF},
      {"SendConfirmation", 5, 0x000009FF},        {"StartUnconfiguration", 4, 0x00000DFF},
      {"GetUnconfigurationState", 4, 0x00000EFF},
  };
  // An assertion that ends the test, because the loop below indexes the recorded requests by the
  // size of Table.
  ASSERT_EQ(E.Requests().size(), std::size(Table));
  for (size_t Index = 0; Index < std::size(Table); ++Index) {
    const sim::EngineRequest &Request = E.Requests()[Index];
    SCOPED_TRACE(Table[Index].Name);
    EXPECT_EQ(Request.Name, Table[Index].Name);
    EXPECT_EQ(Request.Request.size(), Table[Index].Bytes);
    EXPECT_EQ(U32(Request.Request, 0), Table[Index].Header);
  }
  EXPECT_EQ(E.State().Malformed, 0u);

  EXPECT_EQ(Word, 0x280u);
  EXPECT_EQ(E.State().HostStatus, HOST_STATUS_ACKNOWLEDGE);
  EXPECT_EQ(E.State().ClearedWord, 0x280u);
  // The test never sets this value: it is what the model holds for the setting from the start.
  EXPECT_EQ(Value, 0x2u);
  EXPECT_EQ(E.Credential(), NewCredential);
  EXPECT_EQ(E.Setting(SETTING_MANAGEABILITY_CONTROL), 0x4u);
  EXPECT_EQ(E.State().Confirmation.LastValue, 1);
  EXPECT_TRUE(E.State().Unconfiguration.Started);
  EXPECT_EQ(State, 2);

  const std::vector<uint8_t> Set = OnlyRequest("SetEngineSetting");
  // The 13 bytes are the header, the setting number at offset 4, one length byte at 8 and the
  // value at 9. The value is therefore unaligned, which U32 handles by copying bytes.
  EXPECT_EQ(U32(Set, 4), SETTING_MANAGEABILITY_CONTROL);
  EXPECT_EQ(Set[8], 4);
  EXPECT_EQ(U32(Set, 9), 0x4u);
}

// Which reply headers are taken: the command and the response bit must match, the group is
// never compared, and a Result other than 0 refuses the payload.
struct HeaderCase {
  const char *Name;
  // Lacks the command and group of the message; each test ORs in its own, so one list of rows
  // serves two messages.
  uint32_t Header;
  bool Taken;
};

class KernelReplyHeaders : public KernelMessages, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(KernelReplyHeaders, GetHostRequestsTakesTheWordOnlyFromAValidSuccessfulReply) {
  // Valid becomes 0x00008D00. OtherCommand becomes 0x0000CD00, where the extra bit 14 turns
  // command 0x0D into 0x4D.
  const uint32_t Header = GetParam().Header | 0x0D00;
  E.State().HostRequestWord = 0x102;
  E.OverrideNext(KERNEL_GET_HOST_REQUESTS, {.Header = Header});
  UINT32 Word = 0;
  // The status is success even for a refused reply, so a caller cannot tell "no requests" from
  // "reply not taken": both leave 0 in the word.
  EXPECT_EQ(GetHostRequests(&Word), EFI_SUCCESS);
  EXPECT_EQ(Word, GetParam().Taken ? 0x102u : 0u);
}

TEST_P(KernelReplyHeaders, GetEngineSettingSucceedsButKeepsTheValueOnARefusedReply) {
  // OtherGroup becomes 0x000082EF: the group changes from 3 to 0xEF while command and response bit
  // still match, so the value is taken.
  const uint32_t Header = GetParam().Header | 0x0203;
  E.SetSetting(SETTING_REMOTE_ASSISTANCE, 0x2);
  E.OverrideNext(KERNEL_GET_ENGINE_SETTING, {.Header = Header});
  // As the call reports success either way, only a value set beforehand reveals a refused reply. A
  // caller that needs a default has to store it before the call.
  UINT32 Value = 0xDEADBEEF;
  EXPECT_EQ(GetEngineSetting(SETTING_REMOTE_ASSISTANCE, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, GetParam().Taken ? 0x2u : 0xDEADBEEFu);
}

// The header's low command bits are added per message; here only Result, response bit, group
// and a wrong command are varied.
INSTANTIATE_TEST_SUITE_P(
    Headers, KernelReplyHeaders,
    ::testing::Values(HeaderCase{"Valid", 0x00008000, true}, HeaderCase{"ResultOne", 0x01008000, false},
                      HeaderCase{"ResultHigh", 0x80008000, false}, HeaderCase{"NoResponseBit", 0x00000000, false},
                      HeaderCase{"OtherGroup", 0x000080EC, true}, HeaderCase{"OtherCommand", 0x0000C000, false}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(KernelMessages, GetEngineSettingReadsTheValueAtOffsetNine) {
  // The literal reply of the engine: header 0x00008203, then the value 2 at offset 9.
  E.OverrideNext(KERNEL_GET_ENGINE_SETTING, {.Mutate = [](std::vector<uint8_t> &Reply) {
                   // With 0xEE in every other byte, reading the value from a neighbouring offset
                   // such as 8 gives something other than 2.
                   std::fill(Reply.begin(), Reply.end(), 0xEE);
                   const uint8_t Header[] = {0x03, 0x82, 0x00, 0x00};
                   std::copy(std::begin(Header), std::end(Header), Reply.begin());
                   const uint8_t Value[] = {0x02, 0x00, 0x00, 0x00};
                   std::copy(std::begin(Value), std::end(Value), Reply.begin() + 9);
                 }});
  UINT32 Value = 0;
  EXPECT_EQ(GetEngineSetting(SETTING_REMOTE_ASSISTANCE, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 2u);
}

// Only the setting messages and the unconfiguration-state query ask for the engine's mode.
struct ModeCase {
  // Has to equal the name under which the engine model records the request, because the tests
  // compare it with RequestNames. AMissingProtocolGivesTheLookupStatus also picks out
  // ChangeCredential by it.
  const char *Name;
  std::function<EFI_STATUS()> Call;
  bool ChecksMode;
};

const ModeCase MODE_CASES[] = {
    {"GetEngineSetting",
     [] {
       UINT32 V = 0;
       return GetEngineSetting(SETTING_CONSENT_IMAGE, &V);
     },
     true},
    {"SetEngineSetting", [] { return SetEngineSetting(SETTING_7, 1); }, true},
    {"GetUnconfigurationState",
     [] {
       UINT8 S = 0;
       return GetUnconfigurationState(&S);
     },
     true},
    {"GetHostRequests",
     [] {
       UINT32 W = 0;
       return GetHostRequests(&W);
     },
     false},
    {"ReportHostStatus", [] { return ReportHostStatus(HOST_STATUS_ACKNOWLEDGE); }, false},
    {"ClearHostRequests", [] { return ClearHostRequests(0); }, false},
    {"VerifyCredential", [] { return VerifyCredential(Length(kEngineCredential), Bytes(kEngineCredential)); }, false},
    {"ChangeCredential",
     [] {
       // ChangeCredential returns a result code of 32 bits rather than an EFI_STATUS; the cast
       // only lets it share the signature of the other rows.
       return static_cast<EFI_STATUS>(
           ChangeCredential(Length(kEngineCredential), Bytes(kEngineCredential), 3, Bytes("abc")));
     },
     false},
    {"GetConfirmationRequest",
     [] {
       UINT8 R[CONFIRMATION_REQUEST_SIZE];
       return GetConfirmationRequest(R);
     },
     false},
    {"SendConfirmation", [] { return SendConfirmation(); }, false},
    {"StartUnconfiguration", [] { return StartUnconfiguration(); }, false},
};

class KernelMode : public KernelMessages, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(KernelMode, ModeTwoSendsNothingWhereTheModeIsChecked) {
  E.SetMode(2);
  EFI_STATUS Status = GetParam().Call();
  if (GetParam().ChecksMode) {
    // The mode check has to come before the send: the empty request list shows that the message
    // was not sent and then ignored.
    EXPECT_EQ(Status, EFI_UNSUPPORTED);
    EXPECT_THAT(E.RequestNames(), IsEmpty());
  } else {
    EXPECT_FALSE(EFI_ERROR(Status));
    EXPECT_THAT(E.RequestNames(), ElementsAre(GetParam().Name));
  }
}

TEST_P(KernelMode, AFailedModeQueryCountsAsAnAbnormalMode) {
  // The query itself fails here. Its EFI_DEVICE_ERROR is not handed on: the checking operations
  // answer EFI_UNSUPPORTED, just as for mode 2.
  E.SetMode(0, EFI_DEVICE_ERROR);
  EFI_STATUS Status = GetParam().Call();
  if (GetParam().ChecksMode) {
    EXPECT_EQ(Status, EFI_UNSUPPORTED);
    EXPECT_THAT(E.RequestNames(), IsEmpty());
  } else {
    EXPECT_THAT(E.RequestNames(), ElementsAre(GetParam().Name));
  }
}

// Without the protocol each operation returns the lookup's status (ChangeCredential its low
// 32 bits) and sends nothing.
TEST_P(KernelMode, AMissingProtocolGivesTheLookupStatus) {
  P.FailLocate(gEngineMessageProtocolGuid, EFI_NOT_FOUND);
  EFI_STATUS Status = GetParam().Call();
  // On a 64-bit platform EFI_NOT_FOUND is 0x800000000000000E. Cut to 32 bits it becomes 0xE, which
  // has lost the error bit, so EFI_ERROR no longer recognises it.
  EXPECT_EQ(Status, std::string(GetParam().Name) == "ChangeCredential" ? (EFI_NOT_FOUND & 0xFFFFFFFF) : EFI_NOT_FOUND);
  EXPECT_THAT(E.Requests(), IsEmpty());
}

// Eleven messages run through three tests each: abnormal mode, failed mode query and missing
// protocol.
INSTANTIATE_TEST_SUITE_P(Messages, KernelMode, ::testing::ValuesIn(MODE_CASES),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(KernelMessages, NullOutputsAreRefusedBeforeSending) {
  EXPECT_EQ(GetHostRequests(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetEngineSetting(SETTING_CONSENT_IMAGE, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetConfirmationRequest(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetUnconfigurationState(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_THAT(E.Requests(), IsEmpty());
}

TEST_F(KernelMessages, UnconfigurationStateIsTheResultByteOfAValidReply) {
  UINT8 State = 0x55;
  // The top byte, 0x80, is the state itself. For this message a Result other than 0 is an answer
  // and not a failure, unlike for the setting and confirmation messages.
  E.OverrideNext(KERNEL_GET_UNCONFIGURATION_STATE, {.Header = 0x80008EFF});
  EXPECT_EQ(GetUnconfigurationState(&State), EFI_SUCCESS);
  EXPECT_EQ(State, 0x80);

  State = 0x55;
  // Without the response bit 0x8000 the reply is not valid. The call still succeeds, and only the
  // unchanged 0x55 shows that the Result byte 2 was not taken.
  E.OverrideNext(KERNEL_GET_UNCONFIGURATION_STATE, {.Header = 0x02000EFF});
  EXPECT_EQ(GetUnconfigurationState(&State), EFI_SUCCESS);
  EXPECT_EQ(State, 0x55);

  E.OverrideNext(KERNEL_GET_UNCONFIGURATION_STATE, {.TransportStatus = EFI_DEVICE_ERROR});
  EXPECT_EQ(GetUnconfigurationState(&State), EFI_DEVICE_ERROR);
  EXPECT_EQ(State, 0x55);
}

TEST_F(KernelMessages, ConfirmationRequestCopiesSixtySixBytesOnlyFromASuccessfulReply) {
  // The arguments fill the block in order: one byte, eight words of ListA from offset 1, eight
  // words of ListB from offset 33 and a last byte at 65, together 66 bytes.
  E.SetConfirmation(1, {1, 2, 3, 4, 5, 6, 7, 0x08070605}, {9, 10, 11, 12, 13, 14, 15, 16}, 1);
  // The four extra bytes are a guard: they must keep 0xA5, which shows that the copy ends at the
  // size of the block.
  std::array<UINT8, CONFIRMATION_REQUEST_SIZE + 4> Area;
  Area.fill(0xA5);
  ASSERT_EQ(GetConfirmationRequest(Area.data()), EFI_SUCCESS);
  EXPECT_EQ(Area[0], 1);
  EXPECT_EQ(Area[1], 1);                                        // ListA[0], low byte
  // ListA[7] lies at 1 + 7 * 4 = 29, and ListB[7] at 33 + 7 * 4 = 61.
  EXPECT_EQ(U32({Area.begin(), Area.end()}, 29), 0x08070605u);  // ListA[7]
  EXPECT_EQ(U32({Area.begin(), Area.end()}, 61), 16u);          // ListB[7]
  EXPECT_EQ(Area[65], 1);
  EXPECT_TRUE(AllBytes(Area.data() + CONFIRMATION_REQUEST_SIZE, 4, 0xA5));

  Area.fill(0xA5);
  E.OverrideNext(KERNEL_GET_CONFIRMATION_REQUEST, {.Result = 2});
  EXPECT_EQ(GetConfirmationRequest(Area.data()), EFI_DEVICE_ERROR);
  // The timeout is not passed on: a refusal by the engine and a failed transport both end as
  // EFI_DEVICE_ERROR and leave the caller's area alone.
  E.OverrideNext(KERNEL_GET_CONFIRMATION_REQUEST, {.TransportStatus = EFI_TIMEOUT});
  EXPECT_EQ(GetConfirmationRequest(Area.data()), EFI_DEVICE_ERROR);
  EXPECT_TRUE(AllBytes(Area.data(), Area.size(), 0xA5));
}

// SendConfirmation and StartUnconfiguration succeed only on a valid reply with Result 0.
TEST_F(KernelMessages, HeaderOnlyMessagesFailWithDeviceErrorOtherwise) {
  const std::pair<std::string, std::function<EFI_STATUS()>> Calls[] = {{"SendConfirmation", SendConfirmation},
                                                                       {"StartUnconfiguration", StartUnconfiguration}};
  // Runs parallel to Calls, index by index. The second value is the header of a good reply: the
  // request's header with 0x8000 added, so 0x09FF becomes 0x89FF.
  const std::pair<uint32_t, uint32_t> Codes[] = {{KERNEL_SEND_CONFIRMATION, 0x000089FF},
                                                 {KERNEL_START_UNCONFIGURATION, 0x00008DFF}};
  for (size_t Index = 0; Index < 2; ++Index) {
    SCOPED_TRACE(Calls[Index].first);
    const uint32_t Code = Codes[Index].first, Valid = Codes[Index].second;
    EXPECT_EQ(Calls[Index].second(), EFI_SUCCESS);
    // Puts 3 in the Result byte and keeps the rest valid. Each override serves one call, so every
    // call that is to fail needs a fresh one.
    E.OverrideNext(Code, {.Header = Valid | 0x03000000});
    EXPECT_EQ(Calls[Index].second(), EFI_DEVICE_ERROR);
    E.OverrideNext(Code, {.Header = Valid & ~KERNEL_HEADER_IS_RESPONSE});
    EXPECT_EQ(Calls[Index].second(), EFI_DEVICE_ERROR);
    E.OverrideNext(Code, {.TransportStatus = EFI_NOT_READY});
    EXPECT_EQ(Calls[Index].second(), EFI_DEVICE_ERROR);
    // Flips the whole group byte, so 0x89FF becomes 0x8900. The other fields stay valid and the
    // reply is accepted.
    E.OverrideNext(Code, {.Header = Valid ^ 0xFF});  // another group: accepted
    EXPECT_EQ(Calls[Index].second(), EFI_SUCCESS);
  }
}

TEST_F(KernelMessages, VerifyCredentialRules) {
  // The request: length at offset 11, the string from offset 12, the rest zero.
  EXPECT_EQ(VerifyCredential(Length(kEngineCredential), Bytes(kEngineCredential)), EFI_SUCCESS);
  const std::vector<uint8_t> Sent = OnlyRequest("VerifyCredential");
  // Seven zero bytes fill the gap between the 4-byte header and the length byte at offset 11.
  EXPECT_TRUE(AllBytes(Sent.data() + 4, 7, 0));
  EXPECT_EQ(Sent[11], kEngineCredential.size());
  EXPECT_EQ(std::string(Sent.begin() + 12, Sent.begin() + 12 + kEngineCredential.size()), kEngineCredential);
  // The text of 13 bytes ends at offset 25, and the remaining 19 bytes up to 44 have to be zero so
  // that nothing else from the buffer goes out.
  EXPECT_TRUE(AllBytes(Sent.data() + 12 + kEngineCredential.size(), 32 - kEngineCredential.size(), 0));

  // The engine refuses a wrong string with its refusal flag.
  EXPECT_EQ(VerifyCredential(5, Bytes("wrong")), EFI_DEVICE_ERROR);

  // A valid reply with refusal flag 1 and Result 0; flag 2 is not a refusal.
  auto Flag = [](uint32_t Value) {
    // Overwrites the 32-bit refusal flag at offset 8 of the model's reply and leaves its header
    // valid, so the flag alone decides the outcome.
    return [Value](std::vector<uint8_t> &Reply) { std::memcpy(Reply.data() + 8, &Value, 4); };
  };
  E.OverrideNext(KERNEL_VERIFY_CREDENTIAL, {.Mutate = Flag(1)});
  EXPECT_EQ(VerifyCredential(Length(kEngineCredential), Bytes(kEngineCredential)), EFI_DEVICE_ERROR);
  // Only the value 1 refuses. A check for any value other than 0 would fail here.
  E.OverrideNext(KERNEL_VERIFY_CREDENTIAL, {.Mutate = Flag(2)});
  EXPECT_EQ(VerifyCredential(Length(kEngineCredential), Bytes(kEngineCredential)), EFI_SUCCESS);

  E.OverrideNext(KERNEL_VERIFY_CREDENTIAL, {.Result = 4});
  EXPECT_EQ(VerifyCredential(Length(kEngineCredential), Bytes(kEngineCredential)), EFI_DEVICE_ERROR);
  // This is the request's own header, without the response bit, so an echoed request does not
  // count as a successful verification.
  E.OverrideNext(KERNEL_VERIFY_CREDENTIAL, {.Header = 0x00000202});
  EXPECT_EQ(VerifyCredential(Length(kEngineCredential), Bytes(kEngineCredential)), EFI_DEVICE_ERROR);
  E.OverrideNext(KERNEL_VERIFY_CREDENTIAL, {.TransportStatus = EFI_TIMEOUT});
  EXPECT_EQ(VerifyCredential(Length(kEngineCredential), Bytes(kEngineCredential)), EFI_DEVICE_ERROR);

  // Bad arguments: nothing sent.
  E.ClearRequests();
  // One byte more than the 32 that the text field holds.
  const std::string TooLong(33, 'x');
  EXPECT_EQ(VerifyCredential(Length(TooLong), Bytes(TooLong)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(VerifyCredential(0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_THAT(E.Requests(), IsEmpty());
}

TEST_F(KernelMessages, ChangeCredentialRules) {
  // A 0-byte new string: length 0 and 32 zero bytes.
  EXPECT_EQ(ChangeCredential(Length(kEngineCredential), Bytes(kEngineCredential), 0, Bytes("")), 0u);
  const std::vector<uint8_t> Sent = OnlyRequest("ChangeCredential");
  // The gap is one byte shorter than in VerifyCredential: the length of the current text is at
  // offset 10 and the text starts at 11. Its 32-byte field ends at 43, where the new length sits,
  // and the new text fills 44 to 75.
  EXPECT_TRUE(AllBytes(Sent.data() + 4, 6, 0));
  EXPECT_EQ(Sent[10], kEngineCredential.size());
  EXPECT_EQ(std::string(Sent.begin() + 11, Sent.begin() + 11 + kEngineCredential.size()), kEngineCredential);
  EXPECT_TRUE(AllBytes(Sent.data() + 11 + kEngineCredential.size(), 32 - kEngineCredential.size(), 0));
  EXPECT_EQ(Sent[43], 0);
  EXPECT_TRUE(AllBytes(Sent.data() + 44, 32, 0));
  EXPECT_EQ(E.Credential(), "");

  // The Result byte of a valid reply is the answer.
  E.State().ChangeMismatchResult = 7;
  // The engine's Result comes back unchanged, so callers have to compare with 0 and must not use
  // EFI_ERROR on it.
  EXPECT_EQ(ChangeCredential(5, Bytes("wrong"), 3, Bytes("abc")), 7u);

  // Bad arguments, a failed transport and an invalid reply all give 5.
  E.ClearRequests();
  const std::string TooLong(33, 'x');
  EXPECT_EQ(ChangeCredential(Length(TooLong), Bytes(TooLong), 3, Bytes("abc")), 5u);
  EXPECT_EQ(ChangeCredential(0, Bytes(""), Length(TooLong), Bytes(TooLong)), 5u);
  // A null pointer is refused even with length 0, while an empty text with a valid pointer is
  // accepted, as the first call of this test shows.
  EXPECT_EQ(ChangeCredential(0, nullptr, 3, Bytes("abc")), 5u);
  EXPECT_EQ(ChangeCredential(0, Bytes(""), 0, nullptr), 5u);
  EXPECT_THAT(E.Requests(), IsEmpty());
  E.OverrideNext(KERNEL_CHANGE_CREDENTIAL, {.TransportStatus = EFI_DEVICE_ERROR});
  // The current credential is empty here because the first call of this test replaced it with an
  // empty text.
  EXPECT_EQ(ChangeCredential(0, Bytes(""), 3, Bytes("abc")), 5u);
  // Command 2 instead of 1, and no response bit. The Result byte 3 would come back as the answer
  // if the header were not checked, so 5 proves the check.
  E.OverrideNext(KERNEL_CHANGE_CREDENTIAL, {.Header = 0x03000202});  // another command
  EXPECT_EQ(ChangeCredential(0, Bytes(""), 3, Bytes("abc")), 5u);
  EXPECT_EQ(E.Credential(), "abc") << "the engine acted; only its reply was replaced";
}

// After either credential operation returns, its whole buffer reads zero, on every path.
struct WipeCase {
  const char *Name;
  // Runs before the operation and prepares the platform for the path that the row is named after.
  std::function<void(sim::Platform &)> Arrange;
  // Passed on as it stands rather than taken from the text. The TooLong row gives 33 for a text of
  // 34 characters, so the length stays within the text.
  UINT8 CurrentLength;
  const char *Current;
};

class CredentialWipe : public KernelMessages, public ::testing::WithParamInterface<WipeCase> {};

TEST_P(CredentialWipe, ChangeCredentialBufferReadsZero) {
  GetParam().Arrange(P);
  std::array<UINT8, CHANGE_CREDENTIAL_BUFFER_SIZE> Buffer;
  // The filler makes the check meaningful on paths that return early: zeros can then come only
  // from the wipe, even when no request was built.
  Buffer.fill(0xA5);
  // The variant that works in the caller's buffer lets the test read the bytes after the return.
  // The result is ignored, as the rows differ in outcome and share only the wipe.
  ChangeCredentialInBuffer(Buffer.data(), GetParam().CurrentLength, Bytes(GetParam().Current), 9, Bytes("NewSecret"));
  EXPECT_TRUE(AllBytes(Buffer.data(), Buffer.size(), 0));
}

TEST_P(CredentialWipe, VerifyCredentialBufferReadsZero) {
  GetParam().Arrange(P);
  std::array<UINT8, VERIFY_CREDENTIAL_BUFFER_SIZE> Buffer;
  Buffer.fill(0xA5);
  VerifyCredentialInBuffer(Buffer.data(), GetParam().CurrentLength, Bytes(GetParam().Current));
  EXPECT_TRUE(AllBytes(Buffer.data(), Buffer.size(), 0));
}

// Six paths through two tests. The rows are shared, so an Arrange that replaces replies has to
// cover both credential commands.
INSTANTIATE_TEST_SUITE_P(
    Paths, CredentialWipe,
    ::testing::Values(
        WipeCase{"Success", [](sim::Platform &) {}, 13, "Engine-Admin1"},
        WipeCase{"Refused", [](sim::Platform &) {}, 5, "wrong"},
        WipeCase{"TooLong", [](sim::Platform &) {}, 33, "0123456789012345678901234567890123"},
        WipeCase{"NoProtocol", [](sim::Platform &P) { P.FailLocate(gEngineMessageProtocolGuid, EFI_NOT_FOUND); }, 13,
                 "Engine-Admin1"},
        WipeCase{"TransportFails",
                 [](sim::Platform &P) {
                   P.Engine.OverrideAlways(KERNEL_CHANGE_CREDENTIAL, {.TransportStatus = EFI_DEVICE_ERROR});
                   P.Engine.OverrideAlways(KERNEL_VERIFY_CREDENTIAL, {.TransportStatus = EFI_DEVICE_ERROR});
                 },
                 13, "Engine-Admin1"},
        WipeCase{"InvalidReply",
                 [](sim::Platform &P) {
                   // Sends the request's header back without the response bit, so the operation
                   // fails at the header check, after the credential has gone out.
                   P.Engine.OverrideAlways(KERNEL_CHANGE_CREDENTIAL, {.Header = 0x0102});
                   P.Engine.OverrideAlways(KERNEL_VERIFY_CREDENTIAL, {.Header = 0x0202});
                 },
                 13, "Engine-Admin1"}),
    [](const auto &Info) { return std::string(Info.param.Name); });
