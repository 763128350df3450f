// SPDX-License-Identifier: BSD-2-Clause-Patent
// The engine's scripted replies in firmware, as mbsim's engine plays them (its "overrides"):
// per message, the calls after a number skipped (or every call, or only requests holding
// given bytes) answer with a transport failure, another EngineStatus or Result, another header
// or length, patched bytes, a reply cut short or grown, or another returned status; and
// GetEngineStatus and GetEngineMode answer scripted values. Freestanding: the scenario parser
// fills them (both builds), the stand-in engine applies them (EngineOverrides.cpp of the
// stand-ins) and keeps them across boots, as the simulator's engine keeps them.
#pragma once

#include "Uefi.h"

constexpr UINT32 ENGINE_OVERRIDE_ROOM = 16;
constexpr UINT32 OVERRIDE_PATTERN_ROOM = 4;  // patches, and request patterns, of one override
constexpr UINT32 OVERRIDE_PATTERN_BYTES = 32;

enum EngineOverrideKind : UINT8 { OVERRIDE_MESSAGE, OVERRIDE_ENGINE_STATUS_CALL, OVERRIDE_ENGINE_MODE_CALL };

// Which optional fields an override has.
enum EngineOverrideField : UINT32 {
  OVERRIDE_TRANSPORT_STATUS = 1u << 0,
  OVERRIDE_ENGINE_STATUS = 1u << 1,
  OVERRIDE_RESULT = 1u << 2,
  OVERRIDE_HEADER = 1u << 3,
  OVERRIDE_LENGTH = 1u << 4,
  OVERRIDE_RETURN_STATUS = 1u << 5,
  OVERRIDE_REPLY_LENGTH = 1u << 6,
  OVERRIDE_VALUE = 1u << 7,
};

struct OverridePattern {
  UINT32 Offset = 0;
  UINT32 Length = 0;
  UINT8 Bytes[OVERRIDE_PATTERN_BYTES] = {};
};

struct EngineOverrideEntry {
  UINT8 Kind = OVERRIDE_MESSAGE;
  UINT32 Code = 0;  // the message's code (kernel or management)
  UINT64 Skip = 0;
  UINT64 Count = 1;  // calls still to answer (messages; value scripts: the window's size)
  BOOLEAN Always = FALSE;
  UINT64 Base = 0;  // value scripts: the calls made before it was set
  UINT32 Fields = 0;
  EFI_STATUS TransportStatus = EFI_SUCCESS;
  EFI_STATUS ReturnStatus = EFI_SUCCESS;  // value scripts: what the call returns
  UINT32 EngineStatus = 0;
  UINT8 Result = 0;
  UINT32 Header = 0;
  UINT32 Length = 0;
  UINT32 ReplyLength = 0;
  UINT32 Value = 0;  // value scripts
  OverridePattern Patches[OVERRIDE_PATTERN_ROOM] = {};
  UINT32 PatchCount = 0;
  OverridePattern Matches[OVERRIDE_PATTERN_ROOM] = {};
  UINT32 MatchCount = 0;
};

// What one scenario file adds: a clearing first (the engine reset, or clearOverrides), then
// these overrides, in order.
struct EngineOverrideSet {
  BOOLEAN Clear = FALSE;
  EngineOverrideEntry Entries[ENGINE_OVERRIDE_ROOM] = {};
  UINT32 Count = 0;
};
