// SPDX-License-Identifier: BSD-2-Clause-Patent
// Platform services: post codes, status codes, trace output, the policy's configuration block and
// the platform-specific global reset.
#pragma once

#include "ProtocolBindings.h"

#include <Guid/ManageabilityBootDxe.h>

// Not PostCodeLib's PostCode: a function of the driver's own (C++ linkage), so it never meets a
// platform's PostCodeLib. The delays are TimerLib's MicroSecondDelay.
// Writes the low 16 bits of Value to the post code port and sends it as a trace line; returns
// Value.
UINT32 PostCode(UINT32 Value);
// Reports progress and error codes only: EFI_UNSUPPORTED for any other type, after
// ExitBootServices or while the status code protocol cannot be found; else the protocol's status.
EFI_STATUS ReportStatusCodeValue(UINT32 Type, UINT32 Value);

struct TraceHandle;
struct TraceOutputOps {
  EFI_STATUS (*Init)(TraceHandle *Handle, const UINT32 *PlatformData);
  VOID (*Release)(TraceHandle *Handle);
  VOID (*WriteMessage)(TraceHandle *Handle, const UINT8 *Program, const UINT8 *Record);
  VOID (*WriteHeader)(TraceHandle *Handle, UINT32 Value);
  VOID (*Write32At18)(TraceHandle *Handle, UINT32 Value);
  VOID (*Write8)(TraceHandle *Handle, UINT8 Value);
  VOID (*Write16)(TraceHandle *Handle, UINT16 Value);
  VOID (*Write32)(TraceHandle *Handle, UINT32 Value);
  VOID (*Write64)(TraceHandle *Handle, UINT64 Value);
  VOID (*Write8At10)(TraceHandle *Handle, UINT8 Value);
  VOID (*EndMessage)(TraceHandle *Handle);
  VOID *PlatformData;
};
struct TraceHandle {
  TraceOutputOps *Ops;
  UINT32 Flags;
  UINT32 Tag;
  EFI_GUID Origin;
  UINT32 Master;
  UINT32 Channel;
  UINT64 WindowAddress;
};

// Formats a line (at most 255 characters) and sends it as one trace message, when the trace
// control byte turns tracing on and a trace window exists; otherwise nothing is written.
// Line ends, here and in the console's AsciiPrint, are "%a" arguments: every PrintLib copies
// an argument as it stands, while MdePkg's BasePrintLib turns "\n" and "\n\r" in a format
// into "\r\n".
VOID EFIAPI TraceString(const CHAR8 *Format, ...);
// The driver's trace handle, made on the first call (from pool, or the static one when the pool
// has no room); null while the handle has no trace window, which then stays so for the boot.
TraceHandle *GetTraceHandle();
// Builds the string message (origin GUID when the tag asks for it, length, text) and the write
// program for it, and hands both to the handle's WriteMessage.
VOID WriteTraceString(TraceHandle *Handle, UINT16 Length, const CHAR8 *Text);
// The default WriteMessage: the header, then each step of Program (operation, Record offset,
// count) up to its end step, then the end of the message. Unknown operations are skipped.
VOID RunWriteProgram(TraceHandle *Handle, const UINT8 *Program, const UINT8 *Record);

// The services' lifetime state. Constant-initialised, so a simulated boot can start afresh by
// assigning a default-constructed value.
struct PlatformState {
  EFI_STATUS_CODE_PROTOCOL *StatusCodeProtocol = nullptr;
  TraceHandle *Trace = nullptr;
  TraceOutputOps StaticTraceOps = {};
  TraceHandle StaticTraceHandle = {};
};
extern constinit PlatformState gPlatformState;

// Writes the engine's two flag bits (zeros when the engine does not answer) to the platform
// record store when its Read fails; nothing when the store is missing or reads back.
VOID SyncEngineFlagsRecord();
// True when the first GUID HOB with this GUID exists, holds the byte at Offset (counted from
// the start of the HOB) and that byte has a bit of Mask set. A HOB too short to hold the byte
// counts as the bit clear.
BOOLEAN GuidHobFlagSet(const EFI_GUID &Guid, UINT32 Offset, UINT8 Mask);
// Finds the driver's block (gManageabilityDxeConfigGuid) in the configuration block table.
// EFI_INVALID_PARAMETER for a null pointer; EFI_NOT_FOUND when no block has the GUID, or a block
// header, with the flag byte behind it, would lie beyond TableLength.
EFI_STATUS FindConfigBlock(const UINT8 *Table, const UINT8 **Block);
// Resets the platform with the platform-specific reset data; does not return on a platform
// whose ResetSystem resets.
VOID RequestGlobalReset();
