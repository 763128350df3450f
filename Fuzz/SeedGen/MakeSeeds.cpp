// SPDX-License-Identifier: BSD-2-Clause-Patent
// Writes the seed corpora and dictionaries of the fuzz targets:
//   fuzz_seeds [FUZZ_DIR]    (default: the source tree's Fuzz/)
// Each seed is laid out exactly as its harness reads its input (see Fuzz/Harness/*.cpp), so a
// seed is a meaningful scenario from the first run: provisioning files from the test builder,
// engine scripts, and consent images cut from the shared realistic pictures.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ConsentReference.h"
#include "HarnessSupport.h"
#include "ProvisioningFileBuilder.h"
#include "Provisioning/ProvisioningFormat.h"

namespace {

using fuzz::Bytes;
using namespace provtest;
namespace fs = std::filesystem;

// Mirrors FuzzInput: little-endian values and length-prefixed runs.
struct Writer {
  Bytes Out;
  Writer &B(uint8_t Value) {
    Out.push_back(Value);
    return *this;
  }
  // The low byte goes first and each cast drops the higher bits, so W16(1024) appends 00 04. W32
  // is two W16 calls, low half first.
  Writer &W16(uint16_t Value) { return B(static_cast<uint8_t>(Value)).B(static_cast<uint8_t>(Value >> 8)); }
  Writer &W32(uint32_t Value) { return W16(static_cast<uint16_t>(Value)).W16(static_cast<uint16_t>(Value >> 16)); }
  Writer &Raw(const Bytes &Bytes) {
    Out.insert(Out.end(), Bytes.begin(), Bytes.end());
    return *this;
  }
  // The length prefix holds 16 bits, so a run may be at most 65535 bytes long. A longer one would
  // carry a wrapped length in front of all its bytes, and a reader would take the rest of the run
  // for the fields that follow.
  Writer &Sized(const Bytes &Bytes) { return W16(static_cast<uint16_t>(Bytes.size())).Raw(Bytes); }
};

// Set once at the start of main. Save and Dictionaries build their paths from it, so neither may
// run before that.
fs::path gRoot;

// Creates the target's corpus directory when needed and replaces a seed of the same name. Names
// must therefore differ within one target, or the later seed silently takes the earlier one's
// place. Seeds under names that are no longer generated stay on disk.
void Save(const std::string &Target, const std::string &Name, const Bytes &Bytes) {
  const fs::path Dir = gRoot / "corpus" / Target;
  fs::create_directories(Dir);
  std::ofstream Out(Dir / Name, std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

// Its 13 bytes suit the harnesses: at most 32, so they hand it to the engine as the credential to
// accept, and at least 8 with no zero byte, so it also counts as a pool secret. It must hold no
// quote or backslash either, because ProvisioningWords writes it into the dictionaries unescaped.
constexpr const char *CREDENTIAL = "Engine-Admin1";

// The base of the records below. The credential comes first, so an entry added later is tried
// against an engine that accepts the record's credential.
RecordBuilder Record() {
  RecordBuilder R;
  R.Credential(CREDENTIAL);
  return R;
}

// ---- Provisioning files --------------------------------------------------------------------------
// The header byte the driver never reads (27) chooses keys and engine in the boot harness.
// Byte 18 (also never read) adds other volumes and bracket refusals; bytes 19 and 20 fail the
// n-th file operation and the n-th allocation.
Bytes FileWith(ProvisioningFileBuilder File, uint8_t Variant = 0, uint8_t Volumes = 0, uint8_t FileFault = 0,
               uint8_t PoolFault = 0) {
  // The builder is taken by value, so the patches do not reach the caller's copy and one builder
  // can serve many seeds. The second patch starts at byte 18 and covers 18, 19 and 20 in that
  // order. With all four values zero, the harness answers with Enter, leaves the engine as booted,
  // adds no volumes and injects no failure.
  return File.Patch(27, {Variant}).Patch(18, {Volumes, FileFault, PoolFault}).Build();
}

RecordBuilder EveryEntry() {
  RecordBuilder R = Record();
  R.NewCredential("Fresh-Secret-42")
      .Entry("EngineSetting7", U8(1))
      .Entry("BinarySetting", Repeat(0x42, 16))
      .Entry("TextSetting", Text("text setting"))
      .Entry("ServerName", Text("presence.example.com"))
      .Entry("GuardedSwitch", U8(1))
      .Entry("DefaultHashState", U8(1))
      .Entry("AddedHashAction", U8(1))
      .Entry("HashToAdd", Hash(2, "Root-A"))
      .Entry("FlagPair", U8(7))
      .Entry("HostName", Text("host"))
      .Entry("DomainName", Text("example.com"))
      .Entry("WiredIpv4Mode", U8(2))
      .Entry("WordSetting", U32(0x12345))
      .Entry("ServerIpAddress", Ipv4("192.168.0.1"))
      .Entry("ServerPort", U16(16993))
      .Entry("WiredIpv4Parameters", Concat({Ipv4("192.168.0.10"), Ipv4("255.255.255.0"), Ipv4("192.168.0.1"),
                                            Ipv4("8.8.8.8"), Ipv4("8.8.4.4")}))
      .Entry("ByteSetting", U8(9))
      .Entry("Ipv6Config", Ipv6ConfigValue(0, 1, 2, {}, {Ipv6("fe80::1"), Ipv6("2001:db8::2")}))
      .Entry("FqdnOption1", U8(1))
      .Entry("FqdnOption2", U8(0))
      .Entry("OnOffSetting", U8(1))
      .Entry("TriStateFirst", U8(255))
      .Entry("TriStateSecond", U8(1))
      .Entry("ProvisioningModeRequest", U8(1))
      .Entry("HoldRecord", U8(0));
  return R;
}

// Name becomes the seed's file name. The same list feeds three targets, and format_checks puts
// file_ or record_ in front of it because it saves each record in both forms.
struct NamedRecord {
  std::string Name;
  RecordBuilder Record;
};

std::vector<NamedRecord> Records() {
  std::vector<NamedRecord> Out;
  Out.push_back({"credential_only", Record()});
  Out.push_back({"every_entry", EveryEntry()});
  Out.push_back({"every_entry_scrambled", EveryEntry().Scrambled()});
  Out.push_back({"hashes", Record()
                               .Entry("HashToAdd", Hash(1, "Sha1-Root"))
                               .Entry("HashToAdd", Hash(2, "Sha256-Root"))
                               .Entry("HashToAdd", Hash(3, "Sha384-Root"))
                               .Entry("AddedHashAction", U8(2))
                               .Entry("DefaultHashState", U8(0))});
  Out.push_back({"fqdn_long", Record().Entry("DomainName", Repeat('d', 200)).Entry("HostName", Repeat('h', 60))});
  Out.push_back({"server_ipv6", Record()
                                    .Entry("ServerIpAddress", Ipv6("2001:db8::1"))
                                    .Entry("ServerName", Repeat('s', 256))
                                    .Entry("ServerPort", U16(443))});
  Out.push_back({"enable_manageability", Record().Entry("EnableManageability", U8(1)).Entry("WordSetting", U32(5))});
  Out.push_back({"leave_provisioning", Record().Entry("ProvisioningModeRequest", U8(0))});
  Out.push_back({"held", Record().Entry("HoldRecord", U8(1))});
  Out.push_back({"unknown_entry", Record().Entry(3, 1, U8(0))});
  Out.push_back({"bad_values", Record()
                                   .Entry("EngineSetting7", U8(5))
                                   .Entry("FlagPair", U8(4))
                                   .Entry(2, 29, U8(9))
                                   .Entry("TextSetting", Bytes())});
  Out.push_back({"truncated_entry", Record().RawEntry(2, 3, 600, Text("runs past the record"))});
  // A SHA-256 hash whose name length (40) runs past its value, which holds only 5 name bytes.
  Bytes PastValue = Concat({U8(2), Repeat(0x5A, 32), U8(40), Text("short")});
  Out.push_back({"hash_name_past_value", Record().Entry("HashToAdd", PastValue)});
  Out.push_back({"two_blocks", Record()
                                   .Entry("ServerName", Repeat('n', 256))
                                   .Entry("TextSetting", Repeat('t', 224))
                                   .Entry("DomainName", Repeat('e', 250))
                                   .BlockCount(2)});
  Out.push_back({"terminated", Record().Terminator().Entry("WordSetting", U32(1))});
  return Out;
}

// Here the input is the file itself, with no framing around it. The seeds run from plain one-slot
// files, through format rows and slot states, to the variants that the harness reads from header
// bytes 18 to 20 and 27.
void ProvisioningBootSeeds() {
  for (const NamedRecord &Named : Records()) {
    ProvisioningFileBuilder File;
    File.Add(Named.Record);
    Save("provisioning_boot", Named.Name, FileWith(File));
  }
  // The loop casts every integer between the two enumerators to a row, so the FormatRow values
  // must stay contiguous. The row number is also the WordSetting value, which tells the seeds
  // apart by content.
  for (int Row = FORMAT_1_0; Row <= FORMAT_4_0; ++Row) {
    ProvisioningFileBuilder File;
    File.Format(static_cast<FormatRow>(Row)).Add(Record().Entry("WordSetting", U32(Row)));
    Save("provisioning_boot", "format_row_" + std::to_string(Row), FileWith(File));
  }
  {
    ProvisioningFileBuilder File;
    // With the counter at 1, the slot on offer is the second one, which holds the scrambled
    // record. When it is consumed, the counter must become 2. Slots of two blocks put 1024 bytes
    // between one record and the next.
    File.Add(Record().Entry("WordSetting", U32(1))).Add(Record().Scrambled()).Add(Record()).Consumed(1).SlotBlocks(2);
    Save("provisioning_boot", "three_slots_one_consumed", FileWith(File));
  }
  {
    ProvisioningFileBuilder File;
    // The harness demands that a file with this flag come back unchanged, even after its record
    // has been applied.
    File.Format(FORMAT_2_0).KeepRecords().Add(Record());
    Save("provisioning_boot", "keep_records", FileWith(File));
  }
  {
    ProvisioningFileBuilder File;
    // With RecordPending clear the harness calls the slot stale and expects it to be consumed
    // without the record being applied. That does not depend on the user, so the Escape variant
    // below must end the same way.
    File.Add(Record().Pending(false));
    Save("provisioning_boot", "stale_slot", FileWith(File));
    Save("provisioning_boot", "stale_slot_escape", FileWith(File, 1));
  }
  {
    ProvisioningFileBuilder File;
    // One file serves all the seeds in this block; only the patched header bytes differ. Its
    // two-block header keeps the slot from following directly after the first 512 bytes.
    File.Add(Record().Entry("WordSetting", U32(3))).HeaderBlocks(2);
    // Variants 1 to 3 select the keys: Escape first, a failed first read, or one Enter followed by
    // failed reads only. After the scripts of 1 and 2 run out, further prompts get Enter.
    Save("provisioning_boot", "escape", FileWith(File, 1));
    Save("provisioning_boot", "first_read_fails", FileWith(File, 2));
    Save("provisioning_boot", "reads_fail_after_consent", FileWith(File, 3));
    // Volumes is a bit set: 3 is the internal disk (1) plus the read-only stick (2), both added
    // before the writable stick. Bits 4 and 8 make the configuration bracket fail, by a refusal or
    // a transport error, and the harness then requires an unchanged file.
    Save("provisioning_boot", "disk_and_read_only_stick_first", FileWith(File, 0, 3));
    Save("provisioning_boot", "bracket_begun", FileWith(File, 0, 4));
    Save("provisioning_boot", "bracket_fails", FileWith(File, 0, 8));
    // The counter's write fails (operation 17), the record buffer cannot be allocated.
    Save("provisioning_boot", "counter_write_fails", FileWith(File, 0, 0, 17));
    // The last two arguments are ordinals: here the third allocation fails, below the ninth file
    // operation. They follow the order in which the driver opens, reads, writes and allocates, so
    // when that order changes, these numbers must be found again or the seeds hit a different step
    // than their names say.
    Save("provisioning_boot", "no_memory", FileWith(File, 0, 0, 0, 3));
    Save("provisioning_boot", "slot_read_fails", FileWith(File, 0, 0, 9));
  }
  {
    ProvisioningFileBuilder File;
    File.Add(Record().Entry("EnableManageability", U8(1)).Entry("ByteSetting", U8(1)));
    // Bits 2 and 3 of the variant select the engine: 4 >> 2 = 1 turns manageability off, 8 >> 2 =
    // 2 sets provisioning state 1, and 12 >> 2 = 3 sets state 2. The low two bits stay zero, so
    // the keys are Enter throughout.
    Save("provisioning_boot", "feature_off", FileWith(File, 4));
    ProvisioningFileBuilder Mode;
    Mode.Add(Record().Entry("ProvisioningModeRequest", U8(0)));
    Save("provisioning_boot", "in_provisioning_mode", FileWith(Mode, 8));
    Save("provisioning_boot", "provisioned_already", FileWith(File, 12));
  }
  {
    ProvisioningFileBuilder File;
    // The record claims 3 blocks, 1536 bytes, while its slot holds only 2, 1024 bytes, so its
    // stated end lies outside the data loaded for it.
    File.Add(Record().BlockCount(3)).SlotBlocks(2);
    Save("provisioning_boot", "record_longer_than_slot", FileWith(File));
  }
}

// ---- The record interpreter: engine state, keys, overrides, then the record ---------------------
Bytes InterpreterInput(const Bytes &Record, uint8_t State = 0, uint8_t Hashes = 0,
                       const std::function<void(Writer &)> &Overrides = nullptr) {
  Writer W;
  W.B(State);
  // The harness reads a delay byte only when manageability is off and the engine is to become
  // ready at some point. State 1 therefore writes it and state 3, never ready, does not.
  if ((State & 1) != 0 && (State & 2) == 0) W.B(1);
  W.B(Hashes);
  // Present only with bit 8 of Hashes. The harness takes it modulo 40, so 34 stays 34: with Hashes
  // 2 | 8 the engine reports 34 entries while it holds two built-in and two added ones.
  if ((Hashes & 8) != 0) W.B(34);
  W.B(1).B(0);  // one pending mode change reading; the wired interface is present
  W.B(0);       // no key steps: Enter at every prompt
  W.B(1);
  // A callback must write the override count itself before the overrides, since the single zero
  // below, meaning none, is written only when there is no callback.
  if (Overrides)
    Overrides(W);
  else
    W.B(0);
  // The record goes last and without a length, because the harness takes all remaining input as
  // the record buffer.
  W.Raw(Record);
  return W.Out;
}

// The index of a code in the harness's table of kernel and management codes.
uint8_t CodeIndex(uint32_t Code) {
  // Kernel codes first, then management codes, as RunRecordInterpreter joins them before drawing
  // overrides. In any other order the index would name a different code. The index is stored in
  // one byte, so the joined table may hold at most 256 codes.
  std::vector<uint32_t> Codes = fuzz::KernelCodes();
  Codes.insert(Codes.end(), fuzz::ManagementCodes().begin(), fuzz::ManagementCodes().end());
  for (size_t Index = 0; Index < Codes.size(); ++Index)
    if (Codes[Index] == Code) return static_cast<uint8_t>(Index);
  // Nothing catches this, so a code dropped from the tables ends the generator instead of yielding
  // a seed that overrides some other request.
  throw std::runtime_error("unknown code");
}

void RecordInterpreterSeeds() {
  for (const NamedRecord &Named : Records()) {
    // The buffer is the record's block count times 512 bytes, so it ends with the record's last
    // block.
    const Bytes Plain = Named.Record.Build(Named.Record.Blocks() * BLOCK);
    Save("record_interpreter", Named.Name, InterpreterInput(Plain));
  }
  const RecordBuilder EveryRecord = EveryEntry();
  const Bytes Every = EveryRecord.Build(EveryRecord.Blocks() * BLOCK);
  Save("record_interpreter", "every_entry_feature_off", InterpreterInput(Every, 1));
  // State 0x94 gives provisioning state (0x94 >> 2) & 3 = 1, the lock HOB for engine setting 7 and
  // a switch guard of 3. Hashes 3 adds three entries. The record does ask for setting 7, which
  // puts the harness's check that a locked setting is never written to work.
  Save("record_interpreter", "every_entry_in_mode_locked", InterpreterInput(Every, 4 | 0x10 | 0x80, 3));
  const RecordBuilder HashRecord = Records()[3].Record;
  const Bytes Hashes = HashRecord.Build(HashRecord.Blocks() * BLOCK);
  Save("record_interpreter", "hashes_many_listed", InterpreterInput(Hashes, 0, 2 | 8));
  // The engine refuses a provisioning-state read; the hash listing answers an odd count.
  Save("record_interpreter", "refused_state", InterpreterInput(Every, 0, 0, [](Writer &W) {
         // The first byte is the number of overrides, the second the index of the code they apply
         // to. The remaining bytes are the fields that ScriptOverrides draws for that override.
         W.B(1).B(CodeIndex(CMD_GET_PROVISIONING_STATE)).B(0).B(0).B(1).B(1).B(0);
       }));
  Save("record_interpreter", "hash_count_reply", InterpreterInput(Hashes, 0, 0, [](Writer &W) {
         W.B(1).B(CodeIndex(CMD_ENUMERATE_HASH_ENTRIES)).B(0).B(0).B(6).B(4).W32(40);
       }));
  Save("record_interpreter", "verify_transport_fails", InterpreterInput(Every, 0, 0, [](Writer &W) {
         W.B(1).B(CodeIndex(KERNEL_VERIFY_CREDENTIAL)).B(0).B(0).B(0).B(0);
       }));
  // Switching the feature on: the engine gets ready after two readings, or never.
  const RecordBuilder Enable = Records()[6].Record;
  const Bytes EnableBytes = Enable.Build(Enable.Blocks() * BLOCK);
  Save("record_interpreter", "switch_on_delayed", InterpreterInput(EnableBytes, 1));
  Save("record_interpreter", "switch_on_never_ready", InterpreterInput(EnableBytes, 3));
  // Leaving provisioning mode (state 1): refused, and the mode-change reading failing.
  const RecordBuilder Leave = Records()[7].Record;
  const Bytes LeaveBytes = Leave.Build(Leave.Blocks() * BLOCK);
  // State 4 puts the engine in provisioning state 1, so that the record's request to leave the
  // mode has something to leave.
  Save("record_interpreter", "leave_refused", InterpreterInput(LeaveBytes, 4, 0, [](Writer &W) {
         W.B(1).B(CodeIndex(CMD_LEAVE_PROVISIONING_MODE)).B(0).B(0).B(1).B(1).B(0);
       }));
  Save("record_interpreter", "mode_change_fails", InterpreterInput(LeaveBytes, 4, 0, [](Writer &W) {
         W.B(1).B(CodeIndex(CMD_GET_MODE_CHANGE_STATUS)).B(1).B(0).B(0).B(0);
       }));
  // The wired IPv4 settings refused: code 49, a quiet ending.
  Save("record_interpreter", "wired_ipv4_refused", InterpreterInput(Every, 0, 0, [](Writer &W) {
         W.B(1).B(CodeIndex(CMD_SET_WIRED_IPV4_SETTINGS)).B(0).B(0).B(1).B(1).B(0);
       }));
  // A record in a larger buffer, and a buffer shorter than the record says.
  Bytes Longer = Every;
  // Fills up to 1536 bytes with a nonzero value. The harness compares the whole buffer afterwards,
  // so a write behind the record shows up too. The record must stay shorter than three blocks, as
  // resize would otherwise cut it or add nothing.
  Longer.resize(3 * BLOCK, 0xEE);
  Save("record_interpreter", "buffer_beyond_record", InterpreterInput(Longer));
  // 300 bytes are less than one block, so even a record of a single block does not fit.
  Save("record_interpreter", "buffer_short", InterpreterInput(Bytes(Every.begin(), Every.begin() + 300)));
}

// ---- Consent images ----------------------------------------------------------------------------
Bytes LoadFile(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

// The first Rows rows of a real picture's data (rows are stored bottom-up): a shorter picture of
// the same kind.
Bytes Crop(const Bytes &Bmp, uint32_t Rows) {
  // Steps through the data in byte pairs and counts each 00 00, the RLE4 end of line. The pair is
  // included before the loop ends: 04 11 00 00 with Rows 1 returns all four bytes. The count
  // matches real rows only if no literal run or delta holds such a pair itself. Data that ends
  // early is returned as far as its whole pairs go. Bmp must reach at least to BMP_DATA_OFFSET, or
  // the unsigned subtraction wraps.
  const uint8_t *Data = Bmp.data() + fuzz::BMP_DATA_OFFSET;
  size_t Position = 0;
  for (uint32_t Row = 0; Row < Rows && Position + 2 <= Bmp.size() - fuzz::BMP_DATA_OFFSET; Position += 2) {
    if (Data[Position] == 0 && Data[Position + 1] == 0) ++Row;
  }
  return Bytes(Data, Data + Position);
}

struct ConsentImageSeed {
  uint8_t IdIndex;
  uint32_t Width, Height;
  Bytes Colours;
  Bytes Rle;
  // The harness's own dimension values, for sides beyond what DimensionValue can say.
  std::optional<uint16_t> WidthValue = std::nullopt, HeightValue = std::nullopt;
};

Bytes ConsentInput(uint8_t Mode, const std::vector<ConsentImageSeed> &Images,
                   const std::vector<std::pair<uint8_t, uint8_t>> &Steps, const Bytes &Keys,
                   uint16_t ScreenFirst = 1024, uint16_t ScreenSecond = 768) {
  Writer W;
  W.B(Mode).W16(ScreenFirst).W16(ScreenSecond).B(static_cast<uint8_t>(Images.size()));
  for (const ConsentImageSeed &Image : Images) {
    W.B(Image.IdIndex).B(0).W16(Image.WidthValue.value_or(fuzz::DimensionValue(Image.Width)));
    W.W16(Image.HeightValue.value_or(fuzz::DimensionValue(Image.Height)));
    Bytes Colours = Image.Colours;
    Colours.resize(64, 0);
    W.Raw(Colours).Sized(Image.Rle);
  }
  W.B(static_cast<uint8_t>(Steps.size()));
  for (const auto &[Id, Key] : Steps) W.B(Id).B(Key);
  W.B(static_cast<uint8_t>(Keys.size())).Raw(Keys);
  W.B(0);  // no overrides
  return W.Out;
}

void ConsentImageSeeds(const fs::path &Data) {
  const Bytes Real = LoadFile(Data / "consent_1024x768_rle4.bmp");
  const Bytes RealColours(Real.begin() + fuzz::BMP_COLOUR_TABLE_OFFSET, Real.begin() + fuzz::BMP_DATA_OFFSET);
  Bytes Small(16 * 6);
  for (size_t Index = 0; Index < Small.size(); ++Index) Small[Index] = static_cast<uint8_t>(Index % 16);
  const Bytes SmallRle = rle4bmp::EncodeRle4(16, 6, Small);
  Bytes Wide(700 * 3);
  for (size_t Index = 0; Index < Wide.size(); ++Index) Wide[Index] = static_cast<uint8_t>((Index / 7) % 16);
  const Bytes WideRle = rle4bmp::EncodeRle4(700, 3, Wide);
  Bytes Colours(64);
  for (size_t Index = 0; Index < 64; ++Index) Colours[Index] = static_cast<uint8_t>(Index * 5 + 1);
  // Steps: (index into the step ids, index into the step keys); ids 2..5 are indexes 1..4.
  const std::pair<uint8_t, uint8_t> Show2{1, 0}, Show3{2, 0}, End{0, 0}, Show3OnEscape{2, 3};
  // Keys: no key, then Enter, then Escape.
  const Bytes Keys = {0x00, 0x02, 0x01};

  Save("consent_image", "real_picture_rows",
       ConsentInput(0, {{0, 1024, 40, RealColours, Crop(Real, 40)}}, {Show2, End}, {0x02}));
  Save("consent_image", "real_picture_through_requests",
       ConsentInput(1, {{0, 1024, 12, RealColours, Crop(Real, 12)}}, {Show2, End}, {0x02}));
  Save("consent_image", "two_images_escape",
       ConsentInput(0, {{0, 16, 6, Colours, SmallRle}, {1, 700, 3, Colours, WideRle}}, {Show2, Show3OnEscape}, Keys));
  Save("consent_image", "same_image_twice",
       ConsentInput(0, {{0, 16, 6, Colours, SmallRle}}, {Show2, Show2, End}, {0x00, 0x03}));
  Save("consent_image", "wide_three_chunks", ConsentInput(0, {{0, 700, 3, Colours, WideRle}}, {Show2}, {0x02}));
  Save("consent_image", "odd_height_end_of_bitmap",
       ConsentInput(0, {{0, 16, 5, Colours, rle4bmp::EncodeRle4(16, 5, Bytes(Small.begin(), Small.begin() + 80))}},
                    {Show2, Show3}, {0x02, 0x02}));
  Save("consent_image", "short_image", ConsentInput(0, {{0, 4, 1, Colours, {}}}, {Show2}, {0x02}));
  // Odd widths and widths that leave a pair of pixels after the decoder's blocks of eight, where a
  // run near the row's end is written exactly.
  Bytes Odd(7 * 4), Ten(10 * 3);
  for (size_t Index = 0; Index < Odd.size(); ++Index) Odd[Index] = static_cast<uint8_t>(Index % 16);
  for (size_t Index = 0; Index < Ten.size(); ++Index) Ten[Index] = static_cast<uint8_t>((Index * 3) % 16);
  Save("consent_image", "odd_and_even_widths",
       ConsentInput(
           0,
           {{0, 7, 4, Colours, rle4bmp::EncodeRle4(7, 4, Odd)}, {1, 10, 3, Colours, rle4bmp::EncodeRle4(10, 3, Ten)}},
           {Show2, Show3}, {0x02, 0x02}));
  Save("consent_image", "first_reply_ends", ConsentInput(0, {}, {End}, {}));
  // Beyond what the driver takes: a picture larger than an 8 by 8 screen can show, and sides above
  // the driver's limit (0x40000001 by 16385: four bytes a pixel wrap to 65,540) over runs that fill
  // more than that, so that a build without either check is caught by its first run.
  Save("consent_image", "larger_than_the_screen",
       ConsentInput(0, {{0, 700, 3, Colours, WideRle}}, {Show2}, {0x02}, 8, 8));
  Bytes Runs;
  for (int Run = 0; Run < 100; ++Run) Runs.insert(Runs.end(), {0xFF, 0x12});
  Save("consent_image", "sides_beyond_the_limit",
       ConsentInput(0, {{0, 0, 0, Colours, Runs, uint16_t{0xFFF2}, uint16_t{0xFFF0}}}, {Show2}, {0x02}));
}

// ---- Engine replies: operation, network and kernel scripts, keys, overrides, arguments ---------
// The operations of the harness, by their place in its table.
constexpr uint8_t OP_ENUMERATE_HASH_ENTRIES = 8;
constexpr uint8_t OP_GET_HASH_ENTRY = 9;
constexpr uint8_t OP_GET_REMOTE_CONNECTION_STATUS = 10;
constexpr uint8_t OP_GET_IPV6_INTERFACE_SETTINGS = 12;
constexpr uint8_t OP_SHOW_NETWORK_STATUS = 15;
constexpr uint8_t OP_RUN_REMOTE_ASSISTANCE = 16;
constexpr uint8_t OPERATIONS = 21;

// One override of the harness: from byte Offset of the reply on, the bytes of Patch.
struct ReplyPatch {
  uint32_t Code;
  uint16_t Offset;
  Bytes Patch;
};

uint8_t CodeIndex(uint32_t Code);

Bytes EngineRepliesInput(uint8_t Op, const std::vector<ReplyPatch> &Patches = {}) {
  Writer W;
  W.B(Op);
  // Network: an FQDN, both interfaces with IPv4 and IPv6, a server name; one open that waits.
  W.B(1 | 8).Sized(fuzz::Bytes{'h', 'o', 's', 't', '.', 'e', 'x'}).B(4);
  for (int Interface = 0; Interface < 2; ++Interface) {
    W.B(1 | 2 | 4).W32(0xC0A8000A).B(Interface).B(2);
    for (int Entry = 0; Entry < 2; ++Entry) W.Sized(Bytes{'F', 'E', '8', '0', ':', ':', '1'}).B(Entry + 1);
    W.B(0).Sized(Bytes{'F', 'E', '8', '0', ':', ':'});
  }
  W.B(1).B(1).B(1).B(1).B(0).Sized(Bytes{'p', 'r', 'e', 's', 'e', 'n', 'c', 'e'});
  // Kernel: every request bit, an unconfiguration that runs once, a confirmation wanted.
  W.W32(0x382).B(1).B(1).B(0x88).B(1).B(0).B(1).B(2);
  W.B(3).B(0x00).B(0x02).B(0x02);  // keys: no key, Enter, Enter; then reads fail
  W.B(static_cast<uint8_t>(Patches.size()));
  for (const ReplyPatch &Patch : Patches) {
    // Code, skip none, four times, kind 4 (bytes at an offset).
    W.B(CodeIndex(Patch.Code)).B(0).B(3).B(4).W16(Patch.Offset).Sized(Patch.Patch);
  }
  W.Raw(Bytes(16, 0x41));  // the operation's arguments
  return W.Out;
}

void EngineRepliesSeeds() {
  for (uint8_t Op = 0; Op < OPERATIONS; ++Op)
    Save("engine_replies", "op_" + std::to_string(Op), EngineRepliesInput(Op));
  // Each count and length the driver checks in a reply, one beyond the room the driver has for it,
  // so that a build without the check is caught by its first run.
  const auto Le16 = [](uint16_t Value) { return Writer().W16(Value).Out; };
  const auto Le32 = [](uint32_t Value) { return Writer().W32(Value).Out; };
  const uint16_t Payload = MANAGEMENT_REPLY_PAYLOAD;
  struct OverRoom {
    const char *Name;
    uint8_t Op;
    ReplyPatch Patch;
  };
  const OverRoom Seeds[] = {
      {"over_room_hash_count",
       OP_ENUMERATE_HASH_ENTRIES,
       {CMD_ENUMERATE_HASH_ENTRIES, Payload, Le32(HASH_HANDLE_ROOM + 1)}},
      {"over_room_hash_name",
       OP_GET_HASH_ENTRY,
       {CMD_GET_HASH_ENTRY, static_cast<uint16_t>(Payload + offsetof(HashEntry, NameLength)),
        Le16(HASH_NAME_ROOM + 1)}},
      {"over_room_server_name",
       OP_GET_REMOTE_CONNECTION_STATUS,
       {CMD_GET_REMOTE_CONNECTION_STATUS, static_cast<uint16_t>(Payload + offsetof(RemoteConnectionStatus, NameLength)),
        Le16(SERVER_NAME_ROOM)}},
      {"over_room_ipv6_count",
       OP_GET_IPV6_INTERFACE_SETTINGS,
       {CMD_GET_IPV6_INTERFACE_SETTINGS, static_cast<uint16_t>(Payload + offsetof(Ipv6InterfaceSettings, Count)),
        Le32(IPV6_ENTRY_ROOM + 1)}},
      {"over_room_fqdn_length",
       OP_SHOW_NETWORK_STATUS,
       {CMD_GET_FQDN_SETTINGS, static_cast<uint16_t>(Payload + offsetof(FqdnSettings, FqdnLength)),
        Le16(FQDN_TEXT_SIZE)}},
      {"over_room_connection_name",
       OP_RUN_REMOTE_ASSISTANCE,
       {CMD_GET_REMOTE_CONNECTION_STATUS, static_cast<uint16_t>(Payload + offsetof(RemoteConnectionStatus, NameLength)),
        Le16(0xFFFF)}},
  };
  for (const OverRoom &Seed : Seeds) Save("engine_replies", Seed.Name, EngineRepliesInput(Seed.Op, {Seed.Patch}));
}

// ---- Format checks: files and bare records ------------------------------------------------------
void FormatChecksSeeds() {
  for (const NamedRecord &Named : Records()) {
    ProvisioningFileBuilder File;
    File.Add(Named.Record);
    Save("format_checks", "file_" + Named.Name, File.Build());
    Save("format_checks", "record_" + Named.Name, Named.Record.Build(Named.Record.Blocks() * BLOCK));
    Save("setup_file", "file_" + Named.Name, File.Build());
  }
  // A file of every record, the first of them consumed, as `provtool show` and `check --all` see it.
  ProvisioningFileBuilder Every;
  for (const NamedRecord &Named : Records()) Every.Add(Named.Record);
  Every.Consumed(1);
  Save("setup_file", "every_record", Every.Build());
}

// ---- Dictionaries --------------------------------------------------------------------------------
std::string Escaped(const Bytes &Bytes) {
  // Every byte becomes a four-character escape, printable or not, so {1, 2} gives \x01\x02 and
  // quotes or backslashes need no special case.
  std::string Out;
  char Hex[8];
  for (uint8_t Byte : Bytes) {
    std::snprintf(Hex, sizeof Hex, "\\x%02X", Byte);
    Out += Hex;
  }
  return Out;
}

// Gives the lowest Size bytes, low byte first: Le(0x1400, 4) is 00 14 00 00. Size may be at most
// 4, since shifting a 32-bit value by 32 is undefined.
Bytes Le(uint32_t Value, int Size) {
  Bytes Out;
  for (int I = 0; I < Size; ++I) Out.push_back(static_cast<uint8_t>(Value >> (8 * I)));
  return Out;
}

void ProvisioningWords(std::ofstream &Out) {
  Out << "# Format identifiers (in-memory GUID layout) and their version pairs.\n";
  for (const ProvisioningFormatRow &Row : gProvisioningFormats) {
    Bytes Guid = Le(Row.FormatGuid.Data1, 4);
    for (uint8_t B : Le(Row.FormatGuid.Data2, 2)) Guid.push_back(B);
    for (uint8_t B : Le(Row.FormatGuid.Data3, 2)) Guid.push_back(B);
    Guid.insert(Guid.end(), Row.FormatGuid.Data4, Row.FormatGuid.Data4 + 8);
    Out << "\"" << Escaped(Guid) << "\"\n";
    Out << "\"" << Escaped({Row.MajorVersion, Row.MinorVersion}) << "\"\n";
  }
  Out << "# Entry group/type pairs of the catalogue.\n";
  for (const ProvisioningEntryRule &Rule : gProvisioningEntryCatalogue) {
    Bytes Pair = Le(Rule.Group, 2);
    for (uint8_t B : Le(Rule.Type, 2)) Pair.push_back(B);
    Out << "# " << Rule.Name() << "\n\"" << Escaped(Pair) << "\"\n";
  }
  Out << "# The engine's credential, record flags, block counts.\n\"" << CREDENTIAL << "\"\n";
  for (uint32_t Value : {1u, 2u, 3u, 0x200u, 0x1400u}) Out << "\"" << Escaped(Le(Value, 4)) << "\"\n";
}

void EngineWords(std::ofstream &Out) {
  Out << "# Management reply command fields (code with the reply bit).\n";
  // The reply bit is merged in because these words are meant to match replies, where the command
  // field carries it, and not requests.
  for (uint32_t Code : fuzz::ManagementCodes()) Out << "\"" << Escaped(Le(Code | MANAGEMENT_REPLY_BIT, 4)) << "\"\n";
  Out << "# Kernel reply headers (response bit set).\n";
  for (uint32_t Code : fuzz::KernelCodes()) Out << "\"" << Escaped(Le(Code | KERNEL_HEADER_IS_RESPONSE, 4)) << "\"\n";
  Out << "# Engine statuses that callers single out.\n";
  for (uint32_t Status : {2u, 16u, 49u, 51u, 2057u, 2066u, 2500u, 2501u})
    Out << "\"" << Escaped(Le(Status, 4)) << "\"\n";
}

void Dictionaries() {
  const fs::path Dir = gRoot / "dict";
  fs::create_directories(Dir);
  {
    std::ofstream Out(Dir / "provisioning_boot.dict");
    ProvisioningWords(Out);
  }
  {
    std::ofstream Out(Dir / "format_checks.dict");
    ProvisioningWords(Out);
  }
  {
    std::ofstream Out(Dir / "setup_file.dict");
    ProvisioningWords(Out);
  }
  {
    std::ofstream Out(Dir / "record_interpreter.dict");
    ProvisioningWords(Out);
    EngineWords(Out);
  }
  {
    std::ofstream Out(Dir / "engine_replies.dict");
    EngineWords(Out);
  }
  {
    std::ofstream Out(Dir / "consent_image.dict");
    Out << "# RLE4 end of line, end of bitmap, delta and absolute escapes; the BMP signature.\n";
    Out << "\"\\x00\\x00\"\n\"\\x00\\x01\"\n\"\\x00\\x02\"\n\"\\x00\\x03\"\n\"BM\"\n";
    EngineWords(Out);
  }
}

}  // namespace

int main(int Argc, char **Argv) {
  // Must come first, as everything below writes under this root. The calls after it are
  // independent of each other, because each fills its own directories.
  gRoot = Argc > 1 ? fs::path(Argv[1]) : fs::path(MB_FUZZ_DIR);
  ProvisioningBootSeeds();
  RecordInterpreterSeeds();
  ConsentImageSeeds(MB_SHARED_DATA_DIR);
  EngineRepliesSeeds();
  FormatChecksSeeds();
  Dictionaries();
  std::printf("seeds and dictionaries written under %s\n", gRoot.c_str());
  return 0;
}
