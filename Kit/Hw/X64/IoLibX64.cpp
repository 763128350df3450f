// SPDX-License-Identifier: BSD-2-Clause-Patent
// IoLib and CpuPause for real x86-64 hardware: port instructions and uncached (volatile) memory
// accesses, each fenced against compiler reordering like EDK II's MmioRead/MmioWrite.
#include "Library.h"

namespace {

// The empty asm emits no instruction. Its "memory" clobber keeps the compiler from moving memory
// accesses across it or reusing values loaded before it; it does not order the processor itself.
inline void CompilerFence() { __asm__ __volatile__("" : : : "memory"); }

template <typename T>
T MmioRead(UINTN Address) {
  CompilerFence();
  // The volatile access of type T makes the load happen at the register's own width, and the local
  // holds the result so that the second fence comes after the load.
  const T Value = *reinterpret_cast<volatile const T *>(Address);
  CompilerFence();
  return Value;
}

// T follows from the type of Value, so the caller's parameter type sets the store width. The
// result is the value passed in, not a read-back of the register.
template <typename T>
T MmioWrite(UINTN Address, T Value) {
  CompilerFence();
  *reinterpret_cast<volatile T *>(Address) = Value;
  CompilerFence();
  return Value;
}

}  // namespace

UINT8 IoRead8(UINTN Port) {
  UINT8 Value;
  // "Nd" allows an immediate port for constants 0 to 255 and DX otherwise. The cast keeps 16 bits,
  // so 0x10CF8 would reach port 0xCF8.
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(static_cast<UINT16>(Port)) : "memory");
  return Value;
}

UINT16 IoRead16(UINTN Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(static_cast<UINT16>(Port)) : "memory");
  return Value;
}

UINT32 IoRead32(UINTN Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %k0" : "=a"(Value) : "Nd"(static_cast<UINT16>(Port)) : "memory");
  return Value;
}

UINT8 IoWrite8(UINTN Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(static_cast<UINT16>(Port)) : "memory");
  return Value;
}

UINT16 IoWrite16(UINTN Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(static_cast<UINT16>(Port)) : "memory");
  return Value;
}

UINT32 IoWrite32(UINTN Port, UINT32 Value) {
  __asm__ __volatile__("outl %k0, %w1" : : "a"(Value), "Nd"(static_cast<UINT16>(Port)) : "memory");
  return Value;
}

UINT8 MmioRead8(UINTN Address) { return MmioRead<UINT8>(Address); }
UINT16 MmioRead16(UINTN Address) { return MmioRead<UINT16>(Address); }
UINT32 MmioRead32(UINTN Address) { return MmioRead<UINT32>(Address); }
UINT64 MmioRead64(UINTN Address) { return MmioRead<UINT64>(Address); }
UINT8 MmioWrite8(UINTN Address, UINT8 Value) { return MmioWrite(Address, Value); }
UINT16 MmioWrite16(UINTN Address, UINT16 Value) { return MmioWrite(Address, Value); }
UINT32 MmioWrite32(UINTN Address, UINT32 Value) { return MmioWrite(Address, Value); }
UINT64 MmioWrite64(UINTN Address, UINT64 Value) { return MmioWrite(Address, Value); }

// The clobber also makes a polling loop load ordinary memory again after each pause.
VOID CpuPause() { __asm__ __volatile__("pause" : : : "memory"); }
