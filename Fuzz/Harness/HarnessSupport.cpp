// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "HarnessSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PlatformConfig.h"
#include "Provisioning/ProvisioningFormat.h"

namespace fuzz {

// Building the value byte by byte works at any alignment and on any host byte order. The caller
// must have two readable bytes.
uint16_t Le16(const uint8_t *Bytes) { return static_cast<uint16_t>(Bytes[0] | (Bytes[1] << 8)); }
uint32_t Le32(const uint8_t *Bytes) {
  return static_cast<uint32_t>(Bytes[0]) | static_cast<uint32_t>(Bytes[1]) << 8 |
         static_cast<uint32_t>(Bytes[2]) << 16 | static_cast<uint32_t>(Bytes[3]) << 24;
}
void PutLe32(uint8_t *Bytes, uint32_t Value) {
  for (int I = 0; I < 4; ++I) Bytes[I] = static_cast<uint8_t>(Value >> (8 * I));
}

namespace {

// The accepted formats: the GUID in its in-memory layout, then major and minor version.
struct AcceptedFormat {
  uint8_t Guid[16];
  uint8_t Major, Minor;
};
// The second GUID is listed twice because minor versions 0 and 1 of it both pass; the other
// formats pass with one version pair.
constexpr AcceptedFormat FORMATS[] = {
    {{0xB5, 0x16, 0xFB, 0x71, 0x87, 0xCB, 0xF9, 0x4A, 0xB4, 0x41, 0xCA, 0x7B, 0x38, 0x35, 0x78, 0xF9}, 1, 0},
    {{0x96, 0xB2, 0x81, 0x58, 0xCF, 0x6B, 0x72, 0x4C, 0x8B, 0x91, 0xA1, 0x5E, 0x51, 0x2E, 0x99, 0xC4}, 2, 0},
    {{0x96, 0xB2, 0x81, 0x58, 0xCF, 0x6B, 0x72, 0x4C, 0x8B, 0x91, 0xA1, 0x5E, 0x51, 0x2E, 0x99, 0xC4}, 2, 1},
    {{0xA7, 0xF7, 0xF6, 0xC6, 0x89, 0xC4, 0xF6, 0x47, 0x93, 0xED, 0xE2, 0xE5, 0x02, 0x0D, 0xA5, 0x1D}, 3, 0},
    {{0xAA, 0xA9, 0x34, 0x52, 0xE1, 0x29, 0xA9, 0x44, 0x8D, 0x4D, 0x08, 0x1C, 0x07, 0xB9, 0x63, 0x53}, 4, 0},
};

// Reads up to byte 25 of the header without a length, so ReadFile calls it only after its size
// test against BLOCK.
bool AcceptedFormatOf(const uint8_t *Header) {
  for (const AcceptedFormat &Format : FORMATS) {
    if (std::memcmp(Header, Format.Guid, 16) == 0 && Header[24] == Format.Major && Header[25] == Format.Minor) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Fills the model in stages and returns early. A buffer shorter than the header leaves the
// defaults, and a bad block count leaves the header fields set but Valid unset and no entries.
RecordModel ReadRecord(const uint8_t *Record, size_t BufferBytes) {
  RecordModel Model;
  if (BufferBytes < RECORD_HEADER) return Model;
  Model.Flags = Le32(Record + RECORD_FLAGS);
  Model.BlockCount = Le16(Record + RECORD_BLOCK_COUNT);
  Model.EntryOffset = Le16(Record + RECORD_ENTRY_OFFSET);
  Model.End = static_cast<uint32_t>(Model.BlockCount) * BLOCK;
  // Bounding End by the buffer here is what makes the copy and both loops below stay inside the
  // record.
  if (Model.BlockCount < 1 || Model.BlockCount > 10 || Model.End > BufferBytes) return Model;
  // An invalid record is still decoded below. An entry offset at or past End does not make the
  // record invalid: it simply yields no entries, since neither loop runs.
  Model.Valid = (Model.Flags & RECORD_PENDING) != 0 && Model.EntryOffset != 0;

  // Unscrambling works on this copy, so the caller's buffer keeps its stored bytes. Bytes after
  // End, the slack of a larger slot, are left out.
  Model.Plain.assign(Record, Record + Model.End);
  if ((Model.Flags & RECORD_SCRAMBLED) != 0) {
    for (uint32_t Offset = Model.EntryOffset; Offset < Model.End; ++Offset) {
      Model.Plain[Offset] = static_cast<uint8_t>(Model.Plain[Offset] - PROVISIONING_SCRAMBLE_KEY);
    }
  }
  // The offset is 64 bits wide so that adding the 8-byte entry header and a length cannot wrap.
  // The walk ends once fewer than 8 bytes are left.
  for (uint64_t Offset = Model.EntryOffset; Offset + 8 <= Model.End;) {
    const uint8_t *Entry = Model.Plain.data() + Offset;
    const EntryView View = {static_cast<uint32_t>(Offset), Le16(Entry), Le16(Entry + 2), Le16(Entry + 4)};
    // An entry whose value runs past End ends the walk and is not recorded. The padding after a
    // value is not counted here, so a last entry may lack it.
    if (Offset + 8 + View.Length > Model.End) break;
    // An all-zero group, type and length marks the end of the list, even when more bytes follow.
    if (View.Group == 0 && View.Type == 0 && View.Length == 0) break;
    Model.Entries.push_back(View);
    const Bytes Value(Entry + 8, Entry + 8 + View.Length);
    // The first value of group 1, type 1 wins and later ones are ignored, while those of type 2
    // are all collected in record order.
    if (View.Group == 1 && View.Type == 1 && !Model.Credential) Model.Credential = Value;
    if (View.Group == 1 && View.Type == 2) Model.NewCredentials.push_back(Value);
    // Values are padded to a multiple of four: a length of 5 at offset 24 takes 8 bytes after its
    // header, so the next entry is at 24 + 8 + 8 = 40.
    Offset += 8 + ((View.Length + 3u) & ~3u);
  }
  return Model;
}

FileModel ReadFile(const Bytes &File) {
  FileModel Model;
  if (File.size() < BLOCK) return Model;
  const uint8_t *Header = File.data();
  const uint16_t HeaderBlocks = Le16(Header + HEADER_BLOCKS);
  const uint32_t RecordCount = Le32(Header + HEADER_RECORD_COUNT);
  const uint32_t Consumed = Le32(Header + HEADER_CONSUMED);
  const uint16_t RecordBlocks = Le16(Header + HEADER_RECORD_BLOCKS);
  // The size must match exactly, so trailing bytes are refused too. With 1 header block and 3
  // records of 2 blocks the file has 2 * 3 + 1 = 7 blocks. The cast keeps the product from
  // wrapping in 32 bits.
  const uint64_t Expected = (static_cast<uint64_t>(RecordBlocks) * RecordCount + HeaderBlocks) * BLOCK;
  if (Expected != File.size() || Consumed > RecordCount || !AcceptedFormatOf(Header)) return Model;
  // Slots of 0 blocks cannot hold a record: such a file is refused at the header check.
  if (RecordBlocks == 0 || Consumed == RecordCount) return Model;
  // From here the exact size and Consumed < RecordCount together guarantee that the slot lies
  // inside the file, which ConsumedForm relies on.
  Model.Offered = true;
  // The flag bit counts from major version 2 on; in a version 1 file it is ignored.
  Model.KeepRecords = Header[HEADER_MAJOR] >= 2 && (Header[HEADER_FLAGS] & 1) != 0;
  Model.Consumed = Consumed;
  Model.SlotBytes = static_cast<uint32_t>(RecordBlocks) * BLOCK;
  // Consumed slots are skipped after the header: with 1 header block, 2-block records and 1
  // consumed, the slot starts at block 1 * 2 + 1 = 3.
  Model.SlotPosition = static_cast<uint64_t>(Consumed) * Model.SlotBytes + static_cast<uint64_t>(HeaderBlocks) * BLOCK;
  return Model;
}

// Builds the file as it should look once the slot is used up. The model must come from ReadFile on
// this same file with Offered set, or the slot position means nothing. Without CounterToo the
// header keeps its old count.
Bytes ConsumedForm(const Bytes &File, const FileModel &Model, bool CounterToo) {
  Bytes Out = File;
  uint8_t *Slot = Out.data() + Model.SlotPosition;
  const uint16_t EntryOffset = Le16(Slot + RECORD_ENTRY_OFFSET);
  // The wipe runs to the end of the slot, not just to the record's own End, so slack is cleared as
  // well. An offset beyond the slot wipes nothing.
  if (EntryOffset < Model.SlotBytes) std::fill(Slot + EntryOffset, Slot + Model.SlotBytes, 0);
  // Clears the pending bit in the lowest flag byte and leaves the other flags as they are.
  Slot[RECORD_FLAGS] &= static_cast<uint8_t>(~RECORD_PENDING);
  if (CounterToo) PutLe32(Out.data() + HEADER_CONSUMED, Model.Consumed + 1);
  return Out;
}

// ---- Scripts -----------------------------------------------------------------------------------
// The codes of one kind of message, in the order of the engine's message table.
std::vector<uint32_t> MessageCodes(EngineMessageKind Kind) {
  UINT32 Count = 0;
  const EngineMessage *Messages = EngineCoreMessages(&Count);
  std::vector<uint32_t> Codes;
  for (UINT32 Index = 0; Index < Count; ++Index)
    if (Messages[Index].Kind == Kind) Codes.push_back(Messages[Index].Code);
  return Codes;
}

// Built at the first call and kept for the life of the process, so the returned reference stays
// valid.
const std::vector<uint32_t> &KernelCodes() {
  static const std::vector<uint32_t> Codes = MessageCodes(EngineMessageKind::Kernel);
  return Codes;
}

const std::vector<uint32_t> &ManagementCodes() {
  static const std::vector<uint32_t> Codes = MessageCodes(EngineMessageKind::Management);
  return Codes;
}

// Tells whether a management reply breaks its 12-byte header: the word at 4 must be the request
// code with the reply bit, the word at 8 the payload length. Kernel messages, failed requests and
// replies under 12 bytes give false. ReceiveLength must be at least 12, as the subtraction is
// unsigned; 100 allows a payload of up to 88.
bool ReplyFailsHeaderCheck(const sim::EngineRequest &Request, uint32_t ReceiveLength) {
  if (!Request.Management || EFI_ERROR(Request.Status) || Request.Reply.size() < 12) return false;
  return Le32(Request.Reply.data() + 4) != (Request.Code | MANAGEMENT_REPLY_BIT) ||
         Le32(Request.Reply.data() + 8) > ReceiveLength - 12;
}

// Turns input bytes into engine overrides. The order of the reads and the table sizes fix what a
// saved input means, so changing either gives old inputs another scenario. Codes must not be
// empty, because its size is used as a divisor.
void ScriptOverrides(sim::Engine &Engine, FuzzInput &In, const std::vector<uint32_t> &Codes, unsigned MaxOverrides) {
  static constexpr EFI_STATUS TRANSPORT[] = {EFI_DEVICE_ERROR, EFI_TIMEOUT,  EFI_NOT_READY, EFI_BUFFER_TOO_SMALL,
                                             EFI_NOT_FOUND,    EFI_NO_MEDIA, EFI_ABORTED,   EFI_UNSUPPORTED};
  static constexpr uint32_t ENGINE_STATUSES[] = {1, 2, 16, 49, 51, 2057, 2066, 2500, 2501, 0xFFFFFFFF};
  static constexpr EFI_STATUS kReturned[] = {EFI_WARN_UNKNOWN_GLYPH, EFI_WARN_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR,
                                             EFI_BUFFER_TOO_SMALL};
  const unsigned Count = In.U8() % (MaxOverrides + 1);
  for (unsigned Index = 0; Index < Count && !In.Empty(); ++Index) {
    const uint32_t Code = Codes[In.Below(static_cast<uint32_t>(Codes.size()))];
    // Codes above 0xFFFF are management messages; the choice decides which override fields apply
    // in cases 1 and 3.
    const bool Management = Code > 0xFFFF;
    const unsigned Skip = In.U8() % 8;
    const unsigned Times = 1 + In.U8() % 4;
    sim::EngineOverride Override;
    switch (In.U8() % 9) {
      case 0: Override.TransportStatus = In.Pick(TRANSPORT); break;
      case 1:
        if (Management) {
          Override.EngineStatus = In.Bool() ? In.Pick(ENGINE_STATUSES) : In.U32();
        } else {
          // Gives 1 to 255, so the result is never 0.
          Override.Result = static_cast<uint8_t>(1 + In.U8() % 255);
        }
        break;
      case 2: Override.Header = In.U32(); break;
      case 3:
        // The kernel header built here keeps the message's own code with bit 15 set and varies
        // just the top byte, whereas case 2 replaces the whole word.
        if (Management)
          Override.Length = In.U16();
        else
          Override.Header = (Code & 0x7FFF) | 0x8000 | (static_cast<uint32_t>(In.U8()) << 24);
        break;
      case 4:
      case 5: {
        // The reply bytes from Offset on are the input's: counts, lengths, names, statuses.
        const size_t Offset = In.U16() % 720;
        Bytes Patch = In.Bytes(In.U16() % 720);
        // The captures are copies because the function runs after these locals are gone. A short
        // reply grows with zeros: 12 bytes patched with 4 at offset 20 become 24, with 12 to 19
        // zero.
        Override.Mutate = [Offset, Patch](std::vector<uint8_t> &Reply) {
          if (Reply.size() < Offset + Patch.size()) Reply.resize(Offset + Patch.size());
          std::copy(Patch.begin(), Patch.end(), Reply.begin() + static_cast<std::ptrdiff_t>(Offset));
        };
        break;
      }
      case 6: {
        // One 32-bit reply word at a payload offset: a count, length or state.
        const size_t Offset = 4 * (In.U8() % 64);
        const uint32_t Value = In.U32();
        Override.Mutate = [Offset, Value](std::vector<uint8_t> &Reply) {
          if (Reply.size() < Offset + 4) Reply.resize(Offset + 4);
          PutLe32(Reply.data() + Offset, Value);
        };
        break;
      }
      case 7: {
        const size_t Keep = In.U16() % 720;
        // The minimum makes this a pure truncation: a reply already shorter than Keep is left
        // alone.
        Override.Mutate = [Keep](std::vector<uint8_t> &Reply) { Reply.resize(std::min(Reply.size(), Keep)); };
        break;
      }
      // The two warning codes in this table are not errors to EFI_ERROR, so they reach paths that
      // a failure status does not.
      default: Override.ReturnStatus = In.Pick(kReturned); break;
    }
    Engine.OverrideNext(Code, std::move(Override), Times, Skip);
  }
}

// One byte makes one key: the low four bits choose the code, the high four the delay. 0x52 gives
// AFTER[5] = 900 and CODES[2] = KEY_ENTER. A low half of 0x0F marks a failed read.
std::vector<sim::KeyStep> KeyScript(FuzzInput &In, unsigned MaxSteps, bool WithDelays) {
  static constexpr uint32_t CODES[] = {KEY_NONE, KEY_ESCAPE, KEY_ENTER, KEY_ENTER, 3, 0x17, 0xFFFFFFFF};
  static constexpr uint64_t AFTER[] = {0, 0, 0, 0, 1, 900, 2500, 20000};
  std::vector<sim::KeyStep> Steps;
  const unsigned Count = In.U8() % (MaxSteps + 1);
  for (unsigned Index = 0; Index < Count && !In.Empty(); ++Index) {
    const uint8_t Kind = In.U8();
    sim::KeyStep Step;
    Step.After = WithDelays ? AFTER[(Kind >> 4) % (sizeof(AFTER) / sizeof(AFTER[0]))] : 0;
    Step.Fail = (Kind & 0x0F) == 0x0F;
    Step.Code = CODES[(Kind & 0x0F) % (sizeof(CODES) / sizeof(CODES[0]))];
    Steps.push_back(Step);
  }
  return Steps;
}

// ---- The harness's platform -------------------------------------------------------------------
namespace {
// The largest step is far below the 16777216 ticks at which the 24-bit timer wraps, so differences
// between successive reads stay unambiguous.
constexpr uint64_t FAST_MAX_STEP = 65536;
// Mask for a width in bytes, such as 0xFFFF for 2. Width 8 is handled apart because shifting a
// 64-bit value by 64 is undefined.
uint64_t Ones(UINT8 Width) { return Width >= 8 ? ~0ULL : (1ULL << (Width * 8)) - 1; }
// AllocatePool gets no context argument, so the current object has to be found through this
// global; one object at a time can be served.
PlatformTweaks *gTweaks = nullptr;  // the one that AllocatePool answers for
}  // namespace

// Undoes a hook only if it is still this object's own, so a bus or tweak object installed later is
// not disturbed.
PlatformTweaks::~PlatformTweaks() {
  if (gHostBus == &mBus) gHostBus = mInner;
  if (gTweaks == this) gTweaks = nullptr;
}

void PlatformTweaks::AfterBoot() {
  // May run again after a further boot. Without this test the second call would make mInner point
  // at mBus itself, and forwarding would recurse without end; the AllocatePool test below serves
  // the same purpose.
  if (gHostBus != &mBus) {
    mInner = gHostBus;
    mBus = {IoRead, IoWrite, MmioRead, MmioWrite, CpuPause, nullptr, this};  // DEBUG() output is dropped
    gHostBus = &mBus;
  }
  mAfterPause = false;
  mStep = 1;
  gTweaks = this;
  if (gBS->AllocatePool != AllocatePool) {
    mAllocatePool = gBS->AllocatePool;
    gBS->AllocatePool = AllocatePool;
  }
}

EFI_STATUS EFIAPI PlatformTweaks::AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  // A huge length drawn from the input is answered like exhausted memory instead of burdening the
  // host.
  if (Size > POOL_LIMIT && Buffer != nullptr) {
    gTweaks->mPlatform.Timeline.Add(sim::EventKind::Pool, "AllocateFailed", std::to_string(Size),
                                    "beyond the harness's 64 MiB limit");
    *Buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  return gTweaks->mAllocatePool(Type, Size, Buffer);
}

UINT64 PlatformTweaks::IoRead(void *Context, UINT16 Port, UINT8 Width) {
  auto &Self = *static_cast<PlatformTweaks *>(Context);
  if (Port != PLATFORM_ACPI_PM_TIMER_PORT) {
    Self.mAfterPause = false;
    return Self.mInner->IoRead(Self.mInner->Context, Port, Width);
  }
  uint64_t Step = 1;
  // Timer reads that follow a pause move the clock by 1, 2, 4 and so on, reaching 65536 at the
  // 17th, so long timeouts pass in few reads. A read with no pause before it moves one tick and
  // starts the doubling over.
  if (Self.mAfterPause) {
    Step = Self.mStep;
    Self.mStep = std::min(Self.mStep * 2, FAST_MAX_STEP);
  } else {
    Self.mStep = 1;
  }
  Self.mAfterPause = false;
  const uint64_t Before = Self.mPlatform.Clock.Units();
  Self.mPlatform.Clock.AdvanceTicks(Step);
  Self.mPlatform.Timeline.NoteTimerRead(Before);
  // The timer is reported as a 24-bit counter, then cut to the width of the access.
  return (Self.mPlatform.Clock.PmTicks() & 0xFFFFFF) & Ones(Width);
}

void PlatformTweaks::IoWrite(void *Context, UINT16 Port, UINT8 Width, UINT64 Value) {
  auto &Self = *static_cast<PlatformTweaks *>(Context);
  Self.mAfterPause = false;
  Self.mInner->IoWrite(Self.mInner->Context, Port, Width, Value);
}

UINT64 PlatformTweaks::MmioRead(void *Context, UINT64 Address, UINT8 Width) {
  auto &Self = *static_cast<PlatformTweaks *>(Context);
  Self.mAfterPause = false;
  return Self.mInner->MmioRead(Self.mInner->Context, Address, Width);
}

void PlatformTweaks::MmioWrite(void *Context, UINT64 Address, UINT8 Width, UINT64 Value) {
  auto &Self = *static_cast<PlatformTweaks *>(Context);
  Self.mAfterPause = false;
  Self.mInner->MmioWrite(Self.mInner->Context, Address, Width, Value);
}

// The pause is noted and not passed on. Any other bus access clears the note, so a loop speeds up
// only when its pause comes directly before the timer read.
void PlatformTweaks::CpuPause(void *Context) { static_cast<PlatformTweaks *>(Context)->mAfterPause = true; }

// ---- Secrets and problems ----------------------------------------------------------------------
namespace {
// Short values, or values with a zero byte, are left out because they could too easily match
// unrelated memory.
bool Distinctive(const Bytes &Secret) {
  return Secret.size() >= 8 && std::find(Secret.begin(), Secret.end(), 0) == Secret.end();
}
}  // namespace

// The plain and scrambled forms are judged separately: adding the key wraps modulo 256, so one
// form may contain a zero byte when the other does not.
void RegisterCredential(sim::Pool &Pool, const Bytes &Credential) {
  if (Distinctive(Credential)) Pool.RegisterSecret(Credential);
  Bytes Scrambled = Credential;
  for (uint8_t &Byte : Scrambled) Byte = static_cast<uint8_t>(Byte + PROVISIONING_SCRAMBLE_KEY);
  if (Distinctive(Scrambled)) Pool.RegisterSecret(Scrambled);
}

void AddPlatformProblems(sim::Platform &P, std::vector<std::string> &Problems) {
  for (std::string &Problem : P.Problems()) Problems.push_back(std::move(Problem));
  if (P.Engine.State().Malformed != 0) {
    Problems.push_back("the engine could not parse " + std::to_string(P.Engine.State().Malformed) +
                       " request(s): a framing fault");
  }
}

Outcome Finish(sim::Platform &P, std::vector<std::string> Problems) {
  // Platform problems are gathered before the timeline decision, so a run whose only fault was
  // found by the simulator still gets its timeline.
  AddPlatformProblems(P, Problems);
  Outcome Result;
  // FUZZ_TIMELINE=1 renders it for sound runs too (fuzz_replay prints it).
  static const bool Always = std::getenv("FUZZ_TIMELINE") != nullptr;
  if (!Problems.empty() || Always) Result.Timeline = P.Timeline.Render();
  Result.Problems = std::move(Problems);
  return Result;
}

// Max counts bytes, not digits: 01 AB FF with Max 2 gives 01AB followed by three dots.
std::string Hex(const Bytes &Bytes, size_t Max) {
  std::string Out;
  char Pair[4];
  for (size_t Index = 0; Index < Bytes.size() && Index < Max; ++Index) {
    std::snprintf(Pair, sizeof Pair, "%02X", Bytes[Index]);
    Out += Pair;
  }
  if (Bytes.size() > Max) Out += "...";
  return Out;
}

const Target TARGETS[5] = {
    {"provisioning_boot", RunProvisioningBoot}, {"record_interpreter", RunRecordInterpreter},
    {"consent_image", RunConsentImage},         {"engine_replies", RunEngineReplies},
    {"format_checks", RunFormatChecks},
};

// Returning 0 is what libFuzzer expects of a normal run; the abort makes it treat the input as a
// crash and save it. The timeline is empty for RunFormatChecks, which runs no platform.
int RunOrAbort(const char *Name, Outcome (*Run)(const uint8_t *Data, size_t Size), const uint8_t *Data, size_t Size) {
  const Outcome Result = Run(Data, Size);
  if (Result.Problems.empty()) return 0;
  std::fprintf(stderr, "==== fuzz_%s: %zu problem(s)\n", Name, Result.Problems.size());
  for (const std::string &Problem : Result.Problems) std::fprintf(stderr, "  %s\n", Problem.c_str());
  std::fprintf(stderr, "==== timeline\n%s", Result.Timeline.c_str());
  std::abort();
}

}  // namespace fuzz
