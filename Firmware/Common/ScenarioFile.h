// SPDX-License-Identifier: BSD-2-Clause-Patent
// Scenario files: what one firmware test boot (and its host-simulator twin) looks like, as the
// host parity test writes them from a JSON scenario. Plain text, one setting per line, '#'
// starts a comment, numbers are decimal or 0x-hex:
//
//   name usb-provisioning
//   register 0x48 0x8              engine function configuration register (0x40, 0x48, 0x60)
//   trace-control 0x05             policy-protocol yes|no      policy-flags 0x10
//   policy-hob 0x01|none           state-hob 0x04|none         record-store yes|no
//   key 0 Enter                    a key step: virtual/real µs after the previous key, then
//   key 4000000 2                  Escape, Enter, fail or a key code
//   keys-exhausted none|fail|<code>
//   keys console                   real key presses from the console (ConIn), not the key steps
//   screen 1024 768                hold-after-draw 3000 (ms; firmware only, for screenshots)
//   image 2 consent.bmp            a consent image: the file on the ESP / in the test data
//   expect-entry EFI_UNSUPPORTED   expect-reset yes|no
//   engine-state engine1.bin       the engine model's whole state, a file on the ESP (written by
//                                  the host from a JSON scenario); replaces the state a boot
//                                  before left
//   engine-present yes|no          no: the engine function reads all-ones, no engine protocols
//   boot-ui before-entry|after-entry|never   when the boot UI protocol is installed
//   boot-action-calls 2            how often the harness calls RunBootActions (0, 1, 2)
//   fault-call CreateEvent any 2 once 0x8000000000000009
//                                  the driver's 2nd CreateEvent fails (a GUID in place of "any":
//                                  only the calls for that protocol count; "from": every one
//                                  from the 2nd on); services as DriverFaults.h names them
//   fault-pool 1 from 0 0xFFFFFFFFFFFFFFFF any    allocations of a size range and pool type
//   fault-file Write 2 once 0x8000000000000007    a file operation (any: of every kind)
//   action 1500000 key Enter      at 1.5 s of the stand-ins' clock (or before-entry, after-entry,
//                                  before-boot-actions, after-boot-actions): a key pressed, or
//                                  engine-mode <n>, host-requests <word>
//   overrides-clear                drops the engine's scripted replies (EngineOverrides.h)
//   override 0x04000058 count=1 reply-length=8      a scripted reply: [always] [skip=n] [count=n]
//                                  [transport=s] [engine-status=n] [result=n] [header=n]
//                                  [length=n] [return=s] [reply-length=n] [patch=<off>:<hex>]
//                                  [match=<off>:<hex>]
//   override-value GetEngineStatus count=2 value=1  [always] [skip=n] [count=n] [return=s] [value=n]
//
// The parser fills the platform settings below. Freestanding: the stand-in driver parses the
// file on the ESP; the host parity test parses the same file for the simulator.
#pragma once

#include "Core/BootUiCore.h"
#include "Core/EngineCore.h"
#include "DriverFaults.h"
#include "EngineOverrides.h"
#include "Uefi.h"

constexpr UINT32 SCENARIO_TEXT_ROOM = 48;
constexpr UINT32 SCENARIO_REGISTER_ROOM = 8;
constexpr UINT32 SCENARIO_KEY_ROOM = 32;
constexpr UINT32 SCENARIO_IMAGE_ROOM = 4;

constexpr UINT32 SCENARIO_ACTION_ROOM = 32;

constexpr UINT8 SCENARIO_BOOT_UI_BEFORE_ENTRY = 0;
constexpr UINT8 SCENARIO_BOOT_UI_AFTER_ENTRY = 1;
constexpr UINT8 SCENARIO_BOOT_UI_NEVER = 2;

// The engine-state file: this header, then the EngineCoreState as both builds lay it out (plain
// x86-64 data of fixed-width fields); the consent images' Data pointers are not taken from it.
constexpr UINT32 SCENARIO_ENGINE_STATE_MAGIC = 0x5345424D;  // "MBES"
struct ScenarioEngineStateHeader {
  UINT32 Magic;
  UINT32 Size;  // sizeof(EngineCoreState)
};

// Where a scenario's action happens: at a step of the boot, or once the stand-ins' clock has
// reached AfterUs (taken at the stand-ins' next call: the effects are seen through them).
enum ScenarioActionPoint : UINT8 {
  ACTION_BEFORE_ENTRY,
  ACTION_AFTER_ENTRY,
  ACTION_BEFORE_BOOT_ACTIONS,
  ACTION_AFTER_BOOT_ACTIONS,
  ACTION_AT_TIME
};
enum ScenarioActionEffect : UINT8 { ACTION_KEY, ACTION_ENGINE_MODE, ACTION_HOST_REQUESTS };

struct ScenarioAction {
  UINT8 At = ACTION_BEFORE_ENTRY;
  UINT64 AfterUs = 0;
  UINT8 Effect = ACTION_KEY;
  UINT32 Value = 0;
};

struct ScenarioRegister {
  UINT32 Register = 0;
  UINT32 Value = 0;
};

struct ScenarioImage {
  UINT32 Id = 0;
  CHAR8 FileName[SCENARIO_TEXT_ROOM] = {};
};

// Defaults: those of the simulated platform (a ready engine of firmware type 3, both HOBs with
// their enabling bits, the policy protocol with no flags, tracing off, a 1024x768 screen).
struct ScenarioSettings {
  CHAR8 Name[SCENARIO_TEXT_ROOM] = {};

  ScenarioRegister Registers[SCENARIO_REGISTER_ROOM] = {};
  UINT32 RegisterCount = 0;
  UINT8 TraceControl = 0xFF;
  BOOLEAN PolicyProtocol = TRUE;
  UINT8 PolicyFlags = 0;
  BOOLEAN PolicyHob = TRUE;
  UINT8 PolicyHobFlags = 0x01;
  BOOLEAN StateHob = TRUE;
  UINT8 StateHobFlags = 0x04;
  BOOLEAN RecordStore = TRUE;

  sim::KeyStep Keys[SCENARIO_KEY_ROOM] = {};
  UINT32 KeyCount = 0;
  UINT32 KeyWhenExhausted = 0;
  BOOLEAN FailWhenExhausted = FALSE;
  BOOLEAN KeysFromConsole = FALSE;
  UINT16 ScreenWidth = 1024;
  UINT16 ScreenHeight = 768;
  UINT32 HoldAfterDrawMs = 0;

  ScenarioImage Images[SCENARIO_IMAGE_ROOM] = {};
  UINT32 ImageCount = 0;

  CHAR8 EngineStateFile[SCENARIO_TEXT_ROOM] = {};  // empty: the engine comes from the lines
  BOOLEAN EnginePresent = TRUE;
  UINT8 BootUiInstall = SCENARIO_BOOT_UI_BEFORE_ENTRY;

  UINT32 BootActionCalls = 1;
  ScenarioAction Actions[SCENARIO_ACTION_ROOM] = {};
  UINT32 ActionCount = 0;
  DriverFaultPlan Faults;
  EngineOverrideSet Overrides;

  CHAR8 ExpectEntry[SCENARIO_TEXT_ROOM] = "EFI_SUCCESS";
  BOOLEAN ExpectReset = FALSE;
};

struct ScenarioError {
  UINT32 Line = 0;
  const CHAR8 *Reason = nullptr;
};

// Parses Size bytes of Text into Settings (which starts from its defaults, as the caller
// provides it). On failure returns FALSE with the line and the reason.
BOOLEAN ParseScenario(const CHAR8 *Text, UINTN Size, ScenarioSettings *Settings, ScenarioError *Error);
