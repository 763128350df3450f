// SPDX-License-Identifier: BSD-2-Clause-Patent
// Post codes on the legacy diagnostic port, each one also sent as a trace line.
#include "Platform/Platform.h"

UINT32 PostCode(UINT32 Value) {
  IoWrite16(PcdGet16(PcdPostCodePort), static_cast<UINT16>(Value));
  TraceString("POSTCODE = <%08x>%a", Value, "\n");
  return Value;
}
