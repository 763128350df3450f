// SPDX-License-Identifier: BSD-2-Clause-Patent
// The command functions through the engine model: request layouts and lengths, what each copies
// out of the reply, the status mappings, and the over-long replies refused without writing past
// the caller's buffers (guard-padded outputs).
#include <algorithm>
#include <array>
#include <memory>
#include <functional>
#include <string>

#include "EngineFixture.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Runs each command function against the engine model E of the fixture and checks three things:
// the returned status, the bytes left in the caller's output, and the request the model recorded.
// A test first sets model state or queues an override for one command, then makes the call.
// Recorded requests start with a 12-byte header, so payload offsets appear as 12 + n. Outputs are
// pre-filled with a known pattern, often through Guarded, so a byte that was not written can be
// told from one copied out of the reply.
constexpr uint8_t GUARD = 0xA5;

// An output block followed by guard bytes that must stay as they were.
template <typename T>
struct Guarded {
  // Fills the block, its padding and the guard in one go, so T must be a plain struct that
  // tolerates a raw memset.
  Guarded() { std::memset(this, GUARD, sizeof *this); }
  // Stays in front of Guard, so that a write running past the end of the block lands in the guard
  // bytes.
  T Block;
  uint8_t Guard[64];
  bool GuardIntact() const {
    for (uint8_t Byte : Guard) {
      if (Byte != GUARD) return false;
    }
    return true;
  }
  // Stronger than GuardIntact: the block itself must still hold the pattern too. Refusal tests use
  // it to show that the length check comes before the first copy.
  bool Untouched() const {
    return GuardIntact() && std::all_of(Bytes(), Bytes() + sizeof(T), [](uint8_t B) { return B == GUARD; });
  }
  const uint8_t *Bytes() const { return reinterpret_cast<const uint8_t *>(&Block); }
};

// Only casts; the result points into the caller's string and is valid as long as that string is.
const UINT8 *Text(const char *String) { return reinterpret_cast<const UINT8 *>(String); }

}  // namespace

class ManagementCommands : public EngineFixture {};

// ---- Null outputs and inputs ----------------------------------------------------------------

TEST_F(ManagementCommands, NullPointersAreRefusedBeforeSending) {
  // Valid stand-bys for the other arguments, so that each call below has exactly one null pointer
  // and the refusal can only be due to that one.
  UINT8 Digest[64] = {};
  UINT32 Count = 0;
  UINT32 Handles[HASH_HANDLE_ROOM] = {};
  CHAR8 Address[ADDRESS_TEXT_SIZE] = {};
  // Wrapping the calls in std::function lets functions with different signatures share one loop.
  // GetIpv4InterfaceSettings is absent because a null output is a valid probe there.
  const std::function<EFI_STATUS()> Calls[] = {
      [] { return GetWiredIpv4Settings(nullptr); },
      [] { return SetWiredIpv4Settings(nullptr); },
      [] { return GetProvisioningState(nullptr); },
      [] { return GetModeChangeStatus(nullptr); },
      [&] { return EnumerateHashEntries(nullptr, Handles); },
      [&] { return EnumerateHashEntries(&Count, nullptr); },
      [] { return GetHashEntry(1, nullptr); },
      [] { return SetTextSetting(4, nullptr); },
      [&] { return AddHashEntry(1, nullptr, 2, 1, Text("n")); },
      [&] { return AddHashEntry(1, Digest, 2, 1, nullptr); },
      [] { return GetRemoteConnectionStatus(nullptr); },
      [&] { return SetServerAddress(16992, nullptr, 1, Text("n")); },
      [&] { return SetServerAddress(16992, Address, 1, nullptr); },
      [] { return GetIpv6InterfaceSettings(0, nullptr); },
      [] { return GetFqdnSettings(nullptr); },
      [] { return SetFqdnSettings(nullptr); },
  };
  for (size_t Index = 0; Index < std::size(Calls); ++Index) {
    EXPECT_EQ(Calls[Index](), EFI_INVALID_PARAMETER) << "call " << Index;
  }
  // Checked once after the loop: a request sent by any of the calls would still be in the list.
  EXPECT_THAT(E.Requests(), IsEmpty());
}

// ---- Simple replies --------------------------------------------------------------------------

TEST_F(ManagementCommands, WordRepliesAndTheWiredBlockAreCopied) {
  E.State().Provisioning.State = 1;
  // Scripted answers, one per read; the single read below gets the first, 1.
  E.SetModeChangeStatuses({1, 0});
  E.SetWiredGateway(0xC0A80001);
  // Mode starts at 7 and State at 0, so the expected 1 in both can only come from the replies.
  UINT32 State = 0, Mode = 7;
  WiredIpv4Settings Wired;
  // The fill differs from the zeros expected in Rest, so bytes that were skipped by the copy would
  // show as 0xEE.
  std::memset(&Wired, 0xEE, sizeof Wired);

  EXPECT_EQ(GetProvisioningState(&State), EFI_SUCCESS);
  EXPECT_EQ(GetModeChangeStatus(&Mode), EFI_SUCCESS);
  EXPECT_EQ(GetWiredIpv4Settings(&Wired), EFI_SUCCESS);
  EXPECT_EQ(State, 1u);
  EXPECT_EQ(Mode, 1u);
  EXPECT_EQ(Field(Wired.Mode), E.State().Network.WiredIpv4.Mode);
  // The gateway is the third 32-bit word of the address bytes, at offset 8.
  EXPECT_EQ(ReadUnaligned32(Wired.Addresses + 8), 0xC0A80001u);
  EXPECT_TRUE(AllBytes(Wired.Rest, sizeof Wired.Rest, 0)) << "all 218 bytes come from the reply";
  EXPECT_EQ(E.State().Malformed, 0u);

  // An engine refusal becomes EFI_ABORTED, and the output keeps the 9 it held before the call.
  E.OverrideNext(CMD_GET_PROVISIONING_STATE, {.EngineStatus = 1});
  State = 9;
  EXPECT_EQ(GetProvisioningState(&State), EFI_ABORTED);
  EXPECT_EQ(State, 9u);
}

// ---- IPv4 interface probe ------------------------------------------------------------------

TEST_F(ManagementCommands, Ipv4ProbeTellsAnAbsentInterfaceFromAPresentOne) {
  E.SetIpv4(0, false);
  // With a null output the function still sends its request and reports only whether the interface
  // exists. That is why two requests are counted below.
  EXPECT_EQ(GetIpv4InterfaceSettings(nullptr, 0), EFI_NO_MEDIA);
  E.SetIpv4(0, true, 0xC0A8000A, 1);
  EXPECT_EQ(GetIpv4InterfaceSettings(nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(E.CountOf("GetIpv4InterfaceSettings"), 2u);

  Ipv4InterfaceSettings Settings{};
  EXPECT_EQ(GetIpv4InterfaceSettings(&Settings, 0), EFI_SUCCESS);
  EXPECT_EQ(Field(Settings.Address), 0xC0A8000Au);
  EXPECT_EQ(Field(Settings.DhcpFlag), 1u);
  // The interface index is the second argument of the function but the first payload word, right
  // behind the 12-byte header.
  EXPECT_EQ(U32(E.Requests().back().Request, 12), 0u) << "interface selector";

  // Only the engine's 2501 means "no such interface".
  E.OverrideNext(CMD_GET_IPV4_INTERFACE_SETTINGS, {.EngineStatus = 1});
  EXPECT_EQ(GetIpv4InterfaceSettings(nullptr, 0), EFI_ABORTED);
  E.OverrideNext(CMD_GET_IPV4_INTERFACE_SETTINGS, {.TransportStatus = EFI_DEVICE_ERROR});
  // A transport error reaches the caller unchanged and is not taken for a missing interface.
  EXPECT_EQ(GetIpv4InterfaceSettings(nullptr, 0), EFI_DEVICE_ERROR);
}

// ---- IPv6 interface settings ---------------------------------------------------------------

TEST_F(ManagementCommands, Ipv6CopiesTheHeadAndCountEntries) {
  std::vector<sim::Ipv6Entry> Entries;
  for (int Index = 0; Index < 10; ++Index) {
    // The kind cycles through 0 to 3, so entry 9 has the address FE80::9 and kind 9 % 4 = 1, the
    // values checked below.
    Entries.push_back({"FE80::" + std::to_string(Index), static_cast<uint32_t>(Index % 4)});
  }
  E.SetIpv6(1, 0, Entries, "FE80::1");
  Guarded<Ipv6InterfaceSettings> Out;
  ASSERT_EQ(GetIpv6InterfaceSettings(1, &Out.Block), EFI_SUCCESS);
  EXPECT_STREQ(Out.Block.Addresses[0], "FE80::1");
  EXPECT_EQ(Field(Out.Block.Count), 10u);
  EXPECT_STREQ(Out.Block.Entries[9].Address, "FE80::9");
  EXPECT_EQ(Field(Out.Block.Entries[9].Kind), 1u);
  // Ten is the highest count accepted, so this is the largest copy the function makes into the
  // block.
  EXPECT_TRUE(Out.GuardIntact());

  // Three entries: the entry bytes behind them are not written.
  E.SetIpv6(1, 0, {Entries.begin(), Entries.begin() + 3}, "FE80::1");
  Guarded<Ipv6InterfaceSettings> Three;
  ASSERT_EQ(GetIpv6InterfaceSettings(1, &Three.Block), EFI_SUCCESS);
  EXPECT_EQ(Field(Three.Block.Count), 3u);
  EXPECT_STREQ(Three.Block.Entries[2].Address, "FE80::2");
  // The array has ten entries: three are written and the other seven keep the guard pattern. A
  // caller must therefore read no further than Count.
  EXPECT_TRUE(AllBytes(&Three.Block.Entries[3], 7 * sizeof(Ipv6AddressEntry), GUARD));
}

TEST_F(ManagementCommands, Ipv6CountAboveTenIsTooSmallAndCopiesNothing) {
  // The last argument is the count the reply reports, here 11 although only one entry is supplied.
  // The refusal must follow from the reported number.
  E.SetIpv6(0, 0, {{"FE80::1", 1}}, "FE80::FFFF", 11);
  Guarded<Ipv6InterfaceSettings> Out;
  EXPECT_EQ(GetIpv6InterfaceSettings(0, &Out.Block), EFI_BUFFER_TOO_SMALL);
  // The head address is not copied either, so the count is judged before the output is touched.
  EXPECT_TRUE(Out.Untouched());
}

TEST_F(ManagementCommands, Ipv6RefusalsThatMeanNothingToShowAreNotStarted) {
  // Status 16 is the counter-example: a refusal outside the three listed ones keeps the general
  // EFI_ABORTED.
  const std::pair<uint32_t, EFI_STATUS> Cases[] = {
      {2500, EFI_NOT_STARTED}, {2501, EFI_NOT_STARTED}, {2066, EFI_NOT_STARTED}, {16, EFI_ABORTED}};
  for (const auto &[EngineStatus, Expected] : Cases) {
    E.SetIpv6(0, EngineStatus);
    Ipv6InterfaceSettings Out{};
    EXPECT_EQ(GetIpv6InterfaceSettings(0, &Out), Expected) << EngineStatus;
  }
}

// ---- Remote connection status ----------------------------------------------------------------

TEST_F(ManagementCommands, ServerNameOf255BytesIsCopiedAndTerminated) {
  // The longest name accepted: 255 characters and the terminating zero take 256 bytes.
  const std::string Name(255, 'n');
  E.SetServerName(Name);
  E.State().Remote.RemoteAccessState = 2;
  Guarded<RemoteConnectionStatus> Out;
  ASSERT_EQ(GetRemoteConnectionStatus(&Out.Block), EFI_SUCCESS);
  EXPECT_EQ(Field(Out.Block.RemoteAccessState), 2u);
  EXPECT_EQ(Field(Out.Block.NameLength), 255u);
  // Building the string from a bare pointer reads up to the first zero, so a missing terminator
  // would make it differ from Name.
  EXPECT_EQ(std::string(Out.Block.ServerName), Name);
  EXPECT_TRUE(Out.GuardIntact());
}

TEST_F(ManagementCommands, ServerNameLengthOf256IsTooSmall) {
  // The text has only 20 characters; the second argument makes the engine report 256, which would
  // leave no room for the terminator. The reported length decides, not the text.
  E.SetServerName("presence.example.com", 256);
  Guarded<RemoteConnectionStatus> Out;
  EXPECT_EQ(GetRemoteConnectionStatus(&Out.Block), EFI_BUFFER_TOO_SMALL);
  EXPECT_TRUE(Out.Untouched());
}

TEST_F(ManagementCommands, ServerNameStopsAtTheReportedLengthOrAZero) {
  RemoteConnectionStatus Out;
  // No zero is left in the block beforehand, so the terminator found below was written by the
  // function.
  std::memset(&Out, 0xEE, sizeof Out);
  E.SetServerName("abc", 10);  // a zero comes first
  ASSERT_EQ(GetRemoteConnectionStatus(&Out), EFI_SUCCESS);
  EXPECT_STREQ(Out.ServerName, "abc");
  EXPECT_EQ(Field(Out.NameLength), 3u);

  // The copy stops at the engine's length; the stored length is the text's own within the
  // 256-byte reply field.
  E.SetServerName("presence.example.com", 8);
  ASSERT_EQ(GetRemoteConnectionStatus(&Out), EFI_SUCCESS);
  EXPECT_STREQ(Out.ServerName, "presence");
  // Eight characters were copied, yet NameLength is 20, the full length of the text in the reply.
  // It is therefore not a safe measure of ServerName; use the terminator for that.
  EXPECT_EQ(Field(Out.NameLength), 20u);
}

// ---- FQDN ------------------------------------------------------------------------------------

TEST_F(ManagementCommands, SetFqdnSendsTheTextsOwnLength) {
  FqdnSettings Block{};
  Block.Option1 = 1;
  Block.HostLength = 4;
  // Deliberately wrong, to show that the function measures Text and ignores the length the caller
  // stored.
  Block.FqdnLength = 99;
  std::strcpy(Block.Text, "host.example.org");
  ASSERT_EQ(SetFqdnSettings(&Block), EFI_SUCCESS);
  const std::vector<uint8_t> Sent = OnlyRequest("SetFqdnSettings");
  // 12 header bytes, 22 bytes of fields up to and including the 16-bit length at offset 20, and
  // the whole 256-byte text field.
  ASSERT_EQ(Sent.size(), 290u);
  EXPECT_EQ(U16(Sent, 12 + 20), 16u);
  EXPECT_EQ(U32(Sent, 12), 1u);
  EXPECT_EQ(U32(Sent, 12 + 16), 4u);
  EXPECT_EQ(E.Fqdn(), "host.example.org");
  // The 16 characters of host.example.org reach the engine as the length, not the 99 from the
  // block.
  EXPECT_EQ(E.State().Network.Fqdn.ReportedLength, 16u);
}

TEST_F(ManagementCommands, SetFqdnCountsAnUnterminatedTextWithinItsField) {
  // The block ends exactly where its allocation does: a read past the text would be caught.
  auto Storage = std::make_unique<uint8_t[]>(sizeof(FqdnSettings));
  auto *Block = reinterpret_cast<FqdnSettings *>(Storage.get());
  std::memset(Block, 0, sizeof *Block);
  // Every byte of the field is used, so there is no zero to stop at and the count has to end at
  // the field size, 256.
  std::memset(Block->Text, 'x', sizeof Block->Text);
  ASSERT_EQ(SetFqdnSettings(Block), EFI_SUCCESS);
  EXPECT_EQ(U16(OnlyRequest("SetFqdnSettings"), 12 + 20), 256u);
}

TEST_F(ManagementCommands, GetFqdnClearsItsOutputFromByte20BeforeSending) {
  FqdnSettings Out;
  std::memset(&Out, 0xEE, sizeof Out);
  E.OverrideNext(CMD_GET_FQDN_SETTINGS, {.TransportStatus = EFI_DEVICE_ERROR});
  EXPECT_EQ(GetFqdnSettings(&Out), EFI_DEVICE_ERROR);
  // Bytes 0 to 19 are left alone when the send fails, while the text length at offset 20 and
  // everything behind it are zero. After a failure the caller sees an empty text, but the earlier
  // fields may be stale.
  EXPECT_TRUE(AllBytes(&Out, 20, 0xEE));
  EXPECT_TRUE(AllBytes(reinterpret_cast<uint8_t *>(&Out) + 20, sizeof Out - 20, 0));

  // The 6 is the length of the host part "engine"; the full text has 18 characters, and both
  // numbers are checked below.
  E.SetFqdn("engine.example.com", 6);
  ASSERT_EQ(GetFqdnSettings(&Out), EFI_SUCCESS);
  EXPECT_EQ(Field(Out.HostLength), 6u);
  EXPECT_EQ(Field(Out.FqdnLength), 18u);
  EXPECT_STREQ(Out.Text, "engine.example.com");
}

// ---- Hash entries ----------------------------------------------------------------------------

struct DigestCase {
  UINT8 Algorithm;
  // How many leading bytes of the caller's digest must appear in the request; 0 for an algorithm
  // the function has no size for.
  size_t DigestBytes;
};

// Joins the engine fixture with a test parameter, so each algorithm runs as a test of its own on a
// fresh fixture.
class AddHashDigest : public ManagementCommands, public ::testing::WithParamInterface<DigestCase> {};

TEST_P(AddHashDigest, CopiesExactlyTheAlgorithmsDigestSize) {
  UINT8 Digest[64];
  // The values 1 to 64 contain no zero, so a copied byte cannot be mistaken for the zero fill
  // behind the digest.
  for (size_t Index = 0; Index < sizeof Digest; ++Index) Digest[Index] = static_cast<UINT8>(Index + 1);
  ASSERT_EQ(AddHashEntry(1, Digest, GetParam().Algorithm, 7, Text("Vendor1")), EFI_SUCCESS);
  const std::vector<uint8_t> Sent = OnlyRequest("AddHashEntry");
  // The payload is 263 bytes: a word at 0, the 64-byte digest field at 4, the algorithm at 68, the
  // name length at 69 and the name from 71.
  ASSERT_EQ(Sent.size(), 275u);
  const uint8_t *Payload = Sent.data() + 12;
  EXPECT_EQ(U32(Sent, 12), 1u);
  EXPECT_EQ(std::memcmp(Payload + 4, Digest, GetParam().DigestBytes), 0);
  // The digest field keeps its 64 bytes whatever the algorithm. For algorithm 1, 20 bytes are
  // copied and the remaining 44 must be zero, so nothing else from the caller's array is sent.
  EXPECT_TRUE(AllBytes(Payload + 4 + GetParam().DigestBytes, 64 - GetParam().DigestBytes, 0));
  EXPECT_EQ(Payload[68], GetParam().Algorithm);
  // The 16-bit length sits at the odd offset 69, so the layout is packed and must be read
  // bytewise.
  EXPECT_EQ(U16(Sent, 12 + 69), 7u);
  EXPECT_EQ(std::string(Payload + 71, Payload + 78), "Vendor1");
  EXPECT_TRUE(AllBytes(Payload + 78, 275 - 12 - 78, 0));
}

// 4 and 0xFF lie outside the known range 0 to 3. The command is still sent and succeeds, with the
// digest field all zero.
INSTANTIATE_TEST_SUITE_P(Algorithms, AddHashDigest,
                         ::testing::Values(DigestCase{0, 16}, DigestCase{1, 20}, DigestCase{2, 32}, DigestCase{3, 48},
                                           DigestCase{4, 0}, DigestCase{0xFF, 0}),
                         [](const auto &Info) { return "Algorithm" + std::to_string(Info.param.Algorithm); });

TEST_F(ManagementCommands, AddHashRefusesANameLongerThanItsRoom) {
  // One character over the limit, with the length argument matching the text, so the room check
  // alone causes the refusal.
  const std::string Name(HASH_ADD_NAME_ROOM + 1, 'n');
  UINT8 Digest[64] = {};
  EXPECT_EQ(AddHashEntry(1, Digest, 2, static_cast<UINT16>(Name.size()), Text(Name.c_str())), EFI_INVALID_PARAMETER);
  EXPECT_THAT(E.Requests(), IsEmpty());
}

TEST_F(ManagementCommands, EnumerateListsUpTo33Handles) {
  // The model starts with two built-in entries, so adding 31 gives the 33 handles of the test.
  for (int Index = 0; Index < 31; ++Index) E.AddHash(false, 2, "Added" + std::to_string(Index));
  UINT32 Count = 0;
  Guarded<std::array<UINT32, HASH_HANDLE_ROOM>> Handles;
  ASSERT_EQ(EnumerateHashEntries(&Count, Handles.Block.data()), EFI_SUCCESS);
  EXPECT_EQ(Count, 33u);
  EXPECT_EQ(Handles.Block[0], 1u);
  // Index 32 is the last of the 33 handles and must match the entry added last.
  EXPECT_EQ(Handles.Block[32], E.Hashes().back().Handle);
  EXPECT_TRUE(Handles.GuardIntact());
}

TEST_F(ManagementCommands, EnumerateCountAbove33IsRefusedWithoutCopying) {
  // Only the reported count is changed, so the function must refuse on that number without looking
  // at the handles.
  E.State().Hashes.ReportedCount = 34;
  UINT32 Count = 0xDEAD;
  Guarded<std::array<UINT32, HASH_HANDLE_ROOM>> Handles;
  EXPECT_EQ(EnumerateHashEntries(&Count, Handles.Block.data()), EFI_BUFFER_TOO_SMALL);
  // Count keeps its old value, so a caller cannot learn the needed size from a refused call.
  EXPECT_EQ(Count, 0xDEADu);
  EXPECT_TRUE(Handles.Untouched());
}

TEST_F(ManagementCommands, GetHashEntryCopiesTheFieldsAndNameLengthBytes) {
  // Algorithm 2 has a 32-byte digest, so the compare below covers all of it.
  std::vector<uint8_t> Digest(32, 0x5A);
  const uint32_t Handle = E.AddHash(false, 2, "Vendor-Root", Digest);
  Guarded<HashEntry> Out;
  ASSERT_EQ(GetHashEntry(Handle, &Out.Block), EFI_SUCCESS);
  EXPECT_EQ(U32(OnlyRequest("GetHashEntry"), 12), Handle);
  EXPECT_EQ(Field(Out.Block.Default), 0u);
  EXPECT_EQ(std::memcmp(Out.Block.Digest, Digest.data(), Digest.size()), 0);
  EXPECT_EQ(Field(Out.Block.Algorithm), 2);
  EXPECT_EQ(Field(Out.Block.NameLength), 11u);
  // Built from a range and not from a pointer, because the name in the block carries no
  // terminator: the byte behind its 11 characters still holds the guard pattern.
  EXPECT_EQ(std::string(Out.Block.Name, Out.Block.Name + 11), "Vendor-Root");
  EXPECT_TRUE(AllBytes(Out.Block.Name + 11, HASH_NAME_ROOM - 11, GUARD)) << "only NameLength name bytes";
  EXPECT_TRUE(Out.GuardIntact());

  EXPECT_EQ(GetHashEntry(0x7777, &Out.Block), EFI_ABORTED) << "unknown handle";
}

TEST_F(ManagementCommands, GetHashEntryNameOf33FitsAnd34IsRefused) {
  const uint32_t Fits = E.AddHash(false, 1, std::string(33, 'f'));
  // One character more than the 33 the output accepts. The model stores it without complaint, so
  // the refusal comes from the function under test.
  const uint32_t TooLong = E.AddHash(false, 1, std::string(34, 't'));

  Guarded<HashEntry> Out;
  ASSERT_EQ(GetHashEntry(Fits, &Out.Block), EFI_SUCCESS);
  EXPECT_EQ(Field(Out.Block.NameLength), 33u);
  EXPECT_TRUE(AllBytes(Out.Block.Name, 33, 'f'));
  EXPECT_TRUE(Out.GuardIntact());

  // A fresh block is needed here, since Out was already written by the successful call and could
  // not show that nothing was copied.
  Guarded<HashEntry> Refused;
  EXPECT_EQ(GetHashEntry(TooLong, &Refused.Block), EFI_BUFFER_TOO_SMALL);
  EXPECT_TRUE(Refused.Untouched());
}

// ---- Set commands with their own layouts -----------------------------------------------------

TEST_F(ManagementCommands, SetWiredIpv4SendsTheFirst216BytesOfTheBlock) {
  WiredIpv4Settings Block{};
  Block.Mode = 2;
  // Each address byte gets its own value, 0x10 to 0x23, so a shifted or reordered copy would fail
  // the compare.
  for (size_t Index = 0; Index < sizeof Block.Addresses; ++Index)
    Block.Addresses[Index] = static_cast<UINT8>(0x10 + Index);
  ASSERT_EQ(SetWiredIpv4Settings(&Block), EFI_SUCCESS);
  const std::vector<uint8_t> Sent = OnlyRequest("SetWiredIpv4Settings");
  // 12 header bytes and 216 block bytes; the end of Rest is not part of the request.
  ASSERT_EQ(Sent.size(), 228u);
  EXPECT_EQ(std::memcmp(Sent.data() + 12, &Block, 216), 0);
  EXPECT_EQ(E.State().Network.WiredIpv4.Mode, 2u);
  EXPECT_EQ(E.State().Network.WiredIpv4.Addresses[19], 0x10 + 19);
}

TEST_F(ManagementCommands, SetWiredIpv4RefusesANonzeroLengthExtension) {
  WiredIpv4Settings Block{};
  Block.Mode = 1;
  // Rest is a byte array, hence the unaligned write. A single nonzero value here is enough for the
  // function to refuse the whole block before sending.
  WriteUnaligned16(Block.Rest, 1);  // block offset 24
  EXPECT_EQ(SetWiredIpv4Settings(&Block), EFI_INVALID_PARAMETER);
  EXPECT_THAT(E.Requests(), IsEmpty());
}

TEST_F(ManagementCommands, SetTextSettingSendsLengthPlus14) {
  ASSERT_EQ(SetTextSetting(5, Text("hello")), EFI_SUCCESS);
  const std::string Longest(TEXT_SETTING_MAX, 'L');
  // The longest text accepted. Its request is 238 bytes, which leaves 224 for the text after the
  // 14 bytes in front.
  ASSERT_EQ(SetTextSetting(TEXT_SETTING_MAX, Text(Longest.c_str())), EFI_SUCCESS);
  auto Sent = E.RequestsNamed("SetTextSetting");
  ASSERT_EQ(Sent.size(), 2u);
  // 12 header bytes, a 16-bit length and the 5 characters; no terminator is sent.
  EXPECT_EQ(Sent[0]->Request.size(), 19u);
  EXPECT_EQ(U16(Sent[0]->Request, 12), 5u);
  EXPECT_EQ(std::string(Sent[0]->Request.begin() + 14, Sent[0]->Request.end()), "hello");
  EXPECT_EQ(Sent[1]->Request.size(), 238u);
  EXPECT_EQ(E.State().Stored.TextLength, TEXT_SETTING_MAX);

  const std::string TooLong(TEXT_SETTING_MAX + 1, 'L');
  EXPECT_EQ(SetTextSetting(TEXT_SETTING_MAX + 1, Text(TooLong.c_str())), EFI_INVALID_PARAMETER);
  // Still the two earlier requests, so the over-long text was refused before sending.
  EXPECT_EQ(E.CountOf("SetTextSetting"), 2u);
}

TEST_F(ManagementCommands, SetServerAddressLaysOutPortAddressAndName) {
  CHAR8 Address[ADDRESS_TEXT_SIZE] = "192.168.0.20";
  ASSERT_EQ(SetServerAddress(16993, Address, 11, Text("mps.example")), EFI_SUCCESS);
  const std::vector<uint8_t> Sent = OnlyRequest("SetServerAddress");
  // The port is at payload offset 0, the address text at 2, the name length at 48 and the name at
  // 50, which is byte 62 of the request. The 256 bytes from there to the end are the name field.
  ASSERT_EQ(Sent.size(), 318u);
  EXPECT_EQ(U16(Sent, 12), 16993u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(Sent.data() + 14)), "192.168.0.20");
  EXPECT_EQ(U16(Sent, 12 + 48), 11u);
  EXPECT_EQ(std::string(Sent.begin() + 62, Sent.begin() + 73), "mps.example");
  // The name ends at 62 + 11 = 73, and the rest of its field must be zero, so no leftover memory
  // goes out with the request.
  EXPECT_TRUE(AllBytes(Sent.data() + 73, Sent.size() - 73, 0));
  EXPECT_EQ(E.State().Stored.ServerPort, 16993);

  // One character over the room. The count below stays at 1, the request of the valid call.
  const std::string TooLong(SERVER_NAME_ROOM + 1, 'n');
  EXPECT_EQ(SetServerAddress(1, Address, static_cast<UINT16>(TooLong.size()), Text(TooLong.c_str())),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(E.CountOf("SetServerAddress"), 1u);
}
