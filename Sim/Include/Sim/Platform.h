// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated platform: a real EFI_SYSTEM_TABLE whose boot and runtime services are fakes,
// a protocol database, a tracked pool, HOBs, a simulated bus on a virtual clock, the console,
// the boot UI, file systems, the platform's policy and record store, and the engine model.
// The driver runs against it unchanged. Host only.
//
// Typical use (Tests/Support/PlatformFixture.h wraps it):
//   sim::Platform P;                      // boot 1 is ready: tables, protocols, HOBs, bus
//   P.Policy.SetFlags(POLICY_REMOVABLE_MEDIA_PROVISIONING);
//   P.Files.AddUsbStick().Files["\\setup.bin"] = Bytes;
//   P.Ui.Keys({{0, KEY_ENTER}});
//   P.BootAndRun();                        // entry, then RunBootActions
//   EXPECT_THAT(P.Timeline.Calls(sim::EventKind::Ui), ...);
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Core/FaultRule.h"
#include "HostBus.h"
#include "Sim/BootUi.h"
#include "Sim/Driver.h"
#include "Sim/Engine.h"
#include "Sim/FileSystem.h"
#include "Sim/Timeline.h"

namespace sim {

std::string GuidName(const EFI_GUID &Guid);  // "BootUiProtocol", or registry form when unknown
std::string GuidText(const EFI_GUID &Guid);  // registry form "{F82792C2-9381-4D12-BC8B-DFC4E73D5A91}"

// ---- Pool allocator -------------------------------------------------------------------------
// Every allocation has a guard area on both sides (checked on free and at check time) and is
// filled with 0xAF; freed buffers are kept (poisoned under ASan) so that a double free and a
// secret left in a freed buffer are found. Failed allocations appear on the timeline.
class Pool {
 public:
  explicit Pool(Timeline &Timeline);
  ~Pool();
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;
  // The boot services' AllocatePool: EFI_OUT_OF_RESOURCES for an injected fault or a size above
  // 4 GiB, EFI_INVALID_PARAMETER (and a problem) for no Buffer or a bad memory type.
  EFI_STATUS Allocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);
  // FreePool: EFI_INVALID_PARAMETER and a problem for null, a double free or an unknown pointer.
  EFI_STATUS Free(VOID *Buffer);

  // Fail the Nth allocation from now on (1 = the next one); 0 disables.
  void FailNth(uint64_t N);
  // Fail every allocation from the Nth from now on (1 = all from the next one); 0 disables.
  void FailFrom(uint64_t N);
  // Fail the Nth allocation from now on (or, with From, every one from the Nth) among those
  // whose size is within [MinSize, MaxSize] and, when given, of that pool type.
  void FailMatching(uint64_t N, bool From, uint64_t MinSize, uint64_t MaxSize, std::optional<EFI_MEMORY_TYPE> Type);
  void ClearMatchingFaults() { mMatching.clear(); }
  uint64_t AllocationCount() const { return mCount; }  // allocations asked for so far
  // A byte string that must never remain in a freed buffer (a credential, say).
  void RegisterSecret(std::vector<uint8_t> Secret);
  void RegisterSecret(std::string_view Secret) { RegisterSecret(std::vector<uint8_t>(Secret.begin(), Secret.end())); }
  // Problems found so far: leaks (live allocations not in Kept), double frees, frees of
  // unknown pointers, guard overruns, secrets in freed buffers.
  std::vector<std::string> Problems(const std::set<const void *> &Kept = {}) const;
  size_t LiveAllocations() const { return mLive.size(); }
  bool IsLive(const void *Buffer) const { return mLive.count(Buffer) != 0; }
  size_t SizeOf(const void *Buffer) const;  // of a live allocation, else 0
  // Forget live allocations that the platform keeps on purpose.
  void ForgetLive();
  // Drops the buffers and problems of the boot (the platform does this at a new boot, after
  // taking the problems); secrets, the allocation count and fault settings stay.
  void Reset();

 private:
  struct Block;
  Timeline &mTimeline;
  std::map<const void *, std::unique_ptr<Block>> mLive;
  std::map<const void *, std::unique_ptr<Block>> mFreed;
  std::vector<const void *> mFreedOrder;
  size_t mFreedBytes = 0;
  std::vector<std::string> mProblems;
  std::vector<std::vector<uint8_t>> mSecrets;
  uint64_t mCount = 0;
  FaultRule mFailNth, mFailFrom;  // over every allocation
  struct MatchingFault {
    FaultRule Rule;  // over the allocations that match
    uint64_t MinSize, MaxSize;
    std::optional<EFI_MEMORY_TYPE> Type;
  };
  std::vector<MatchingFault> mMatching;
  bool MatchingFails(EFI_MEMORY_TYPE Type, UINTN Size);
};

// ---- HOB list -------------------------------------------------------------------------------
// The list lives in one stable buffer: a pointer taken by the driver stays valid after changes.
class HobList {
 public:
  HobList();
  // Appends a GUID HOB with that data (padded to 8 bytes) and rebuilds the list in place.
  void AddGuidHob(const EFI_GUID &Guid, std::vector<uint8_t> Data);
  // ManageabilityPolicyHob with the flag byte at offset 52 of the HOB.
  void AddPolicyHob(uint8_t Flags);
  // ManageabilityStateHob with the flag byte at offset 44 of the HOB.
  void AddStateHob(uint8_t Flags);
  void AddSetting7LockHob();  // Setting7LockHob with 8 zero bytes
  void Clear();               // only the handoff and end HOBs left
  // The list in memory (handoff HOB first, end HOB last).
  VOID *Start() { return mStorage.get(); }

 private:
  void Rebuild();
  std::vector<std::pair<EFI_GUID, std::vector<uint8_t>>> mHobs;
  std::unique_ptr<uint64_t[]> mStorage;
};

// ---- Simulated bus --------------------------------------------------------------------------
struct TraceWrite {
  uint64_t Offset;  // within the channel window
  uint8_t Width;    // bytes
  uint64_t Value;
};

// A SyS-T message assembled from the trace window writes: a header write at 0x10 opens it, data
// writes at 0x00 add their bytes (little-endian), the write at 0x30 closes it.
struct TraceMessage {
  uint32_t Header = 0;
  std::vector<uint8_t> Data;  // every data byte, in order
  bool HasGuid = false;       // header bit 23
  EFI_GUID Origin{};
  bool HasLength = false;  // header bit 9
  uint16_t Length = 0;
  std::string Payload;      // the bytes after GUID and length
  bool WellFormed = false;  // the data held exactly GUID, length and Length payload bytes
};

struct PortWrite {
  uint16_t Port;
  uint8_t Width;
  uint64_t Value;
};

struct PciLocation {
  uint32_t Segment = ENGINE_DEFAULT_SEGMENT, Bus = ENGINE_DEFAULT_BUS, Device = ENGINE_DEFAULT_DEVICE, Function = 0;
  bool operator==(const PciLocation &) const = default;
};

// The hardware the driver touches through IoLib: the engine's PCI configuration space in the
// PCI Express window, port 0x80, the ACPI PM timer, the trace control byte and trace window.
// Unset registers and unclaimed addresses read all-ones.
class Bus {
 public:
  Bus(Clock &Clock, Timeline &Timeline);
  ~Bus();
  Bus(const Bus &) = delete;
  Bus &operator=(const Bus &) = delete;

  // Engine function registers at its current location (default 0/0/22/0). The defaults are a
  // ready engine of firmware type 3: 0x40 = 0x90000255, 0x48 = 0, 0x60 = 0x30.
  void SetEngineRegister(uint32_t Register, uint32_t Value);
  void ClearEngineRegister(uint32_t Register);       // reads all-ones again
  uint32_t EngineRegister(uint32_t Register) const;  // the dword as a read sees it now
  // A register whose value is computed at each read (engine state that changes over time).
  void SetEngineRegisterSource(uint32_t Register, std::function<uint32_t()> Source);
  // The engine answers at this location from now on; the old one reads all-ones unless
  // SetConfigRegister gives it values.
  void MoveEngine(uint32_t Segment, uint32_t Bus, uint32_t Device, uint32_t Function = 0);
  PciLocation EngineLocation() const { return mLocation; }
  void SetEnginePresent(bool Present) { mEnginePresent = Present; }
  bool EnginePresent() const { return mEnginePresent; }
  void RemoveEngine() { mEnginePresent = false; }  // every register reads 0xFFFFFFFF
  // Any other function's configuration dword (0x40 at the default location while the engine
  // has moved, say).
  void SetConfigRegister(const PciLocation &At, uint32_t Register, uint32_t Value);

  // Default 0xFF: tracing off. SetTraceControl drops any list of successive values.
  void SetTraceControl(uint8_t Value) {
    mTraceControl = Value;
    mTraceControlReads.clear();
  }
  // Successive values, one per read of the byte; the last repeats.
  void SetTraceControlReads(std::vector<uint8_t> Values) {
    mTraceControlReads = std::move(Values);
    mTraceControlRead = 0;
  }
  uint8_t TraceControl() const { return mTraceControl; }  // the value read last (or set)
  // Called after each post-code write, with the code.
  std::function<void(uint16_t Code)> AfterPostCode;
  // Every write to the trace window, and the messages those writes closed.
  const std::vector<TraceWrite> &TraceWrites() const { return mTraceWrites; }
  const std::vector<TraceMessage> &TraceMessages() const { return mTraceMessages; }

  const std::vector<uint16_t> &PostCodes() const { return mPostCodes; }     // writes to port 0x80
  const std::vector<PortWrite> &PortWrites() const { return mPortWrites; }  // every port write

  // Each PM-timer read advances the clock. During a MicroSecondDelay (BeginDelay to EndDelay)
  // the timer knows the ticks the delay asks for and sees the timer code's passes in its reads:
  // a pass reads the counter once to start (1 tick), then polls it, with a CpuPause between
  // polls, until it has passed the pass's target. Each poll jumps the clock to the next point
  // where a pass of the delay may end (1 tick past its start plus the rest of the delay modulo
  // 2^22, plus 2^22, or plus the whole rest, whichever comes first; later points on polls that
  // find the target not passed yet), so a pass costs two or three reads, a 60-second wait at
  // most 156, and a pass ends at the very tick the code's test lets it end. A code that
  // waits past every such point polls on in steps that double from 64 up to 65,536 ticks.
  // Outside a delay: 1 tick after any other activity, and a step doubling from 1 up to 64 ticks
  // on reads that follow a CpuPause. In exact mode every read advances exactly one tick.
  void SetExactPmTimer(bool Exact) { mExactPmTimer = Exact; }
  uint64_t PmTimerReads() const { return mPmTimerReads; }
  uint64_t CpuPauses() const { return mCpuPauses; }
  // What the timer code did in one delay, as its reads showed it.
  struct DelayRecord {
    uint64_t DerivedTicks = 0;        // what the delay asks for at 3,579,545 Hz (derived by the simulator)
    std::vector<uint64_t> PassTicks;  // each pass, in order: from its first read to the read that ended it
    uint64_t Reads = 0;               // PM-timer reads during the delay
  };
  void BeginDelay(uint64_t DerivedTicks);
  const DelayRecord &EndDelay();
  const DelayRecord &LastDelay() const { return mDelayRecord; }

  // The host IoLib's targets (Width in bytes), reached through gHostBus once installed.
  uint64_t IoRead(uint16_t Port, uint8_t Width);
  void IoWrite(uint16_t Port, uint8_t Width, uint64_t Value);
  uint64_t MmioRead(uint64_t Address, uint8_t Width);
  void MmioWrite(uint64_t Address, uint8_t Width, uint64_t Value);
  void CpuPause();
  // A DEBUG() message of the driver: a "debug" event.
  void DebugMessage(uint64_t ErrorLevel, const char *Text);
  void Install();  // makes this bus the target of the host IoLib (gHostBus)
  void Uninstall();

 private:
  uint32_t ReadConfigDword(uint64_t Offset) const;
  uint64_t PmTimerRead();
  void DelayRead(bool AfterPause);
  void ClosePass();
  void RecordMmioRead(uint64_t Address, uint8_t Width, uint64_t Value);
  void TraceWindowWrite(uint64_t Offset, uint8_t Width, uint64_t Value);
  Clock &mClock;
  Timeline &mTimeline;
  HOST_BUS mHostBus{};
  bool mEnginePresent = true;
  PciLocation mLocation;
  std::map<uint32_t, uint32_t> mRegisters;  // engine function, by register
  std::map<uint32_t, std::function<uint32_t()>> mSources;
  std::map<std::pair<uint64_t, uint32_t>, uint32_t> mOtherConfig;  // (function offset, register)
  uint8_t ReadTraceControl();
  uint8_t mTraceControl = 0xFF;
  std::vector<uint8_t> mTraceControlReads;
  size_t mTraceControlRead = 0;
  std::vector<uint16_t> mPostCodes;
  std::vector<PortWrite> mPortWrites;
  std::vector<TraceWrite> mTraceWrites;
  std::vector<TraceMessage> mTraceMessages;
  bool mTraceOpen = false;
  uint64_t mPmTimerReads = 0, mCpuPauses = 0;
  bool mExactPmTimer = false, mAfterPause = false;
  uint64_t mSpinStep = 1;
  // The delay under way: whether a read is a pass's first, where the pass started, the ticks
  // of the passes done so far (as the code asked them: one less than they took).
  bool mInDelay = false, mNextIsPoll = false, mPassOpen = false;
  uint64_t mPassStart = 0, mLastRead = 0, mTicksDone = 0, mFallbackStep = 0;
  DelayRecord mDelayRecord;
};

// ---- Console (ConOut) -----------------------------------------------------------------------
class Console {
 public:
  explicit Console(Timeline &Timeline);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol() { return &mWrapper.Protocol; }
  // Exactly what the driver wrote (UCS-2), ClearScreen as "\f".
  const std::u16string &Raw() const { return mRaw; }
  std::string Text() const;  // Raw() as UTF-8
  // What a person would see: line feed, carriage return, backspace and ClearScreen applied,
  // lines joined with '\n', trailing blanks dropped.
  std::string Screen() const;
  void Clear() { mRaw.clear(); }

  // Slots, called through the protocol: OutputString returns EFI_INVALID_PARAMETER for null.
  EFI_STATUS OutputString(const CHAR16 *String);
  EFI_STATUS ClearScreen();

 private:
  struct Slots;
  struct Wrapper {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;  // first: the slots find the wrapper from This
    Console *Self;
  } mWrapper;
  INT32 mMode[6] = {1, 0, 0, 0, 0, 0};  // SIMPLE_TEXT_OUTPUT_MODE: one mode, attribute 0
  Timeline &mTimeline;
  std::u16string mRaw;
};

// ---- Platform policy and record store -------------------------------------------------------
// ManageabilityPolicyProtocol's interface: a configuration block table, rebuilt in place (the
// interface pointer stays valid) after every change.
class Policy {
 public:
  Policy();
  void SetFlags(uint8_t Flags) {
    mFlags = Flags;
    Rebuild();
  }  // the DXE config block's flag byte
  uint8_t Flags() const { return mFlags; }
  // false: the table holds no DXE config block.
  void SetHasConfigBlock(bool Has) {
    mHasBlock = Has;
    Rebuild();
  }
  // Other blocks (32 bytes each, other GUIDs) before and after the DXE config block.
  void SetExtraBlocksBefore(int Count) {
    mBefore = Count;
    Rebuild();
  }
  void SetExtraBlocksAfter(int Count) {
    mAfter = Count;
    Rebuild();
  }
  // Raw table bytes, for tests of FindConfigBlock on odd tables (at most 64 KiB).
  void SetRawTable(std::vector<uint8_t> Table) {
    mRaw = std::move(Table);
    Rebuild();
  }
  // Back to the table built from the settings above.
  void ClearRawTable() {
    mRaw.reset();
    Rebuild();
  }
  // The interface the protocol publishes and its size in bytes.
  VOID *Table() { return mStorage.get(); }
  size_t TableSize() const { return mSize; }

 private:
  void Rebuild();
  uint8_t mFlags = 0;
  bool mHasBlock = true;
  int mBefore = 0, mAfter = 0;
  std::optional<std::vector<uint8_t>> mRaw;
  std::unique_ptr<uint64_t[]> mStorage;
  size_t mSize = 0;
};

// PlatformRecordStoreProtocol: one small record that persists across boots.
class RecordStore {
 public:
  RecordStore();
  std::optional<std::vector<uint8_t>> Record;  // what the store holds; empty: Read fails
  std::vector<std::vector<uint8_t>> Writes;    // the bytes of every Write, in order
  uint64_t Reads = 0;
  EFI_STATUS ReadFailure = EFI_NOT_FOUND;  // what Read returns when empty
  uint64_t FailedReadSize = 0;             // when nonzero, a failed Read stores it in *Size
  EFI_STATUS WriteStatus = EFI_SUCCESS;    // a failing Write stores nothing
  PlatformRecordStoreProtocol Protocol{};
};

struct ResetRecord {
  EFI_RESET_TYPE Type;
  EFI_STATUS Status;
  std::vector<uint8_t> Data;
  Micros Time;
};

struct StatusCodeReport {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
  std::optional<EFI_GUID> CallerId;
  bool HasData;
  Micros Time;
};

// ---- The platform ---------------------------------------------------------------------------
// Read at every Boot(): what is present and installed in that boot. Change them, then Boot().
struct PlatformOptions {
  bool EnginePresent = true;             // the engine's PCI function answers; false also leaves
                                         // out both engine protocols
  bool EngineMessageProtocol = true;     // sim::Engine's, under gEngineMessageProtocolGuid
  bool ManagementClientProtocol = true;  // sim::Engine's, under gManagementClientProtocolGuid
  bool EnginePciProtocol = false;        // reports Bus.EngineLocation() through slot 14
  bool PolicyHob = true;
  uint8_t PolicyHobFlags = POLICY_HOB_MANAGEABILITY_ENABLED;
  bool StateHob = true;
  uint8_t StateHobFlags = STATE_HOB_FEATURES_ENABLED;
  bool PolicyProtocol = true;  // ManageabilityPolicyProtocol with Platform::Policy
  bool RecordStore = true;
  bool StatusCodeProtocol = true;
  bool SmmBase2 = false;              // SMM Base2 present
  bool InSmm = false;                 // ... and reporting that the code runs in SMM; the SMST
                                      // then finds what InstallSmm() put there
  bool SmmEnginePciProtocol = false;  // in the SMM database, reporting Bus.EngineLocation()
  bool Setting7LockHob = false;
  bool Setting7LockProtocol = false;
  bool BootUiBeforeEntry = true;  // BootAndRun installs BootUiProtocol before the entry
                                  // (no notify) or, when false, after it (notify fires)
};

// One simulated machine. Construction performs boot 1. Engine state, policy, record store,
// volumes, UI script and bus registers persist across Boot(); the driver's globals, the
// protocol database, pool, tables and HOB list start afresh at each boot.
class Platform {
 public:
  explicit Platform(PlatformOptions Options = {});
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  // Starts a new boot from Options: the driver's state reset, fresh tables, protocol database,
  // pool and HOB list, everything the options say installed, the library constructors run (so
  // driver operations can be called directly), gImageHandle/gST/gBS/gRT set. A Boot() while the
  // current boot is still untouched rebuilds it without counting a new boot.
  void Boot();
  // Runs _ModuleEntryPoint (constructors, then ManageabilityBootDxeEntry); returns its status.
  EFI_STATUS RunEntry();
  // Installs BootUiProtocol now (signalling any registered notify events).
  void InstallBootUi();
  // Calls RunBootActions through the installed ManageabilityBootActionProtocol.
  // Returns false when the protocol is not installed.
  bool RunBootActions();
  // Boot(), InstallBootUi() and RunEntry() (in the order Options.BootUiBeforeEntry says), then
  // RunBootActions() when the entry succeeded: a whole boot as a platform does it.
  EFI_STATUS BootAndRun();

  // Protocol database. Install adds to Handle (a new handle when null) and signals notifies.
  EFI_HANDLE Install(const EFI_GUID &Guid, VOID *Interface, EFI_HANDLE Handle = nullptr);
  void Uninstall(const EFI_GUID &Guid);  // every instance of the GUID
  bool IsInstalled(const EFI_GUID &Guid) const;
  // The first installed interface of the GUID, or null; every handle that carries it.
  VOID *Find(const EFI_GUID &Guid) const;
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Guid) const;
  // LocateProtocol of this GUID returns Status (EFI_SUCCESS removes the failure). Kept
  // across boots.
  void FailLocate(const EFI_GUID &Guid, EFI_STATUS Status);
  // The Nth call (or, with From, every call from the Nth) of a boot service ("CreateEvent",
  // "InstallMultipleProtocolInterfaces", "UninstallMultipleProtocolInterfaces",
  // "RegisterProtocolNotify", "LocateProtocol", "HandleProtocol", "LocateHandleBuffer",
  // "LocateHandle"), of one GUID when given, returns Status without effect. Counted from now;
  // cleared by ClearCallResults.
  void ScriptCallResult(std::string Service, std::optional<EFI_GUID> Guid, uint64_t Nth, bool From, EFI_STATUS Status);
  void ClearCallResults();
  // The platform's own interface of a protocol it can install (status codes, the engine
  // protocols, the engine location, the policy, the record store, the setting-7 lock); null
  // for any other.
  VOID *OwnInterface(const EFI_GUID &Guid);
  static bool OwnsProtocol(const EFI_GUID &Guid);  // OwnInterface has one for it
  // Protocols that the SMST's SmmLocateProtocol finds (Options.InSmm).
  void InstallSmm(const EFI_GUID &Guid, VOID *Interface);
  // Events created and not yet closed, and those with a notify registration.
  size_t OpenEvents() const;

  // Problems that every test checks at its end: leaks, double frees, secrets left in pool,
  // guard overruns, unexpected service calls, file handles left open, from every boot so far.
  std::vector<std::string> Problems() const;
  // Records a problem found by a part of the simulator.
  void AddProblem(std::string Problem);

  // The current boot's system table and the driver's image handle.
  EFI_SYSTEM_TABLE *SystemTable();
  EFI_HANDLE ImageHandle();

  sim::Clock Clock;
  sim::Timeline Timeline{Clock};
  sim::Pool Pool{Timeline};
  sim::HobList Hobs;
  sim::Bus Bus{Clock, Timeline};
  sim::Console Console{Timeline};
  sim::BootUi Ui{Clock, Timeline};
  sim::Engine Engine{Clock, Timeline};
  sim::Policy Policy;
  sim::RecordStore RecordStore;
  sim::FileSystems Files{Timeline};
  std::vector<ResetRecord> Resets;
  std::vector<std::pair<uint32_t, uint32_t>> StatusCodes;  // (type, value) of every report
  std::vector<StatusCodeReport> StatusCodeReports;         // the same reports in full
  EFI_STATUS StatusCodeResult = EFI_SUCCESS;               // what ReportStatusCode returns
  EFI_STATUS EnginePciStatus = EFI_SUCCESS;                // what GetLocation returns (an error stores nothing)
  // What GetLocation reports (segment, bus, device, function) instead of the bus's engine
  // location: any values, out of range too.
  std::optional<std::array<uint64_t, 4>> ReportedLocation;
  PlatformOptions Options;
  int BootNumber = 0;

  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

// The platform that the driver's host-side services currently talk to (the last one
// constructed or booted; null when none is alive).
Platform *CurrentPlatform();

}  // namespace sim
