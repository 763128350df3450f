// The simulated platform: a real EFI_SYSTEM_TABLE whose boot and runtime services are fakes,
// a protocol database, a tracked pool, HOBs, a simulated bus on a virtual clock, the console,
// the boot UI, file systems, the platform's policy and record store, and the engine model.
// The driver runs against it unchanged. Host only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ManageabilityBootDxe.h"
#include "Sim/BootUi.h"
#include "Sim/Engine.h"
#include "Sim/FileSystem.h"
#include "Sim/Timeline.h"

namespace sim {

std::string GuidName(const EFI_GUID &Guid);  // "BootUiProtocol", or registry form when unknown

// ---- Pool allocator -------------------------------------------------------------------------
class Pool {
 public:
  explicit Pool(Timeline &Timeline) : mTimeline(Timeline) {}
  ~Pool();
  EFI_STATUS Allocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);
  EFI_STATUS Free(VOID *Buffer);

  // Fail the Nth allocation from now on (1 = the next one); 0 disables.
  void FailNth(uint64_t N);
  // Fail every allocation from the Nth on.
  void FailFrom(uint64_t N);
  uint64_t AllocationCount() const { return mCount; }
  // A byte string that must never remain in a freed buffer (a credential, say).
  void RegisterSecret(std::vector<uint8_t> Secret);
  // Problems found so far: leaks (live allocations), double frees, secrets in freed buffers.
  std::vector<std::string> Problems() const;
  size_t LiveAllocations() const;
  // Forget live allocations that the platform keeps on purpose (the trace handle, say).
  void ForgetLive();

 private:
  struct Block;
  Timeline &mTimeline;
  std::map<const void *, std::unique_ptr<Block>> mLive;
  std::vector<std::string> mProblems;
  std::vector<std::vector<uint8_t>> mSecrets;
  uint64_t mCount = 0, mFailNth = 0, mFailFrom = 0;
};

// ---- HOB list -------------------------------------------------------------------------------
class HobList {
 public:
  void AddGuidHob(const EFI_GUID &Guid, std::vector<uint8_t> Data);
  // ManageabilityPolicyHob with the flag byte at offset 52 of the HOB.
  void AddPolicyHob(uint8_t Flags);
  // ManageabilityStateHob with the flag byte at offset 44 of the HOB.
  void AddStateHob(uint8_t Flags);
  void AddSetting7LockHob();
  void Clear();
  // The list in memory (handoff HOB first, end HOB last); rebuilt after every change.
  VOID *Start();

 private:
  std::vector<std::pair<EFI_GUID, std::vector<uint8_t>>> mHobs;
  std::vector<uint64_t> mStorage;
  bool mDirty = true;
};

// ---- Simulated bus --------------------------------------------------------------------------
struct TraceWrite {
  uint64_t Offset;  // within the channel window
  uint8_t Width;    // bytes
  uint64_t Value;
};

class Bus {
 public:
  Bus(Clock &Clock, Timeline &Timeline);
  // Engine function registers at its current location (default 0/0/22/0); unset registers and
  // unclaimed addresses read all-ones.
  void SetEngineRegister(uint32_t Register, uint32_t Value);
  uint32_t EngineRegister(uint32_t Register) const;
  void MoveEngine(uint32_t Segment, uint32_t Bus, uint32_t Device);
  void RemoveEngine();  // every register reads 0xFFFFFFFF
  void SetTraceControl(uint8_t Value) { mTraceControl = Value; }
  uint8_t TraceControl() const { return mTraceControl; }
  const std::vector<uint16_t> &PostCodes() const { return mPostCodes; }
  const std::vector<TraceWrite> &TraceWrites() const { return mTraceWrites; }
  uint64_t PmTimerReads() const { return mPmTimerReads; }
  // Virtual microseconds that each PM-timer read costs (the clock also jumps to the next
  // scheduled action when a wait spins).
  void SetPmTimerReadCost(Micros Cost) { mPmReadCost = Cost; }

  uint64_t IoRead(uint16_t Port, uint8_t Width);
  void IoWrite(uint16_t Port, uint8_t Width, uint64_t Value);
  uint64_t MmioRead(uint64_t Address, uint8_t Width);
  void MmioWrite(uint64_t Address, uint8_t Width, uint64_t Value);
  void Install();    // makes this bus the target of the host IoLib
  void Uninstall();

 private:
  Clock &mClock;
  Timeline &mTimeline;
  HOST_BUS mHostBus{};
  bool mEnginePresent = true;
  uint32_t mSegment = 0, mBus = 0, mDevice = 22;
  std::map<uint32_t, uint32_t> mRegisters;
  uint8_t mTraceControl = 0xFF;
  std::vector<uint16_t> mPostCodes;
  std::vector<TraceWrite> mTraceWrites;
  uint64_t mPmTimerReads = 0;
  Micros mPmReadCost = 1;
};

// ---- Console (ConOut) -----------------------------------------------------------------------
class Console {
 public:
  explicit Console(Timeline &Timeline);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol() { return &mProtocol; }
  // Exactly what the driver wrote, UCS-2 as UTF-8 (ASCII in practice), ClearScreen as "\f".
  const std::u16string &Raw() const { return mRaw; }
  std::string Text() const;
  // What a person would see: line feed, carriage return and ClearScreen applied.
  std::string Screen() const;
  void Clear();

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL mProtocol{};  // first member use only through Protocol()
 private:
  Timeline &mTimeline;
  std::u16string mRaw;
  friend struct ConsoleAccess;
};

// ---- Platform policy and record store -------------------------------------------------------
class Policy {
 public:
  // Builds a configuration block table: optional blocks before and after the DXE config block.
  void SetFlags(uint8_t Flags) { mFlags = Flags; mDirty = true; }
  uint8_t Flags() const { return mFlags; }
  void SetHasConfigBlock(bool Has) { mHasBlock = Has; mDirty = true; }
  void SetExtraBlocksBefore(int Count) { mBefore = Count; mDirty = true; }
  void SetExtraBlocksAfter(int Count) { mAfter = Count; mDirty = true; }
  // Raw table bytes, for tests of FindConfigBlock on odd tables.
  void SetRawTable(std::vector<uint8_t> Table) { mRaw = std::move(Table); mDirty = true; }
  VOID *Table();

 private:
  uint8_t mFlags = 0;
  bool mHasBlock = true;
  int mBefore = 0, mAfter = 0;
  std::optional<std::vector<uint8_t>> mRaw;
  std::vector<uint64_t> mStorage;
  bool mDirty = true;
};

class RecordStore {
 public:
  std::optional<std::vector<uint8_t>> Record;  // what the store holds; empty: Read fails
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> Writes;  // (size, bytes) of every Write
  PlatformRecordStoreProtocol Protocol{};
};

struct ResetRecord {
  EFI_RESET_TYPE Type;
  EFI_STATUS Status;
  std::vector<uint8_t> Data;
};

// ---- The platform ---------------------------------------------------------------------------
struct PlatformOptions {
  bool EnginePresent = true;
  bool PolicyHob = true;       // ManageabilityPolicyHob with ManageabilityEnabled
  bool StateHob = true;        // ManageabilityStateHob with FeaturesEnabled
  bool PolicyProtocol = true;  // ManageabilityPolicyProtocol with the DXE config block
  bool RecordStore = true;
  bool StatusCodeProtocol = true;
  bool SmmBase2 = false;       // SMM Base2 present (reports not in SMM)
};

// One simulated machine. Engine state, the record store and the volumes persist across
// Boot(); the driver's globals, the protocol database, pool, HOB-derived tables and the
// timeline markers start afresh at each boot.
class Platform {
 public:
  explicit Platform(PlatformOptions Options = {});
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  // Starts a new boot: fresh driver globals, tables, protocol database; the installs of
  // everything the options and the scenario say; the engine and files carry over.
  void Boot();
  // Runs _ModuleEntryPoint (constructors and ManageabilityBootDxeEntry) and returns its status.
  EFI_STATUS RunEntry();
  // Installs BootUiProtocol now (signalling any registered notify events).
  void InstallBootUi();
  // Calls RunBootActions through the installed ManageabilityBootActionProtocol.
  // Returns false when the protocol is not installed.
  bool RunBootActions();
  // Boot(), InstallBootUi(), RunEntry(), RunBootActions(): a whole boot as a platform does it.
  EFI_STATUS BootAndRun();

  // Protocol database.
  EFI_HANDLE Install(const EFI_GUID &Guid, VOID *Interface, EFI_HANDLE Handle = nullptr);
  void Uninstall(const EFI_GUID &Guid);
  bool IsInstalled(const EFI_GUID &Guid) const;
  VOID *Find(const EFI_GUID &Guid) const;
  void FailLocate(const EFI_GUID &Guid, EFI_STATUS Status);  // LocateProtocol fails for it

  // Problems that every test checks at its end: leaks, double frees, secrets left in pool.
  std::vector<std::string> Problems() const;

  EFI_SYSTEM_TABLE *SystemTable();
  EFI_HANDLE ImageHandle();

  Clock Clock;
  Timeline Timeline{Clock};
  Pool Pool{Timeline};
  HobList Hobs;
  sim::Bus Bus{Clock, Timeline};
  sim::Console Console{Timeline};
  sim::BootUi Ui{Clock, Timeline};
  sim::Engine Engine{Clock, Timeline};
  sim::Policy Policy;
  sim::RecordStore RecordStore;
  sim::FileSystems Files{Timeline};
  std::vector<ResetRecord> Resets;
  std::vector<std::pair<uint32_t, uint32_t>> StatusCodes;  // (type, value)
  PlatformOptions Options;
  int BootNumber = 0;

  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

// The platform that the driver's host-side services currently talk to.
Platform *CurrentPlatform();

}  // namespace sim
