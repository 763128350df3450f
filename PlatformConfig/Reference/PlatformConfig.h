// Build-time constants of the reference platform.
#pragma once

#include "Uefi.h"

constexpr UINT64 PLATFORM_PCIE_BASE = 0xC0000000ULL;
constexpr UINT16 PLATFORM_POST_CODE_PORT = 0x80;
constexpr UINT16 PLATFORM_ACPI_PM_TIMER_PORT = 0x1808;
constexpr UINT64 PLATFORM_TRACE_CONTROL_ADDRESS = 0xFE1000E8ULL;
// Channel window address = (master * 128 + channel) * 64 - PLATFORM_TRACE_WINDOW_BIAS, in 32 bits.
constexpr UINT32 PLATFORM_TRACE_WINDOW_BIAS = 0x01E20000;
