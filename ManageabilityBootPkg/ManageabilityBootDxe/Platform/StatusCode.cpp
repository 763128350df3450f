// SPDX-License-Identifier: BSD-2-Clause-Patent
// Progress and error codes through the platform's status code protocol.
#include "Platform/Platform.h"

namespace {

constexpr UINT32 STATUS_CODE_TYPE_MASK = 0xFF;

}  // namespace

EFI_STATUS ReportStatusCodeValue(UINT32 Type, UINT32 Value) {
  // Debug codes and other kinds are not reported on this platform.
  const UINT32 Kind = Type & STATUS_CODE_TYPE_MASK;
  if (Kind != EFI_PROGRESS_CODE && Kind != EFI_ERROR_CODE) return EFI_UNSUPPORTED;
  if (!BootServicesAvailable()) return EFI_UNSUPPORTED;

  // Located on the first report that finds it and kept from then on.
  if (gPlatformState.StatusCodeProtocol == nullptr) {
    if (EFI_ERROR(LocateProtocol(&gPlatformState.StatusCodeProtocol))) return EFI_UNSUPPORTED;
  }
  return gPlatformState.StatusCodeProtocol->ReportStatusCode(Type, Value, 0, &gManageabilityBootDxeFileGuid, nullptr);
}
