// SPDX-License-Identifier: BSD-2-Clause-Patent
// The names of the UEFI status values, for the simulator's timeline and the firmware stand-ins'
// event lines, which must agree. Freestanding: the firmware images compile it too.
#pragma once

#include "Uefi.h"

inline constexpr const char *EFI_ERROR_NAMES[] = {
    nullptr,
    "EFI_LOAD_ERROR",
    "EFI_INVALID_PARAMETER",
    "EFI_UNSUPPORTED",
    "EFI_BAD_BUFFER_SIZE",
    "EFI_BUFFER_TOO_SMALL",
    "EFI_NOT_READY",
    "EFI_DEVICE_ERROR",
    "EFI_WRITE_PROTECTED",
    "EFI_OUT_OF_RESOURCES",
    "EFI_VOLUME_CORRUPTED",
    "EFI_VOLUME_FULL",
    "EFI_NO_MEDIA",
    "EFI_MEDIA_CHANGED",
    "EFI_NOT_FOUND",
    "EFI_ACCESS_DENIED",
    "EFI_NO_RESPONSE",
    "EFI_NO_MAPPING",
    "EFI_TIMEOUT",
    "EFI_NOT_STARTED",
    "EFI_ALREADY_STARTED",
    "EFI_ABORTED",
};
inline constexpr const char *EFI_WARNING_NAMES[] = {"EFI_SUCCESS", "EFI_WARN_UNKNOWN_GLYPH", "EFI_WARN_DELETE_FAILURE",
                                                    "EFI_WARN_WRITE_FAILURE", "EFI_WARN_BUFFER_TOO_SMALL"};

// "EFI_SUCCESS", "EFI_NOT_FOUND", ..., or null for a value without a name here.
constexpr const char *EfiStatusName(EFI_STATUS Status) {
  if (EFI_ERROR(Status)) {
    const EFI_STATUS Code = Status & ~MAX_BIT;
    return Code < sizeof(EFI_ERROR_NAMES) / sizeof(EFI_ERROR_NAMES[0]) ? EFI_ERROR_NAMES[Code] : nullptr;
  }
  return Status < sizeof(EFI_WARNING_NAMES) / sizeof(EFI_WARNING_NAMES[0]) ? EFI_WARNING_NAMES[Status] : nullptr;
}
