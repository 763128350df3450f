// SPDX-License-Identifier: BSD-2-Clause-Patent
// The lines of the machine-readable event log that the firmware run and the host simulator both
// write, so that the two can be compared line by line. One event per line:
//
//   LOAD driver EFI_SUCCESS                 the driver image's entry status
//   PROTOCOL ManageabilityBootActionProtocol installed|absent
//   RUN RunBootActions / RETURNED RunBootActions
//   UI ShowMessage(112)                     a BootUiProtocol call (ReadKey and
//   UI ReadKey() -> Enter                   GetScreenResolution with their result)
//   ENGINE kernel 0x0D00 len=4 hash=1A2B3C4D -> EFI_SUCCESS
//   ENGINE mgmt 0x0400006A len=16 hash=... -> EFI_SUCCESS
//   ENGINE GetEngineStatus() -> Status=0
//   STATUS Progress 0x03008000
//   STORE Read size=4 -> EFI_NOT_FOUND / STORE Write size=4 data=01010000
//   RESET type=3 status=EFI_SUCCESS size=36 data=5100...
//
// Lines that repeat the line before them are dropped by both writers (key polls that find no
// key), so the log shows the order of calls, not their number. Credentials never reach a line:
// the requests that carry one are logged without their hash.
// Freestanding: both the stand-in driver and the host parity test compile this file.
#pragma once

#include "Uefi.h"

constexpr UINTN PARITY_LINE_ROOM = 320;

// "EFI_SUCCESS", "EFI_NOT_FOUND", ... or "0x8000000000000063" for other values.
VOID ParityStatusText(EFI_STATUS Status, CHAR8 *Text, UINTN Room);

// FNV-1a over the bytes.
UINT32 ParityHash(const UINT8 *Bytes, UINTN Length);

// True for the kernel messages whose request carries a credential.
BOOLEAN ParityCarriesSecret(BOOLEAN Management, UINT32 Code);

// Upper-case hex of the bytes, terminated, cut at Room - 1 characters.
VOID ParityHexBytes(CHAR8 *Text, UINTN Room, const UINT8 *Bytes, UINTN Count);

// Line formatters; Line has PARITY_LINE_ROOM bytes.
// Hash: ParityHash of the Length request bytes (computed before the reply overwrites them); it
// is left out of the line for a request that carries a credential.
VOID ParityEngineLine(CHAR8 *Line, BOOLEAN Management, UINT32 Code, UINT32 Hash, UINT32 Length, EFI_STATUS Status);
VOID ParityStatusCodeLine(CHAR8 *Line, UINT32 Type, UINT32 Value);
VOID ParityResetLine(CHAR8 *Line, UINT32 Type, EFI_STATUS Status, const UINT8 *Data, UINTN Size);
VOID ParityStoreReadLine(CHAR8 *Line, UINT64 SizeAsked, EFI_STATUS Status);
VOID ParityStoreWriteLine(CHAR8 *Line, const UINT8 *Record, UINT64 Size);

// The engine code that a request starts with: the kernel header without its response bit, or
// the management command code (0 when the request is too short to hold one).
UINT32 ParityRequestCode(BOOLEAN Management, const UINT8 *Request, UINT32 Length);
