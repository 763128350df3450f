// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform constants as typed values for the simulated bus and the QEMU stand-ins, from the
// PCD values of the PlatformConfig.h that includes this file.
#pragma once

#include "Uefi.h"

constexpr UINT64 PLATFORM_PCIE_BASE = _PCD_VALUE_PcdPciExpressWindowBase;
constexpr UINT16 PLATFORM_POST_CODE_PORT = _PCD_VALUE_PcdPostCodePort;
constexpr UINT16 PLATFORM_ACPI_PM_TIMER_PORT = _PCD_VALUE_PcdAcpiPmTimerPort;
constexpr UINT64 PLATFORM_TRACE_CONTROL_ADDRESS = _PCD_VALUE_PcdTraceControlAddress;
// Channel window address = PLATFORM_TRACE_WINDOW_BASE + (master * 128 + channel) * 64, in 32 bits.
constexpr UINT32 PLATFORM_TRACE_WINDOW_BASE = _PCD_VALUE_PcdTraceWindowBase;
constexpr UINT32 PLATFORM_TRACE_WINDOW_BIAS = 0u - PLATFORM_TRACE_WINDOW_BASE;
constexpr UINT32 ENGINE_DEFAULT_SEGMENT = _PCD_VALUE_PcdEngineDefaultSegment;
constexpr UINT32 ENGINE_DEFAULT_BUS = _PCD_VALUE_PcdEngineDefaultBus;
constexpr UINT32 ENGINE_DEFAULT_DEVICE = _PCD_VALUE_PcdEngineDefaultDevice;
