// Placeholders until this folder's operations are written; removed as each one lands.
#include "ManageabilityBootDxe.h"

UINT32 PostCode(UINT32 Value) { return Value; }
EFI_STATUS ReportStatusCodeValue(UINT32, UINT32) { return EFI_UNSUPPORTED; }
UINTN MicroSecondDelay(UINTN MicroSeconds) { return MicroSeconds; }
VOID TraceString(const CHAR8 *, ...) {}
TraceHandle *GetTraceHandle() { return nullptr; }
VOID WriteTraceString(TraceHandle *, UINT16, const CHAR8 *) {}
VOID RunWriteProgram(TraceHandle *, const UINT8 *, const UINT8 *) {}
