// SPDX-License-Identifier: BSD-2-Clause-Patent
// The QEMU test harness application (\EFI\BOOT\BOOTX64.EFI): its pieces, one file each.
#pragma once

#include "FirmwareHarness.h"
#include "FirmwareUefi.h"
#include "Library.h"

// Failures counted for the exit code; each is logged as "FAIL <reason>".
VOID HarnessFail(const CHAR8 *Format, ...);
UINT32 HarnessFailures();
// Logs "END pass|fail" and ends QEMU through isa-debug-exit.
[[noreturn]] VOID HarnessExit();

// The ESP: the volume the harness was loaded from.
EFI_STATUS OpenEsp(EFI_HANDLE ImageHandle);
// Reads a file of the ESP's root into a pool buffer that the caller frees.
EFI_STATUS EFIAPI ReadEspFile(const CHAR16 *Name, VOID **Buffer, UINTN *Size);
// Reads \scenario.txt from the ESP and parses it into Scenario; each failure is a HarnessFail.
// On success Text and Size hold the file, which the caller frees.
struct ScenarioSettings;
BOOLEAN ReadScenario(ScenarioSettings *Scenario, VOID **Text, UINTN *Size);
// LoadImage (from the ESP's device path and the file name) and StartImage; BeforeStart, when
// given, runs between them with the loaded image's handle and fails the start when it fails.
using BeforeImageStart = EFI_STATUS (*)(EFI_HANDLE Image);
EFI_STATUS LoadImageFromEsp(const CHAR16 *Name, EFI_STATUS *StartStatus, BeforeImageStart BeforeStart = nullptr);

// ConnectController on every handle, recursively, so every volume has its file system; logs
// the volumes found and whether their device paths have a USB or SATA node.
VOID ConnectAllControllers();

// Logs whether the driver installed ManageabilityBootActionProtocol and calls its
// RunBootActions Calls times (AtBootStep, when given, before and after them); a protocol that
// does not match the entry's outcome fails the run.
VOID RunInstalledBootActions(BOOLEAN EntrySucceeded, UINT32 Calls = 1, VOID(EFIAPI *AtBootStep)(UINT8 Point) = nullptr);

// gRT->ResetSystem replaced by a recorder: type, status and data are logged, nothing resets.
VOID HookResetSystem();
BOOLEAN ResetRequested();

// gBS->Stall wrapped for the time of RunBootActions: each call is marked in the logged BAR
// (HARNESS_MARKER_STALL_BEGINS, HARNESS_MARKER_STALL_ENDS).
VOID MarkStalls();
VOID UnmarkStalls();
