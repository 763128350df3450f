// SPDX-License-Identifier: BSD-2-Clause-Patent
// The stand-in driver: what a board provides around ManageabilityBootDxe, installed under OVMF
// from one scenario file. Each file of this folder sets up one piece; the state of the boot is
// one constant-initialised structure.
#pragma once

#include "Core/BootUiCore.h"
#include "Core/EngineCore.h"
#include "Engine/Engine.h"
#include "FirmwareHarness.h"
#include "FirmwareUefi.h"
#include "Library.h"
#include "ScenarioFile.h"

#include <Guid/GlobalReset.h>
#include <Guid/ManageabilityBootDxe.h>
#include <Guid/ManageabilityDxeConfig.h>
#include <Guid/ManageabilityHob.h>

constexpr UINT32 STAND_IN_RECORD_ROOM = 64;

// What outlives a boot, as on a board: the engine's state and the platform record store. It
// lives in the memory of the engine window's ivshmem device (beyond the engine function's
// configuration space), which is a file on the host that the test keeps for a second boot.
struct PersistentState {
  UINT32 Magic;
  UINT32 Size;  // sizeof(PersistentState): a block of another build is not taken
  UINT32 Boots;
  UINT32 RecordPresent;  // PlatformRecordStoreProtocol's one record
  UINT64 RecordSize;
  UINT8 Record[STAND_IN_RECORD_ROOM];
  EngineCoreState Engine;
};

struct StandInState {
  FirmwareHarnessProtocol *Harness = nullptr;
  ScenarioSettings Scenario;
  EngineCoreState Parsed;  // the scenario's engine, taken at the first boot
  PersistentState *Persistent = nullptr;
  EngineCoreState *Engine = nullptr;       // &Persistent->Engine
  VOID *Images[SCENARIO_IMAGE_ROOM] = {};  // consent image bytes read from the ESP
  sim::KeyScriptPlayer Keys;
  UINT64 LastReadTime = 0;  // NowMicros of the last key read
  BOOLEAN LastReadEmpty = FALSE;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  // The ACPI tables as the platform hands them to the firmware, for the time before the
  // firmware has installed them (a driver of the DXE firmware volume); nullptr: none.
  EFI_STATUS (*ReadFirmwareAcpiTables)(VOID **Tables, UINTN *Size) = nullptr;
};
extern constinit StandInState gStandIn;

// Logs "FAIL <Reason>" through the harness, which then fails the run.
VOID StandInFail(const CHAR8 *Format, ...);

// A set-up step of the stand-ins' entry.
using StandInStep = EFI_STATUS (*)();
// Calibrates the clock, then runs Steps in order. The first failure is reported and ends the set-up
// with EFI_SUCCESS all the same: the image stays loaded, because what the earlier steps installed
// (a status-code callback, protocols) must not point into freed memory, and the reported failure
// fails the run.
EFI_STATUS RunStandInSteps(const StandInStep *Steps, UINT32 Count);
// The engine-state file the scenario names (engine-state), read through the harness over the
// engine its lines gave; nothing to do when it names none.
EFI_STATUS TakeEngineStateFile();

// Microseconds of the ACPI PM timer since CalibrateClock, without the time spent inside the
// stand-ins' own calls (Clock.cpp).
VOID CalibrateClock();
UINT64 NowMicros();
// Moves the clock ahead by at least Micros, as the simulator's virtual clock jumps.
VOID SkipClock(UINT64 Micros);
// Held for the time of a call into the stand-ins: the clock stands still meanwhile.
class StandInCall {
 public:
  StandInCall();
  ~StandInCall();
  StandInCall(const StandInCall &) = delete;
  StandInCall &operator=(const StandInCall &) = delete;
};

// The platform's ECAM base for segment 0, from its ACPI MCFG table (found once); 0, with the
// failure reported, when there is none.
UINT64 PlatformEcamBase();

// The engine's PCI function registers in the driver's window (the ivshmem BAR put at
// 0xC0000000), the persistent state in the same memory, and the trace control byte (a second
// ivshmem BAR moved to 0xFE100000) with the trace window (a pci-testdev BAR moved to 0xFE270000).
EFI_STATUS SetUpEngineRegisters();
EFI_STATUS SetUpPersistentState();
EFI_STATUS SetUpTraceControl();

// The policy HOB and the state HOB, appended to a copy of the HOB list.
EFI_STATUS PublishHobs();
// ManageabilityPolicyProtocol and PlatformRecordStoreProtocol.
EFI_STATUS InstallPolicyProtocols();
// Status codes of the driver recorded: through OVMF's status-code router, or through a
// status-code protocol of our own when the firmware has none.
EFI_STATUS WatchStatusCodes();
// BootUiProtocol on the console and the GOP, keys from the scenario.
EFI_STATUS InstallBootUi();
// EngineMessageProtocol and ManagementClientProtocol backed by the engine model.
EFI_STATUS InstallEngineProtocols();
// The engine's scripted replies: the scenario's added to (or, on a clearing, in place of)
// those the boot before left; a message's override for this request, when one applies (counted
// as taken); a value script's answer over the model's for GetEngineStatus or GetEngineMode.
EFI_STATUS SetUpEngineOverrides();
// The console's output and the file systems' work left out of the clock (FirmwareTime.cpp).
EFI_STATUS LeaveOutFirmwareTime();
// The scenario's actions (Actions.cpp): the before-entry ones run, the harness's hook set; the
// timed ones that have come due; a key an action pressed, oldest first.
EFI_STATUS ArmActions();
VOID RunDueActions();
BOOLEAN TakePressedKey(UINT32 *Code);
BOOLEAN TakeEngineOverride(UINT32 Code, const UINT8 *Request, UINT32 Length, EngineOverrideEntry *Taken);
VOID ApplyEngineValueOverride(UINT8 Kind, UINT32 *Value, EFI_STATUS *Result);
