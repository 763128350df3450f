// Build-time constants for OVMF on QEMU's q35 machine. The test harness serves the reference
// PCI Express window and trace addresses unchanged; only the ACPI PM timer moves.
#pragma once

#include "Uefi.h"

constexpr UINT64 PLATFORM_PCIE_BASE = 0xC0000000ULL;
constexpr UINT16 PLATFORM_POST_CODE_PORT = 0x80;
constexpr UINT16 PLATFORM_ACPI_PM_TIMER_PORT = 0x608;
constexpr UINT64 PLATFORM_TRACE_CONTROL_ADDRESS = 0xFE1000E8ULL;
constexpr UINT32 PLATFORM_TRACE_WINDOW_BIAS = 0x01E20000;
