// SPDX-License-Identifier: BSD-2-Clause-Patent
// Constants for OVMF on QEMU's q35 machine: the values of ManageabilityBootPkg's PCDs, under
// the names that EDK II's AutoGen.h gives a FixedAtBuild PCD. The test harness serves the
// reference PCI Express window and trace addresses unchanged; only the ACPI PM timer moves.
#pragma once

#define _PCD_VALUE_PcdPciExpressWindowBase 0xC0000000ULL
#define _PCD_VALUE_PcdAcpiPmTimerPort ((UINT16)0x608)
#define _PCD_VALUE_PcdPostCodePort ((UINT16)0x80)
#define _PCD_VALUE_PcdTraceControlAddress 0xFE1000E8ULL
#define _PCD_VALUE_PcdTraceWindowBase 0xFE1E0000U
#define _PCD_VALUE_PcdEngineDefaultSegment ((UINT16)0)
#define _PCD_VALUE_PcdEngineDefaultBus ((UINT8)0)
#define _PCD_VALUE_PcdEngineDefaultDevice ((UINT8)22)

#include "../PlatformConstants.h"
