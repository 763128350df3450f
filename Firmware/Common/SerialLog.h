// SPDX-License-Identifier: BSD-2-Clause-Patent
// The machine-readable log on COM1. Lines go to the UART directly, not through ConOut, so that
// the console's escape sequences never fall inside one: each is written as "\r\n@MB <text>\r\n",
// and a reader takes the lines that start with "@MB ". A line equal to the one before it (from
// the same image) is dropped: a poll loop shows once.
#pragma once

#include "Uefi.h"

VOID SerialLog(const CHAR8 *Format, ...);
VOID SerialLogLine(const CHAR8 *Line);
