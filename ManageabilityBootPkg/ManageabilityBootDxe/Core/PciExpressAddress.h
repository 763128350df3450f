// SPDX-License-Identifier: BSD-2-Clause-Patent
// The address arithmetic of PCI Express configuration space in the platform's memory-mapped
// window, beside the register access of IoLib: the engine checks read the engine's status
// registers through it.
#pragma once

// Physical address of configuration register Register of function Function of Device on Bus, in
// the window at WindowBase. The window holds two segments of 256 buses each: only bit 0 of
// Segment reaches the address, and Bus, Device and Function keep their 8, 5 and 3 bits.
inline UINT64 PciExpressRegisterAddress(UINT64 WindowBase, UINT64 Segment, UINT64 Bus, UINT64 Device, UINT64 Function,
                                        UINT32 Register) {
  return WindowBase + ((Segment & 1) << 28) + ((Bus & 0xFF) << 20) + ((Device & 0x1F) << 15) +
         ((Function & 0x7) << 12) + Register;
}
