// The C runtime functions that clang emits calls to for struct copies, large initialisers and
// the kit's CopyMem/SetMem in the firmware build. -ffreestanding implies -fno-builtin, so these
// loops are not turned back into calls to themselves.
#include <stddef.h>
#include <stdint.h>

extern "C" {

void *memcpy(void *Destination, const void *Source, size_t Length) {
  uint8_t *To = static_cast<uint8_t *>(Destination);
  const uint8_t *From = static_cast<const uint8_t *>(Source);
  for (size_t Index = 0; Index < Length; Index++) To[Index] = From[Index];
  return Destination;
}

void *memmove(void *Destination, const void *Source, size_t Length) {
  uint8_t *To = static_cast<uint8_t *>(Destination);
  const uint8_t *From = static_cast<const uint8_t *>(Source);
  if (reinterpret_cast<uintptr_t>(To) - reinterpret_cast<uintptr_t>(From) >= Length) {
    for (size_t Index = 0; Index < Length; Index++) To[Index] = From[Index];
  } else {
    for (size_t Index = Length; Index > 0; Index--) To[Index - 1] = From[Index - 1];
  }
  return Destination;
}

void *memset(void *Buffer, int Value, size_t Length) {
  uint8_t *To = static_cast<uint8_t *>(Buffer);
  for (size_t Index = 0; Index < Length; Index++) To[Index] = static_cast<uint8_t>(Value);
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
