// SPDX-License-Identifier: BSD-2-Clause-Patent
// The protocol through which the QEMU harness application hands the scenario to the stand-in
// driver: the scenario text read from the ESP, a reader for further ESP files (consent images),
// a way to report a failure that makes the run fail, and the stand-ins' step after the entry.
#pragma once

#include "Uefi.h"

// {4E3C2B6A-9F1D-4C57-B0A2-6D8E1F7C3A95}
constexpr EFI_GUID gFirmwareHarnessProtocolGuid = {
    0x4E3C2B6A, 0x9F1D, 0x4C57, {0xB0, 0xA2, 0x6D, 0x8E, 0x1F, 0x7C, 0x3A, 0x95}};

constexpr UINT64 FIRMWARE_HARNESS_PROTOCOL_REVISION = 3;

struct FirmwareHarnessProtocol {
  UINT64 Revision;
  const CHAR8 *Scenario;  // the scenario text, not terminated
  UINTN ScenarioSize;
  // Reads a file of the ESP's root directory into a pool buffer that the caller frees.
  EFI_STATUS(EFIAPI *ReadEspFile)(const CHAR16 *Name, VOID **Buffer, UINTN *Size);
  // Logs "FAIL <Reason>" and makes the run fail.
  VOID(EFIAPI *ReportFailure)(const CHAR8 *Reason);
  // Set by the stand-ins when the scenario installs the boot UI after the driver's entry: the
  // harness calls it once the entry has returned.
  EFI_STATUS(EFIAPI *AfterDriverEntry)();
  // Set by the stand-ins: the harness calls it at each step of the boot where a scenario's
  // action can happen (ACTION_AFTER_ENTRY, ACTION_BEFORE_BOOT_ACTIONS, ACTION_AFTER_BOOT_ACTIONS of
  // ScenarioFile.h), the after-entry one before AfterDriverEntry.
  VOID(EFIAPI *AtBootStep)(UINT8 Point);
};

// The page of the trace channel window: a logged register BAR (pci-testdev) that the stand-ins
// place there. The harness writes MARKER_RUN and MARKER_RETURNED at HARNESS_MARKER_ADDRESS
// around RunBootActions, so the test can tell the boot actions' accesses in QEMU's trace, and
// MARKER_STALL_BEGINS and MARKER_STALL_ENDS around each gBS->Stall made meanwhile, so it can
// tell the firmware's own waits from the driver's. The stand-ins write MARKER_CLOCK_READ after
// each reading of the ACPI PM timer for their own clock, so that it is not taken for a wait.
constexpr UINT64 HARNESS_TRACE_WINDOW_PAGE = 0xFE270000;
constexpr UINT64 HARNESS_MARKER_ADDRESS = HARNESS_TRACE_WINDOW_PAGE + 0x100;
constexpr UINT32 HARNESS_MARKER_RUN = 0x4D420001;
constexpr UINT32 HARNESS_MARKER_RETURNED = 0x4D420002;
constexpr UINT32 HARNESS_MARKER_STALL_BEGINS = 0x4D420003;
constexpr UINT32 HARNESS_MARKER_STALL_ENDS = 0x4D420004;
constexpr UINT32 HARNESS_MARKER_CLOCK_READ = 0x4D420005;

// The harness's exit values through isa-debug-exit (QEMU exits with 2 * value + 1).
constexpr UINT16 HARNESS_DEBUG_EXIT_PORT = 0xF4;
constexpr UINT8 HARNESS_EXIT_PASS = 0x10;  // QEMU status 33
constexpr UINT8 HARNESS_EXIT_FAIL = 0x11;  // QEMU status 35
