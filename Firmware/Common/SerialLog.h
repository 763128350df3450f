// SPDX-License-Identifier: BSD-2-Clause-Patent
// The machine-readable log on COM1. Lines go to the UART directly, not through ConOut, so that
// the console's escape sequences never fall inside one: each is written as "\r\n@MB <text>\r\n",
// and a reader takes the lines that start with "@MB ". A line equal to the one before it (from
// the same image) is dropped: a poll loop shows once.
#pragma once

#include "Library.h"

VOID SerialLog(const CHAR8 *Format, ...);
VOID SerialLogLine(const CHAR8 *Line);
// A failure of the harness or the stand-ins: the reason formatted to fit one "FAIL <reason>"
// line, handed to Report, or logged as that line when Report is null.
VOID SerialLogFailure(VOID(EFIAPI *Report)(const CHAR8 *Reason), const CHAR8 *Format, va_list Marker);
