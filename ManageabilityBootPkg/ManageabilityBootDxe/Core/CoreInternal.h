// SPDX-License-Identifier: BSD-2-Clause-Patent
// Helpers shared by the driver core's files only: the engine function's registers.
#pragma once

#include "Core/Core.h"
#include "Core/PciExpressAddress.h"

// Physical address of a configuration register of the engine function (function 0) in the
// platform's PCI Express window. Only bit 0 of the segment reaches the address.
inline UINT64 EngineRegisterAddress(UINT64 Segment, UINT64 Bus, UINT64 Device, UINT32 Register) {
  return PciExpressRegisterAddress(PcdGet64(PcdPciExpressWindowBase), Segment, Bus, Device, 0, Register);
}

// A register of the engine function at its default location.
inline UINT64 DefaultEngineRegisterAddress(UINT32 Register) {
  return EngineRegisterAddress(PcdGet16(PcdEngineDefaultSegment), PcdGet8(PcdEngineDefaultBus),
                               PcdGet8(PcdEngineDefaultDevice), Register);
}
