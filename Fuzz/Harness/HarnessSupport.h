// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the harnesses share: a reading of provisioning files and records written out here on its
// own (so that a fault in the driver's format code is not mirrored by the oracle), the engine
// reply scripts and key scripts drawn from an input, the registration of credentials as pool
// secrets, and the collection of the platform's problems.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "Harness.h"
#include "HostBus.h"
#include "Sim/Platform.h"

namespace fuzz {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t BLOCK = 512;
// File header and record header fields.
constexpr uint32_t HEADER_BLOCKS = 16, HEADER_MAJOR = 24, HEADER_FLAGS = 26, HEADER_RECORD_COUNT = 28,
                   HEADER_CONSUMED = 32, HEADER_RECORD_BLOCKS = 36;
constexpr uint32_t RECORD_FLAGS = 4, RECORD_BLOCK_COUNT = 16, RECORD_ENTRY_OFFSET = 18, RECORD_HEADER = 20;
constexpr uint32_t RECORD_PENDING = 1, RECORD_SCRAMBLED = 2;

uint16_t Le16(const uint8_t *Bytes);
uint32_t Le32(const uint8_t *Bytes);
void PutLe32(uint8_t *Bytes, uint32_t Value);

// ---- Provisioning files and records, as the format describes them ------------------------------
struct EntryView {
  uint32_t Offset;
  uint16_t Group, Type, Length;
};

struct RecordModel {
  bool Valid = false;  // passes the record check within the buffer held
  uint32_t Flags = 0;
  uint16_t BlockCount = 0, EntryOffset = 0;
  uint32_t End = 0;                 // BlockCount * 512
  Bytes Plain;                      // the record [0, End) with the entry area unscrambled
  std::vector<EntryView> Entries;   // the entry walk over Plain
  std::optional<Bytes> Credential;  // the value of the first CurrentCredential
  std::vector<Bytes> NewCredentials;
};
RecordModel ReadRecord(const uint8_t *Record, size_t BufferBytes);

struct FileModel {
  bool Offered = false;  // a valid header with a record left: its slot is loaded
  bool KeepRecords = false;
  uint32_t Consumed = 0;
  uint64_t SlotPosition = 0;
  uint32_t SlotBytes = 0;
};
FileModel ReadFile(const Bytes &File);
// The file after slot Model.Consumed is consumed: zeros from the slot's EntryOffset to its end,
// RecordPending clear, the counter one up (CounterToo false: the counter as it was).
Bytes ConsumedForm(const Bytes &File, const FileModel &Model, bool CounterToo = true);

// ---- Scripts drawn from the input --------------------------------------------------------------
// Up to MaxOverrides engine overrides for codes of the table (kernel headers below 0x10000,
// management command codes above): transport failures, refusals, damaged headers and lengths,
// reply bytes overwritten with input bytes, truncated replies, warnings.
void ScriptOverrides(sim::Engine &Engine, FuzzInput &In, const std::vector<uint32_t> &Codes, unsigned MaxOverrides);
// Whether a management reply that came back fails the transport's header check against the
// reply room the driver offers (ReceiveLength): such a reply is never success nor a refusal.
bool ReplyFailsHeaderCheck(const sim::EngineRequest &Request, uint32_t ReceiveLength);
// Up to MaxSteps key steps: no key, Escape, Enter, other codes, failed reads, and (WithDelays)
// keys that come only after a while. Prompts that read keys without waiting between reads
// (the consent display, the network status screen, the abort prompt of the network wait) let
// no virtual time pass, so a delayed key would never come for them: their scripts have none.
std::vector<sim::KeyStep> KeyScript(FuzzInput &In, unsigned MaxSteps, bool WithDelays);

const std::vector<uint32_t> &KernelCodes();
const std::vector<uint32_t> &ManagementCodes();

// ---- The harness's platform -------------------------------------------------------------------
// Two changes to the simulated platform that keep every run cheap and bounded; AfterBoot() puts
// them in place after each Platform::Boot() (which rebuilds the tables and installs the
// platform's own bus again).
// - Long waits: it sits in front of the platform's bus and serves the ACPI PM timer itself; a
//   busy wait advances the clock in steps that double from 1 up to 65536 ticks (the platform's
//   own bus stops at 64), so a 4-second pause costs a few hundred reads instead of a quarter of a
//   million. A long wait then overshoots by at most 18 ms per 1.17 s pass, a 1 ms wait by a
//   fraction of a millisecond. Every other access goes to the platform's bus.
// - Memory: AllocatePool refuses a single allocation beyond 64 MiB, as a platform's pool would
//   refuse one beyond its free memory; engine-reported image sizes up to 4 GiB otherwise make
//   the host allocate and fill gigabytes. The refusal is on the timeline like any failed
//   allocation.
class PlatformTweaks {
 public:
  static constexpr UINTN POOL_LIMIT = 64u << 20;
  explicit PlatformTweaks(sim::Platform &P) : mPlatform(P) {}
  ~PlatformTweaks();
  PlatformTweaks(const PlatformTweaks &) = delete;
  PlatformTweaks &operator=(const PlatformTweaks &) = delete;
  void AfterBoot();

 private:
  static UINT64 IoRead(void *Context, UINT16 Port, UINT8 Width);
  static void IoWrite(void *Context, UINT16 Port, UINT8 Width, UINT64 Value);
  static UINT64 MmioRead(void *Context, UINT64 Address, UINT8 Width);
  static void MmioWrite(void *Context, UINT64 Address, UINT8 Width, UINT64 Value);
  static void CpuPause(void *Context);
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);
  sim::Platform &mPlatform;
  HOST_BUS mBus{};
  HOST_BUS *mInner = nullptr;
  bool mAfterPause = false;
  uint64_t mStep = 1;
  EFI_STATUS(EFIAPI *mAllocatePool)(EFI_MEMORY_TYPE, UINTN, VOID **) = nullptr;
};

// ---- Secrets and problems ----------------------------------------------------------------------
// Registers a credential (and its scrambled form) as a pool secret when it cannot turn up in a
// freed buffer by chance: at least 8 bytes and no zero byte (so no size, pointer or UCS-2 name
// holds it).
void RegisterCredential(sim::Pool &Pool, const Bytes &Credential);
// The platform's problems, and requests the engine could not parse (a framing fault).
void AddPlatformProblems(sim::Platform &P, std::vector<std::string> &Problems);
Outcome Finish(sim::Platform &P, std::vector<std::string> Problems);

std::string Hex(const Bytes &Bytes, size_t Max = 64);

}  // namespace fuzz
