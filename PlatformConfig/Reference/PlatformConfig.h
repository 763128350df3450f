// SPDX-License-Identifier: BSD-2-Clause-Patent
// The reference platform's constants: the values of ManageabilityBootPkg's PCDs, under the
// names that EDK II's AutoGen.h gives a FixedAtBuild PCD (the kit's PcdGet reads them), and as
// typed constants for the simulator and the stand-ins.
#pragma once

#define _PCD_VALUE_PcdPciExpressWindowBase 0xC0000000ULL
#define _PCD_VALUE_PcdAcpiPmTimerPort ((UINT16)0x1808)
#define _PCD_VALUE_PcdPostCodePort ((UINT16)0x80)
#define _PCD_VALUE_PcdTraceControlAddress 0xFE1000E8ULL
#define _PCD_VALUE_PcdTraceWindowBase 0xFE1E0000U
#define _PCD_VALUE_PcdEngineDefaultSegment ((UINT16)0)
#define _PCD_VALUE_PcdEngineDefaultBus ((UINT8)0)
#define _PCD_VALUE_PcdEngineDefaultDevice ((UINT8)22)

#include "../PlatformConstants.h"
