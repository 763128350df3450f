// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fault plan's names and its call rule; both builds (the parity test reads the same plan).
#include "DriverFaults.h"

namespace {

// The position in this table is the enum value: IndexOf returns it and DriverFaultServiceByName
// passes it on as a DriverFaultService. The names must therefore stay in the enum's order, and a
// new service needs its name here too, since a missing one would leave a null pointer that IndexOf
// dereferences.
constexpr const CHAR8 *SERVICE_NAMES[FAULT_SERVICE_COUNT] = {"CreateEvent",
                                                             "InstallMultipleProtocolInterfaces",
                                                             "UninstallMultipleProtocolInterfaces",
                                                             "RegisterProtocolNotify",
                                                             "LocateProtocol",
                                                             "HandleProtocol",
                                                             "LocateHandleBuffer",
                                                             "LocateHandle",
                                                             "ReadKey"};
// In the order of DriverFaultFileOp, for the same reason. FAULT_ANY_FILE_OPERATION has no name
// here.
constexpr const CHAR8 *FILE_OP_NAMES[FAULT_FILE_OP_COUNT] = {"OpenVolume", "Open",        "Close",       "Read",
                                                             "Write",      "GetPosition", "SetPosition", "GetInfo",
                                                             "SetInfo",    "Flush",       "Delete"};

UINT8 IndexOf(const CHAR8 *const *Names, UINT8 Count, const CHAR8 *Name, UINTN Length) {
  for (UINT8 Index = 0; Index < Count; Index++) {
    // Name is bounded by Length and needs no terminator, so it can point into a longer text.
    UINTN C = 0;
    while (C < Length && Names[Index][C] != 0 && Names[Index][C] == Name[C]) C++;
    // Both must end at the same place: "Open" with Length 4 runs out inside "OpenVolume", where
    // the table still has 'V', so the search goes on to index 1.
    if (C == Length && Names[Index][C] == 0) return Index;
  }
  return Count;
}

BOOLEAN SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  const auto *X = reinterpret_cast<const UINT8 *>(&A);
  const auto *Y = reinterpret_cast<const UINT8 *>(&B);
  for (UINTN I = 0; I < sizeof(EFI_GUID); I++)
    if (X[I] != Y[I]) return FALSE;
  return TRUE;
}

}  // namespace

UINT8 DriverFaultServiceByName(const CHAR8 *Name, UINTN Length) {
  return IndexOf(SERVICE_NAMES, FAULT_SERVICE_COUNT, Name, Length);
}

UINT8 DriverFaultFileOpByName(const CHAR8 *Name, UINTN Length) {
  return IndexOf(FILE_OP_NAMES, FAULT_FILE_OP_COUNT, Name, Length);
}

BOOLEAN DriverCallFails(DriverFaultPlan *Plan, UINT8 Service, const EFI_GUID *Protocol, EFI_STATUS *Status) {
  BOOLEAN Failed = FALSE;
  for (UINT32 Index = 0; Index < Plan->CallCount; Index++) {
    CallFault &F = Plan->Calls[Index];
    // A rule bound to a protocol skips a call that names none.
    if (F.Service != Service || (F.OfProtocol && (Protocol == nullptr || !SameGuid(F.Protocol, *Protocol)))) continue;
    // Fails() stands before the test of Failed so that later rules still count a call that an
    // earlier one has already failed.
    if (F.Rule.Fails() && !Failed) {
      Failed = TRUE;
      *Status = F.Status;
    }
  }
  return Failed;
}
