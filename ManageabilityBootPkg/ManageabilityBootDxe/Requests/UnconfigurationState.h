// SPDX-License-Identifier: BSD-2-Clause-Patent
// The unconfiguration states that GetUnconfigurationState reports and that both of its callers
// in this folder tell apart (1 is running; what other values mean differs between the two).
#pragma once

#include "Library.h"

constexpr UINT8 UNCONFIGURATION_FINISHED = 2;
constexpr UINT8 UNCONFIGURATION_FINISHED_RESET = 3;  // finished; the platform must be reset
constexpr UINT8 UNCONFIGURATION_FAILED = 0x80;

constexpr UINTN ONE_SECOND = 1000000;  // between two polls of the state
