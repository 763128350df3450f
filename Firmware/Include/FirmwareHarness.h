// The protocol through which the QEMU harness application hands the scenario to the stand-in
// driver: the scenario text read from the ESP, a reader for further ESP files (consent images),
// and a way to report a failure that makes the run fail.
#pragma once

#include "Uefi.h"

// {4E3C2B6A-9F1D-4C57-B0A2-6D8E1F7C3A95}
constexpr EFI_GUID gFirmwareHarnessProtocolGuid = {
    0x4E3C2B6A, 0x9F1D, 0x4C57, {0xB0, 0xA2, 0x6D, 0x8E, 0x1F, 0x7C, 0x3A, 0x95}};

constexpr UINT64 FIRMWARE_HARNESS_PROTOCOL_REVISION = 1;

struct FirmwareHarnessProtocol {
  UINT64 Revision;
  const CHAR8 *Scenario;  // the scenario text, not terminated
  UINTN ScenarioSize;
  // Reads a file of the ESP's root directory into a pool buffer that the caller frees.
  EFI_STATUS(EFIAPI *ReadEspFile)(const CHAR16 *Name, VOID **Buffer, UINTN *Size);
  // Logs "FAIL <Reason>" and makes the run fail.
  VOID(EFIAPI *ReportFailure)(const CHAR8 *Reason);
};

// The harness's exit values through isa-debug-exit (QEMU exits with 2 * value + 1).
constexpr UINT16 HARNESS_DEBUG_EXIT_PORT = 0xF4;
constexpr UINT8 HARNESS_EXIT_PASS = 0x10;  // QEMU status 33
constexpr UINT8 HARNESS_EXIT_FAIL = 0x11;  // QEMU status 35
