// SPDX-License-Identifier: BSD-2-Clause-Patent
// Descriptions: the bytes each value form becomes, the values show gives back, and one clear
// message for each rule a description breaks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "Description.h"
#include "EntryValues.h"
#include "Inspect.h"
#include "ProvtoolFixture.h"

using nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A one-record description: the credential, then Entries (JSON text of the list's items).
std::string OneRecord(const std::string &Entries, const std::string &Format = "2.0") {
  // Builds the JSON by joining text, so Entries must already be valid JSON items separated by
  // commas. The comma after the credential is added only when something follows, because JSON
  // allows no trailing comma. The credential is always entry 1, which is why messages about the
  // first item of Entries speak of entry 2.
  return R"({"Format": ")" + Format + R"(", "Records": [{"Entries": [{"CurrentCredential": "Engine-Admin1"})" +
         (Entries.empty() ? "" : ", " + Entries) + "]}]}";
}

// Parses without scripting any variable or input line, so the descriptions passed here carry their
// credentials literally. A broken rule leaves as an exception and fails the calling test.
provtool::FileSpec Parse(const std::string &Text) {
  ScriptedInputs Inputs;
  return provtool::ParseDescriptionText(Text, Inputs.Get());
}

// The value bytes of the record's second entry (the first is the credential).
std::vector<uint8_t> ValueOf(const std::string &Entry) {
  // Index 1 skips the credential that OneRecord puts first. Entry must therefore be a single item;
  // of several, only the first would be looked at.
  return Plain(Parse(OneRecord(Entry)).Records[0].Entries[1].Value);
}

// Parsing and building both run inside the try block, so a rule gives its message here whichever
// of the two steps enforces it. Only DescriptionError is turned into text; another exception type
// would escape and fail the test. Inputs is taken by value, so a caller's scripted inputs are not
// used up by the call.
std::string MessageOf(const std::string &Text, ScriptedInputs Inputs = {}) {
  try {
    provtool::BuildProvisioningFile(provtool::ParseDescriptionText(Text, Inputs.Get()));
  } catch (const provtool::DescriptionError &Error) {
    return Error.what();
  }
  // A description that is accepted by mistake yields this marker, which matches no expected
  // message and so shows up plainly in the failure output.
  return "(accepted)";
}

TEST(ProvtoolValues, AddressesAreStoredLeastSignificantByteFirst) {
  EXPECT_EQ(ValueOf(R"({"ServerIpAddress": "192.168.0.1"})"), (std::vector<uint8_t>{0x01, 0x00, 0xA8, 0xC0}));
  // In the usual order fe80::1 is FE 80, thirteen zero bytes and 01. Reversed, 01 comes to index
  // 0, 80 to index 14 and FE to index 15.
  std::vector<uint8_t> Ipv6(16, 0);
  Ipv6[0] = 0x01, Ipv6[14] = 0x80, Ipv6[15] = 0xFE;
  EXPECT_EQ(ValueOf(R"({"ServerIpAddress": "fe80::1"})"), Ipv6);

  // The value is five addresses of 4 bytes in a fixed order: Address, SubnetMask, Gateway,
  // PrimaryDns, SecondaryDns. Gateway therefore starts at 2 * 4 = 8 and SecondaryDns at 4 * 4 =
  // 16, and the total is 20 however few parts are given.
  const std::vector<uint8_t> Wired =
      ValueOf(R"({"WiredIpv4Parameters": {"Gateway": "10.0.0.1", "SecondaryDns": "1.2.3.4"}})");
  // A fatal check, because the iterators below would run past the end of a shorter value.
  ASSERT_EQ(Wired.size(), 20u);
  EXPECT_EQ(std::vector<uint8_t>(Wired.begin() + 8, Wired.begin() + 12), (std::vector<uint8_t>{1, 0, 0, 10}));
  EXPECT_EQ(std::vector<uint8_t>(Wired.begin() + 16, Wired.end()), (std::vector<uint8_t>{4, 3, 2, 1}));
  // Address and SubnetMask were not given, so their eight bytes stay zero instead of being left
  // out, which would move the later parts.
  EXPECT_EQ(std::count(Wired.begin(), Wired.begin() + 8, 0), 8);
}

TEST(ProvtoolValues, StructuredValuesAndNumbersAreLaidOutAsTheDriverReadsThem) {
  // A hash value is one algorithm byte, the digest, one byte with the name's length and the name
  // without a terminator. 96 hex digits give 48 digest bytes, so the length byte stands at 1 + 48
  // = 49 and the name starts at 50.
  const std::vector<uint8_t> Hash = ValueOf(R"({"HashToAdd": {"Algorithm": "SHA-384", "Digest": ")" +
                                            std::string(96, 'a') + R"(", "Name": "Root"}})");
  ASSERT_EQ(Hash.size(), 1u + 48 + 1 + 4);
  EXPECT_EQ(Hash[0], 3);
  EXPECT_EQ(Hash[1], 0xAA);
  EXPECT_EQ(Hash[49], 4);
  EXPECT_EQ(std::string(Hash.begin() + 50, Hash.end()), "Root");

  // The layout is one mode byte, two value bytes, 17 parameter bytes and four addresses of 16
  // bytes: 1 + 2 + 17 + 64 = 84. The hex text is exactly 17 bytes, 01 to 11, and unlike an address
  // it is stored in the order written: its first byte at index 3, its last at index 19.
  const std::vector<uint8_t> Ipv6 = ValueOf(
      R"({"Ipv6Config": {"Mode": 0, "Value1": 7, "Value2": 9, "Parameters": "0102030405060708090A0B0C0D0E0F1011",
          "Addresses": ["::1", "fe80::"]}})");
  ASSERT_EQ(Ipv6.size(), 84u);
  EXPECT_EQ(Ipv6[1], 7);
  EXPECT_EQ(Ipv6[2], 9);
  EXPECT_EQ(Ipv6[3], 0x01);
  EXPECT_EQ(Ipv6[19], 0x11);
  EXPECT_EQ(Ipv6[20], 0x01) << "::1, least significant byte first";
  // The second address starts at 20 + 16 = 36. For fe80:: the byte FE is the most significant one
  // and so lands in the last of its 16 places.
  EXPECT_EQ(Ipv6[36 + 15], 0xFE);
  // Two addresses were given, so the third and fourth, 2 * 16 = 32 bytes from offset 52, must be
  // present and zero.
  EXPECT_EQ(std::count(Ipv6.begin() + 52, Ipv6.end(), 0), 32) << "addresses not given are zero";

  // 4660 is 0x1234. The value takes four bytes although only 16 bits carry data, so the upper two
  // are zero.
  EXPECT_EQ(ValueOf(R"({"WordSetting": 4660})"), (std::vector<uint8_t>{0x34, 0x12, 0, 0}));
  // 16992 is 0x4260, stored in two bytes with 0x60 first.
  EXPECT_EQ(ValueOf(R"({"ServerPort": 16992})"), (std::vector<uint8_t>{0x60, 0x42}));
  // Each flag is a bit of one byte; the two set here add up to 1 + 4 = 5.
  EXPECT_EQ(ValueOf(R"({"FlagPair": {"First": true, "Notice": true}})"), (std::vector<uint8_t>{5}));
  EXPECT_EQ(ValueOf(R"({"ProvisioningModeRequest": "Enter"})"), (std::vector<uint8_t>{1}));
  EXPECT_EQ(ValueOf(R"({"TriStateFirst": 255})"), (std::vector<uint8_t>{255}));
  EXPECT_EQ(ValueOf(R"({"GuardedSwitch": true})"), (std::vector<uint8_t>{1}));
  // The Hex form gives raw bytes, so a text value can hold a zero byte, which does not end it.
  EXPECT_EQ(ValueOf(R"({"TextSetting": {"Hex": "00FF"}})"), (std::vector<uint8_t>{0, 0xFF}));
}

// show gives back every value of the documented example in the form the description wrote it.
TEST(ProvtoolValues, ShowGivesBackTheDescriptionsValues) {
  std::ifstream In(PROVTOOL_EXAMPLE);
  // An ordered document keeps the entries' order and keys as written, and the loop below pairs
  // written and shown entries by index alone.
  const ordered_json Example = ordered_json::parse(In);
  ScriptedInputs Inputs;
  // Credentials the example takes from the environment must be listed here, or parsing it fails
  // with the message for an unset variable.
  Inputs.Variables = {{"SETUP_CREDENTIAL", "Engine-Admin1"}, {"SETUP_NEW_CREDENTIAL", "Fresh-Secret-42"}};
  const provtool::Bytes File = provtool::BuildProvisioningFile(provtool::ParseDescription(Example, Inputs.Get()));
  // With true the credentials are shown in clear, which the comparison needs; with false they
  // appear only as hidden with a length.
  const ordered_json Shown = provtool::DescribeFile(File, true);
  // Only the first record is compared with the first slot, so entries in a further record of the
  // example would go unchecked.
  const ordered_json &Written = Example["Records"][0]["Entries"];
  const ordered_json &Read = Shown["Slots"][0]["Entries"];
  // Must hold before the loop, which indexes the shown list with positions of the written one.
  ASSERT_EQ(Read.size(), Written.size());
  for (size_t Index = 0; Index < Written.size(); ++Index) {
    // An entry is an object with a single key, and that key is its name.
    const std::string Name = Written[Index].begin().key();
    SCOPED_TRACE(Name);
    EXPECT_EQ(Read[Index]["Name"], Name);
    EXPECT_EQ(Read[Index]["Check"], "valid");
    // Credentials are the exception to the round trip: the description holds a reference to a
    // variable, while the file holds the text behind it. Other values must equal the example's
    // exactly, so the example has to use the same form that show prints.
    if (Name == "CurrentCredential")
      EXPECT_EQ(Read[Index]["Value"], "Engine-Admin1");
    else if (Name == "NewCredential")
      EXPECT_EQ(Read[Index]["Value"], "Fresh-Secret-42");
    else
      EXPECT_EQ(Read[Index]["Value"], Written[Index].begin().value());
  }
}

TEST(ProvtoolValues, ScrambledRecordsStoreEveryEntryByteShiftedAndTheHeaderPlain) {
  // The two descriptions differ only in Scrambled, so a difference between the files comes from
  // scrambling. Within this test Plain names the unscrambled file and hides the Plain that ValueOf
  // calls.
  const provtool::Bytes Plain = provtool::BuildProvisioningFile(Parse(R"({"Format": "1.0", "Records": [{"Entries":
      [{"CurrentCredential": "Engine-Admin1"}, {"ByteSetting": 200}]}]})"));
  const provtool::Bytes Scrambled =
      provtool::BuildProvisioningFile(Parse(R"({"Format": "1.0", "Records": [{"Scrambled": true,
      "Entries": [{"CurrentCredential": "Engine-Admin1"}, {"ByteSetting": 200}]}]})"));
  // Scrambling must not change a length. Equal sizes also keep the byte by byte comparison below
  // within both files.
  ASSERT_EQ(Plain.size(), Scrambled.size());
  // The first record's slot follows the 512-byte header block, and EntryOffset is counted from the
  // start of the record.
  const size_t Slot = 512, EntryOffset = provtool::TOOL_ENTRY_OFFSET;
  EXPECT_EQ(Scrambled[Slot + PROVISIONING_RECORD_FLAGS], PROVISIONING_RECORD_PENDING | PROVISIONING_RECORD_SCRAMBLED);
  // The range runs to the end of the file, not just to the last entry, so the unused rest of the
  // slot has to be shifted as well.
  for (size_t Offset = Slot + EntryOffset; Offset < Plain.size(); ++Offset) {
    // The addition is done in int, while the stored byte wraps at 256. The cast cuts the sum back
    // to a byte, as a sum of 300 would be stored as 44; without it such a byte would not match.
    ASSERT_EQ(Scrambled[Offset], static_cast<uint8_t>(Plain[Offset] + PROVISIONING_SCRAMBLE_KEY)) << Offset;
  }
  // The rest of the record header must be the same in both files. The comparison starts at byte 8
  // so that it leaves out the flags, which differ by design.
  EXPECT_TRUE(std::equal(Plain.begin() + Slot + 8, Plain.begin() + Slot + EntryOffset, Scrambled.begin() + Slot + 8));
}

TEST(ProvtoolValues, SlotsTakeTheLargestRecordOrTheGivenSize) {
  // 224 characters is the longest TextSetting allowed. Three of them hold 672 bytes of text, more
  // than one 512-byte block and well within two.
  const std::string Text = R"({"TextSetting": ")" + std::string(224, 't') + "\"}";
  const std::string Long = Text + ", " + Text + ", " + Text;
  const provtool::Bytes Smallest = provtool::BuildProvisioningFile(Parse(
      R"({"Format": "2.1", "Records": [{"Entries": [{"CurrentCredential": "a"}]}, {"Entries": [{"CurrentCredential": "b"}, )" +
      Long + "]}]}"));
  const ProvisioningHeaderFields Fields = ReadProvisioningHeaderFields(Smallest.data());
  // The second record needs two blocks, and because slots in a file share one size, the first
  // record gets a slot of two blocks too.
  EXPECT_EQ(Fields.RecordBlockCount, 2);
  // One header block and two slots of two blocks: (1 + 2 * 2) * 512 = 2560 bytes.
  EXPECT_EQ(Smallest.size(), (1u + 2 * 2) * 512);
  // The record header keeps the blocks the record itself fills, here 1, even though its slot is
  // two blocks long.
  EXPECT_EQ(ProvisioningRead16(Smallest.data() + 512 + PROVISIONING_RECORD_BLOCK_COUNT), 1) << "the record's own size";
  // A slot size that is given is a fixed limit: a record too large for it is an error, and the
  // slot is not enlarged.
  EXPECT_THAT(MessageOf(R"({"Format": "2.1", "SlotBlocks": 1, "Records": [{"Entries": [{"CurrentCredential": "b"}, )" +
                        Long + "]}]}"),
              HasSubstr("record 1: its entries need 2 blocks, but SlotBlocks is 1"));
}

// ---- One message per broken rule -------------------------------------------------------------
struct BadCase {
  // Becomes part of the test's name, so it must be unique in the list and hold only letters,
  // digits or underscores.
  const char *Name;
  // The complete JSON text of a description, not just an entry; OneRecord wraps the cases that
  // need only entries.
  std::string Description;
  std::string Message;  // the whole message (the parser's own words follow "not valid JSON")
};
// GoogleTest finds this function through the type's namespace, so it has to stay beside BadCase.
// It prints the case's name where the default would be a dump of the object's bytes.
void PrintTo(const BadCase &Case, std::ostream *Out) { *Out << Case.Name; }

class BadDescriptionTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadDescriptionTest, GivesOneClearMessage) {
  ScriptedInputs Inputs;
  // A variable that is set but empty must give a different message from one that is not set, so
  // this one exists here while NOT_SET_HERE is deliberately left out.
  Inputs.Variables["EMPTY_HERE"] = "";
  const std::string Message = MessageOf(GetParam().Description, Inputs);
  // Compared as a prefix, so a case may stop where the exact wording does not matter: the one for
  // deep nesting gives only \"$\", and the one for broken JSON ends before the parser's own
  // explanation.
  EXPECT_THAT(Message, ::testing::StartsWith(GetParam().Message));
  // OneRecord puts this credential into its descriptions, so the check covers errors in
  // neighbouring entries as well as those in the credential itself.
  EXPECT_THAT(Message, Not(HasSubstr("Engine-Admin1")));
}

// A valid domain name of Length characters: labels of 50 letters between dots.
std::string Domain(size_t Length) {
  // Dots fall on indexes 50, 101, 152 and so on. A Length that is a multiple of 51 would end in a
  // dot and no longer be a plain valid name; the lengths used here, 192 and 250, end in letters.
  std::string Name;
  for (size_t Index = 0; Index < Length; ++Index) Name.push_back((Index + 1) % 51 == 0 ? '.' : 'd');
  return Name;
}

// Returns Count items joined by commas, ready for OneRecord. The digest is 40 hex digits, the 20
// bytes of SHA-1, and the names run h0, h1 and so on, so each hash is valid and distinct and only
// their number can break a rule.
std::string Hashes(int Count) {
  std::string List;
  for (int Index = 0; Index < Count; ++Index) {
    List += std::string(Index ? ", " : "") + R"({"HashToAdd": {"Algorithm": "SHA-1", "Digest": ")" +
            std::string(40, '1') + R"(", "Name": "h)" + std::to_string(Index) + "\"}}";
  }
  return List;
}

// Cases sit just past a limit where there is one: 256 for a byte, 65536 for 16 bits, 225
// characters of text. The FQDN cases both reach 256, as 63 + 1 + 192 and as 5 + 1 + 250, and blame
// whichever of the two entries comes later, so the order of the entries changes the message. When
// adding a case built with OneRecord, count its first entry as number 2.
INSTANTIATE_TEST_SUITE_P(
    Provtool, BadDescriptionTest,
    ::testing::Values(
        BadCase{"UnknownEntryName", OneRecord(R"({"Wordsetting": 1})"),
                "record 1, entry 2: unknown entry \"Wordsetting\" (did you mean \"WordSetting\"?)"},
        BadCase{"UnknownEntry", OneRecord(R"({"Colour": 1})"), "record 1, entry 2: unknown entry \"Colour\""},
        BadCase{
            "WrongType", OneRecord(R"({"WordSetting": "ten"})"),
            "record 1, entry 2 (WordSetting): wrong type: expected a number 0 to 65535 (only 16 bits are sent), got "
            "a string"},
        BadCase{"FlagOfText", OneRecord(R"({"OnOffSetting": "on"})"),
                "record 1, entry 2 (OnOffSetting): wrong type: expected true or false, got a string"},
        BadCase{"OutOfRange", OneRecord(R"({"ByteSetting": 256})"),
                "record 1, entry 2 (ByteSetting): value 256 is too large: expected a number 0 to 255"},
        BadCase{
            "BeyondSixtyFourBits", OneRecord(R"({"ByteSetting": 18446744073709551616})"),
            "record 1, entry 2 (ByteSetting): value 1.8446744073709552e+19 is too large: expected a number 0 to 255"},
        BadCase{"BeyondADouble", OneRecord(R"({"ByteSetting": 1e999})"),
                "description: malformed JSON: number overflow parsing '1e999'"},
        BadCase{"Fraction", OneRecord(R"({"ByteSetting": 1.5})"),
                "record 1, entry 2 (ByteSetting): wrong type: expected a number 0 to 255, got a fraction"},
        BadCase{
            "WordAbove16Bits", OneRecord(R"({"WordSetting": 65536})"),
            "record 1, entry 2 (WordSetting): value 65536 is too large: expected a number 0 to 65535 (only 16 bits are "
            "sent)"},
        BadCase{"NotAValidValue", OneRecord(R"({"TriStateFirst": 2})"),
                "record 1, entry 2 (TriStateFirst): value 2 is not valid: length 1, value 0, 1 or 255"},
        BadCase{"EngineSetting7OfFive", OneRecord(R"({"EngineSetting7": 5})"),
                "record 1, entry 2 (EngineSetting7): value 5 is not valid: length 1, value 0 or 1"},
        BadCase{"EnableManageabilityFalse", OneRecord(R"({"EnableManageability": false})"),
                "record 1, entry 2 (EnableManageability): value 0 is not valid: length 1, value 1"},
        BadCase{"TextTooLong", OneRecord(R"({"TextSetting": ")" + std::string(225, 'x') + "\"}"),
                "record 1, entry 2 (TextSetting): length 225 is not allowed: length 1 to 224"},
        BadCase{"BinarySettingOf15Bytes", OneRecord(R"({"BinarySetting": ")" + std::string(30, '0') + "\"}"),
                "record 1, entry 2 (BinarySetting): length 15 is not allowed: length 16 (the driver would skip it "
                "without a message)"},
        BadCase{"AddressOfNoKind", OneRecord(R"({"ServerIpAddress": "300.1.1.1"})"),
                "record 1, entry 2 (ServerIpAddress): expected an IPv4 address such as \"192.168.0.1\" or an IPv6 "
                "address such as \"fe80::1\""},
        BadCase{"DigestOfTheWrongSize",
                OneRecord(R"({"HashToAdd": {"Algorithm": "SHA-256", "Digest": "00112233", "Name": "x"}})"),
                "record 1, entry 2 (HashToAdd): Digest: 4 bytes, but a SHA-256 digest has 32"},
        BadCase{"UnknownAlgorithm", OneRecord(R"({"HashToAdd": {"Algorithm": "MD5", "Digest": "00", "Name": "x"}})"),
                "record 1, entry 2 (HashToAdd): Algorithm: expected \"SHA-1\", \"SHA-256\" or \"SHA-384\""},
        BadCase{"HashNameTooLong",
                OneRecord(R"({"HashToAdd": {"Algorithm": "SHA-384", "Digest": ")" + std::string(96, '0') +
                          R"(", "Name": ")" + std::string(32, 'n') + "\"}}"),
                "record 1, entry 2 (HashToAdd): Name: 32 bytes, but with SHA-384 at most 31 fit"},
        BadCase{"TooManyHashes", OneRecord(Hashes(4)),
                "record 1, entry 5 (HashToAdd): more than three hashes; the driver adds at most three from a record "
                "(with more it adds none)"},
        BadCase{"FqdnTooLong",
                OneRecord(R"({"HostName": ")" + std::string(63, 'h') + R"("}, {"DomainName": ")" + Domain(192) + "\"}"),
                "record 1, entry 3 (DomainName): host name, \".\" and domain name take 256 bytes; the FQDN holds at "
                "most 255"},
        BadCase{"FqdnTooLongByTheHost", OneRecord(R"({"DomainName": ")" + Domain(250) + R"("}, {"HostName": "abcde"})"),
                "record 1, entry 3 (HostName): host name, \".\" and domain name take 256 bytes; the FQDN holds at most "
                "255"},
        BadCase{
            "MissingCredential",
            R"({"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": "a"}]}, {"Entries": [{"ByteSetting": 1}]}]})",
            "record 2: no CurrentCredential; the driver never applies a record without one"},
        BadCase{
            "CredentialTooLong",
            R"({"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": "Engine-Admin1Engine-Admin1Engine-Admin1"}]}]})",
            "record 1, entry 1 (CurrentCredential): length 39 is not allowed: length 0 to 32"},
        BadCase{"CredentialTwice", OneRecord(R"({"CurrentCredential": "other"})"),
                "record 1, entry 2 (CurrentCredential): given twice; the driver uses only the first"},
        BadCase{"CredentialFromAnUnsetVariable",
                R"({"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": {"env": "NOT_SET_HERE"}}]}]})",
                "record 1, entry 1 (CurrentCredential): the environment variable NOT_SET_HERE is not set"},
        BadCase{"CredentialFromAnEmptyInput",
                R"({"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": {"stdin": true}}]}]})",
                "record 1, entry 1 (CurrentCredential): standard input ended before the credential was read"},
        BadCase{"Ipv6AddressesOutsideMode0", OneRecord(R"({"Ipv6Config": {"Mode": 1, "Addresses": ["fe80::1"]}})"),
                "record 1, entry 2 (Ipv6Config): Addresses are sent only with Mode 0; the driver would drop them with "
                "Mode 1"},
        BadCase{"UnknownPart", OneRecord(R"({"WiredIpv4Parameters": {"Router": "1.1.1.1"}})"),
                "record 1, entry 2 (WiredIpv4Parameters): unknown part \"Router\" (known: Address, SubnetMask, "
                "Gateway, PrimaryDns, SecondaryDns)"},
        BadCase{"RecordTooLong", OneRecord([] {
                  // The text alone is 22 * 224 = 4928 bytes, which would still fit into the 5120 -
                  // 20 = 5100 bytes a record has for entries. The remaining 172 bytes are less
                  // than 8 for each of the 22 entries, so it is the space the entries take beyond
                  // their text that pushes the record to 11 blocks.
                  std::string List;
                  for (int I = 0; I < 22; ++I)
                    List += std::string(I ? ", " : "") + R"({"TextSetting": ")" + std::string(224, 't') + "\"}";
                  return List;
                }()),
                "record 1: its entries need 11 blocks; a record holds at most 10 blocks (5120 bytes, with its 20-byte "
                "header)"},
        BadCase{"KeepRecordsInVersion10",
                R"({"Format": "1.0", "KeepRecords": true, "Records": [{"Entries": [{"CurrentCredential": "a"}]}]})",
                "KeepRecords: has no effect in format 1.0 (the driver consumes the records anyway); use 2.0 or later"},
        BadCase{"UnknownFormat", OneRecord("", "2.2"),
                "Format: expected one of \"1.0\", \"2.0\", \"2.1\", \"3.0\", \"4.0\""},
        BadCase{
            "UnknownKey", R"({"Format": "2.0", "Record": []})",
            "description: unknown key \"Record\" (did you mean \"Records\"?); expected one of: Format, KeepRecords, "
            "SlotBlocks, Records, Comment, comment"},
        BadCase{"RepeatedKey", R"({"Format": "2.0", "Format": "4.0", "Records": []})",
                "$: the key \"Format\" is given twice (JSON would keep only the last)"},
        BadCase{
            "RepeatedKeyInAnEntry",
            R"({"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": "a", "CurrentCredential": "b"}]}]})",
            "$.Records[0].Entries[0]: the key \"CurrentCredential\" is given twice"},
        BadCase{"TooDeep", std::string(100, '[') + std::string(100, ']'), "$"},
        BadCase{"EmptyCredential", R"({"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": ""}]}]})",
                "record 1, entry 1 (CurrentCredential): the credential is empty"},
        BadCase{"CredentialFromAnEmptyVariable",
                R"({"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": {"env": "EMPTY_HERE"}}]}]})",
                "record 1, entry 1 (CurrentCredential): the environment variable EMPTY_HERE is empty; a credential "
                "cannot be"},
        BadCase{"HostNameWithUnderscore", OneRecord(R"({"HostName": "ws_0042"})"),
                "record 1, entry 2 (HostName): \"ws_0042\" is not a valid host name (RFC 1123): \"_\" is not a letter, "
                "digit or hyphen"},
        BadCase{"HostNameOfTwoLabels", OneRecord(R"({"HostName": "ws.corp"})"),
                "record 1, entry 2 (HostName): \"ws.corp\" is not a valid host name (RFC 1123): a host name is one "
                "label; the rest goes into DomainName"},
        BadCase{"HostNameEndingInAHyphen", OneRecord(R"({"HostName": "ws-"})"),
                "record 1, entry 2 (HostName): \"ws-\" is not a valid host name (RFC 1123): a label begins or ends "
                "with a hyphen"},
        BadCase{"EmptyHostName", OneRecord(R"({"HostName": ""})"),
                "record 1, entry 2 (HostName): an empty host name is not a valid one (RFC 1123)"},
        BadCase{"DomainWithAnEmptyLabel", OneRecord(R"({"DomainName": "corp..example"})"),
                "record 1, entry 2 (DomainName): \"corp..example\" is not a valid domain name (RFC 1123): an empty "
                "label"},
        BadCase{"DomainLabelTooLong", OneRecord(R"({"DomainName": ")" + std::string(64, 'd') + ".com\"}"),
                "record 1, entry 2 (DomainName): \"" + std::string(64, 'd') +
                    ".com\" is not a valid domain name (RFC "
                    "1123): the label \"" +
                    std::string(64, 'd') + "\" is longer than 63 characters"},
        BadCase{"ServerNameWithASpace", OneRecord(R"({"ServerName": "mgmt server"}, {"ServerPort": 16993})"),
                "record 1, entry 2 (ServerName): \"mgmt server\" is not a valid server name (RFC 1123)"},
        BadCase{"ServerNameWithoutPort", OneRecord(R"({"ServerName": "mgmt.corp.example.com"})"),
                "record 1, entry 2 (ServerName): no ServerPort in the record; give the port the server listens on"},
        BadCase{"PortZero", OneRecord(R"({"ServerName": "mgmt.corp.example.com"}, {"ServerPort": 0})"),
                "record 1, entry 3 (ServerPort): port 0 is not a port a server listens on: expected 1 to 65535"},
        BadCase{"EntryOfTwoKeys", OneRecord(R"({"ByteSetting": 1, "OnOffSetting": true})"),
                "record 1, entry 2: expected an object with one key, the entry's name"},
        BadCase{"NotJson", "{\"Format\": ", "description: malformed JSON at line 1, column 12: "}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// A credential whose JSON string is broken never reaches the message: the position and what was
// expected do.
TEST(ProvtoolCredentials, ABrokenStringIsNeverQuoted) {
  const std::string Start = R"({"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": )";
  const std::vector<std::pair<std::string, std::string>> Cases = {
      {"\"S3cr3tMarker-42",
       "line 1, column 82: syntax error while parsing value - invalid string: missing closing quote"},
      {"\"S3cr3tMarker-42\\q\"}]}]}", "invalid string: forbidden character after backslash"},
      {"\"S3cr3tMarker-42\\u12\"}]}]}", "invalid string: '\\u' must be followed by 4 hex digits"},
      {"\"S3cr3tMarker-42\x01\"}]}]}", "invalid string: control character U+0001 (SOH) must be escaped"},
      {"\"S3cr3tMarker-42\xFF\"}]}]}", "invalid string: ill-formed UTF-8 byte"},
      {"S3cr3tMarker-42}]}]}", "syntax error while parsing value - invalid literal"},
      {"\"S3cr3tMarker-42\" \"x\"}]}]}", "unexpected string literal; expected '}'"},
  };
  for (const auto &[Tail, Expected] : Cases) {
    SCOPED_TRACE(Tail);
    ScriptedInputs Inputs;
    try {
      provtool::ParseDescriptionText(Start + Tail, Inputs.Get());
      ADD_FAILURE() << "accepted";
    } catch (const provtool::DescriptionError &Error) {
      EXPECT_THAT(Error.what(), HasSubstr(Expected));
      EXPECT_THAT(Error.what(), Not(HasSubstr("S3cr3t")));
      EXPECT_THAT(Error.what(), Not(HasSubstr("last read")));
    }
  }
}

// Credentials from the environment and from standard input reach the file, and only there.
TEST(ProvtoolCredentials, ComeFromTheEnvironmentOrStandardInput) {
  // The two credentials have different texts, so a mix-up of the sources would be noticed, yet
  // share the beginning From-, so one search further down covers both.
  ScriptedInputs Inputs;
  Inputs.Variables["SETUP_CREDENTIAL"] = "From-The-Environment";
  // Stands for a single line on standard input, given without a line end; a second credential read
  // from there would find the input at its end.
  Inputs.Lines = {"From-Standard-Input"};
  const provtool::FileSpec Spec = provtool::ParseDescriptionText(
      R"({"Format": "2.0", "Records": [{"Entries": [{"CurrentCredential": {"env": "SETUP_CREDENTIAL"}},
                                                     {"NewCredential": {"stdin": true}}]}]})",
      Inputs.Get());
  // The value is a container of bytes, so it is copied into a string before it is compared with
  // text.
  EXPECT_EQ(std::string(Spec.Records[0].Entries[0].Value.begin(), Spec.Records[0].Entries[0].Value.end()),
            "From-The-Environment");
  EXPECT_EQ(std::string(Spec.Records[0].Entries[1].Value.begin(), Spec.Records[0].Entries[1].Value.end()),
            "From-Standard-Input");
  const provtool::Bytes File = provtool::BuildProvisioningFile(Spec);
  // With false the credentials must be hidden, and this looks at the rendered text, which is what
  // a user would see.
  const std::string Shown = provtool::RenderDescription(provtool::DescribeFile(File, false));
  EXPECT_THAT(Shown, Not(HasSubstr("From-")));
  // 20 is the length of From-The-Environment; the other credential has 19 bytes, so this line can
  // only come from the first entry.
  EXPECT_THAT(Shown, HasSubstr("<hidden, 20 bytes>"));
  // The same file shown with credentials in clear proves that the value was stored, so its absence
  // above is due to hiding and not to a lost entry.
  EXPECT_THAT(provtool::RenderDescription(provtool::DescribeFile(File, true)), HasSubstr("\"From-Standard-Input\""));
}

}  // namespace
