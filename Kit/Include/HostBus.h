// SPDX-License-Identifier: BSD-2-Clause-Patent
// The host form of IoLib forwards every port and memory access to a bus that the simulated
// platform installs. Only the host build links this; driver code never sees it.
#pragma once

#include "Uefi.h"

struct HOST_BUS {
  UINT64 (*IoRead)(void *Context, UINT16 Port, UINT8 Width);
  void (*IoWrite)(void *Context, UINT16 Port, UINT8 Width, UINT64 Value);
  UINT64 (*MmioRead)(void *Context, UINT64 Address, UINT8 Width);
  void (*MmioWrite)(void *Context, UINT64 Address, UINT8 Width, UINT64 Value);
  void (*CpuPause)(void *Context);
  // A DEBUG() message of the driver: its error level and the formatted text.
  void (*DebugMessage)(void *Context, UINT64 ErrorLevel, const CHAR8 *Text);
  void *Context;
};

// Null until the simulator installs its bus; accesses then read all-ones and write nothing.
extern HOST_BUS *gHostBus;
