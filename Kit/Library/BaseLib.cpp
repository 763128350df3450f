// SPDX-License-Identifier: BSD-2-Clause-Patent
// BaseLib: little-endian access to unaligned data. CpuPause is in Kit/Hw.
#include "Library.h"

// Builds and splits 16-, 32- and 64-bit integers one byte at a time, lowest address holding the
// lowest byte, so neither alignment nor the CPU's byte order matters. The 64-bit read joins two
// 32-bit reads, while each writer stores its own bytes and returns Value unchanged. Pointers are
// not checked: the caller supplies 2, 4 or 8 accessible bytes.
UINT16 ReadUnaligned16(const VOID *Buffer) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Buffer);
  return static_cast<UINT16>(Bytes[0] | (Bytes[1] << 8));
}

UINT32 ReadUnaligned32(const VOID *Buffer) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Buffer);
  // Each byte is widened before its shift; as a promoted int, 0x80 << 24 would not fit.
  return static_cast<UINT32>(Bytes[0]) | (static_cast<UINT32>(Bytes[1]) << 8) | (static_cast<UINT32>(Bytes[2]) << 16) |
         (static_cast<UINT32>(Bytes[3]) << 24);
}

UINT64 ReadUnaligned64(const VOID *Buffer) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Buffer);
  return static_cast<UINT64>(ReadUnaligned32(Bytes)) | (static_cast<UINT64>(ReadUnaligned32(Bytes + 4)) << 32);
}

UINT16 WriteUnaligned16(VOID *Buffer, UINT16 Value) {
  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  Bytes[0] = static_cast<UINT8>(Value);
  Bytes[1] = static_cast<UINT8>(Value >> 8);
  return Value;
}

UINT32 WriteUnaligned32(VOID *Buffer, UINT32 Value) {
  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  for (int Index = 0; Index < 4; Index++) Bytes[Index] = static_cast<UINT8>(Value >> (8 * Index));
  return Value;
}

UINT64 WriteUnaligned64(VOID *Buffer, UINT64 Value) {
  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  for (int Index = 0; Index < 8; Index++) Bytes[Index] = static_cast<UINT8>(Value >> (8 * Index));
  return Value;
}
