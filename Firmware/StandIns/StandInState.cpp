// The stand-ins' state of the boot, and their failure report: through the harness when it
// handed over the scenario, else on the serial port directly.
#include "ParityLines.h"
#include "SerialLog.h"
#include "StandIns.h"

constinit StandInState gStandIn;

VOID StandInFail(const CHAR8 *Format, ...) {
  CHAR8 Reason[PARITY_LINE_ROOM - 8];
  va_list Marker;
  va_start(Marker, Format);
  AsciiVSPrint(Reason, sizeof(Reason), Format, Marker);
  va_end(Marker);
  if (gStandIn.Harness != nullptr)
    gStandIn.Harness->ReportFailure(Reason);
  else
    SerialLog("FAIL %a", Reason);
}
