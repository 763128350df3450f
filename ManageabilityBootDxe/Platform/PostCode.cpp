// Post codes on the legacy diagnostic port, each one also sent as a trace line.
#include "ManageabilityBootDxe.h"
#include "PlatformConfig.h"

UINT32 PostCode(UINT32 Value) {
  IoWrite16(PLATFORM_POST_CODE_PORT, static_cast<UINT16>(Value));
  TraceString("POSTCODE = <%08x>\n", Value);
  return Value;
}
