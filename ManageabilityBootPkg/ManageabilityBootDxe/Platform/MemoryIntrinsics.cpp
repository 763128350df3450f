// SPDX-License-Identifier: BSD-2-Clause-Patent
// The C runtime functions that compilers emit calls to for struct copies and large initialisers
// (memset, memcpy, memmove, memcmp), and that the kit's CopyMem/SetMem/ZeroMem use, in every
// firmware image of the driver: the kit's clang/lld build and EDK II's GCC, CLANGDWARF and
// CLANGPDB builds, where MdePkg's libraries define none of them. Fills and copies are the
// processor's string instructions on general registers (rep stosb, rep movsb), which run at the
// speed of the memory on processors with fast string operations. Being inline assembly, they
// hold no loop that the compiler could turn back into a call to the function itself; the
// "memory" clobber keeps every store, so a wipe before FreePool stays in place. The compiler's
// own type names, not a C library header: EDK II's builds see MdePkg's headers only.

using size_t = __SIZE_TYPE__;
using uintptr_t = __UINTPTR_TYPE__;
using uint8_t = unsigned char;

extern "C" {

void *memcpy(void *Destination, const void *Source, size_t Length) {
  void *To = Destination;
  const void *From = Source;
  __asm__ __volatile__("rep movsb" : "+D"(To), "+S"(From), "+c"(Length) : : "memory");
  return Destination;
}

// An overlapping move to a higher address copies from the last byte down (direction flag set
// for the copy only: UEFI code runs with it clear).
void *memmove(void *Destination, const void *Source, size_t Length) {
  if (reinterpret_cast<uintptr_t>(Destination) - reinterpret_cast<uintptr_t>(Source) >= Length) {
    return memcpy(Destination, Source, Length);
  }
  void *To = static_cast<uint8_t *>(Destination) + Length - 1;
  const void *From = static_cast<const uint8_t *>(Source) + Length - 1;
  __asm__ __volatile__("std\n\trep movsb\n\tcld" : "+D"(To), "+S"(From), "+c"(Length) : : "memory");
  return Destination;
}

void *memset(void *Buffer, int Value, size_t Length) {
  void *To = Buffer;
  __asm__ __volatile__("rep stosb" : "+D"(To), "+c"(Length) : "a"(Value) : "memory");
  return Buffer;
}

int memcmp(const void *Buffer1, const void *Buffer2, size_t Length) {
  const uint8_t *Left = static_cast<const uint8_t *>(Buffer1);
  const uint8_t *Right = static_cast<const uint8_t *>(Buffer2);
  for (size_t Index = 0; Index < Length; Index++)
    if (Left[Index] != Right[Index]) return Left[Index] < Right[Index] ? -1 : 1;
  return 0;
}

}  // extern "C"
