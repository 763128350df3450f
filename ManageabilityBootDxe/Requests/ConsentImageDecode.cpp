// Pixels of a consent image: the RLE4 decoder and the vertical flip. Both run over a whole
// screen of pixels per image, so they store two pixels per 64-bit word and keep branches out
// of the per-pixel work.
#include "Guards.h"
#include "ManageabilityBootDxe.h"

namespace {

constexpr UINT32 COLOUR_COUNT = 16;
constexpr UINT32 PAIR_PATTERNS = 256;
constexpr UINT32 BLOCK_PIXELS = 8;  // one block: four 64-bit stores
constexpr UINT8 RLE_ESCAPE = 0;
constexpr UINT8 RLE_END_OF_LINE = 0;
constexpr UINT8 RLE_END_OF_BITMAP = 1;

inline UINT32 Le32(const UINT8 *Bytes) {
  return static_cast<UINT32>(Bytes[0]) | static_cast<UINT32>(Bytes[1]) << 8 | static_cast<UINT32>(Bytes[2]) << 16 |
         static_cast<UINT32>(Bytes[3]) << 24;
}

// Pixels are 4-byte aligned only; the builtin compiles to a single unaligned move.
inline VOID Store64(UINT32 *Pixel, UINT64 Value) { __builtin_memcpy(Pixel, &Value, sizeof(Value)); }
inline UINT64 Load64(const UINT32 *Pixel) {
  UINT64 Value;
  __builtin_memcpy(&Value, Pixel, sizeof(Value));
  return Value;
}

VOID SwapRows(UINT32 *Top, UINT32 *Bottom, UINTN Width) {
  const UINTN Words = Width / 2;
  UINTN Word = 0;
  for (; Word + 4 <= Words; Word += 4) {
    UINT32 *T = Top + Word * 2;
    UINT32 *B = Bottom + Word * 2;
    const UINT64 T0 = Load64(T), T1 = Load64(T + 2), T2 = Load64(T + 4), T3 = Load64(T + 6);
    const UINT64 B0 = Load64(B), B1 = Load64(B + 2), B2 = Load64(B + 4), B3 = Load64(B + 6);
    Store64(T, B0), Store64(T + 2, B1), Store64(T + 4, B2), Store64(T + 6, B3);
    Store64(B, T0), Store64(B + 2, T1), Store64(B + 4, T2), Store64(B + 6, T3);
  }
  for (; Word < Words; Word++) {
    const UINT64 T0 = Load64(Top + Word * 2);
    Store64(Top + Word * 2, Load64(Bottom + Word * 2));
    Store64(Bottom + Word * 2, T0);
  }
  if ((Width & 1) != 0) {
    const UINT32 Last = Top[Width - 1];
    Top[Width - 1] = Bottom[Width - 1];
    Bottom[Width - 1] = Last;
  }
}

}  // namespace

EFI_STATUS DecodeRle4Rows(UINT32 *Pixels, const UINT8 *Data, UINT32 DataLength, UINT32 Width, UINT32 Height,
                          const UINT8 *ColourTable) {
  if (Pixels == nullptr || Data == nullptr || ColourTable == nullptr) return EFI_INVALID_PARAMETER;
  if (Height == 0) return EFI_SUCCESS;

  // Each colour byte of a run gives a fixed pair of pixels: high nibble, then low nibble. Its
  // two colour-table entries, laid out as one 64-bit word, fill a run two pixels at a time.
  UINT32 Colours[COLOUR_COUNT];
  for (UINT32 Index = 0; Index < COLOUR_COUNT; Index++) Colours[Index] = Le32(ColourTable + Index * 4);
  UINT64 Pattern[PAIR_PATTERNS];
  for (UINT32 Byte = 0; Byte < PAIR_PATTERNS; Byte++) {
    Pattern[Byte] = Colours[Byte >> 4] | static_cast<UINT64>(Colours[Byte & 0xF]) << 32;
  }

  const UINTN Total = static_cast<UINTN>(Width) * Height;
  const UINT8 *Pair = Data;
  const UINT8 *const End = Data + DataLength;
  UINTN RowStart = 0;
  UINT32 Row = 0;
  UINT32 X = 0;
  while (End - Pair >= 2) {
    const UINT32 Count = Pair[0];
    const UINT32 Second = Pair[1];
    Pair += 2;

    if (Count != RLE_ESCAPE) {
      if (Count > Width - X) return EFI_ABORTED;
      const UINT64 Word = Pattern[Second];
      const UINTN Start = RowStart + X;
      X += Count;
      // Whole blocks of eight pixels may run past the end of the run: the pixels beyond it
      // lie ahead of the decoding position, and a successful decode sets every one of them
      // again. Only near the end of the buffer, where a block would leave it, is the run
      // written exactly.
      const UINTN BlockEnd = Start + ((Count + BLOCK_PIXELS - 1) & ~(BLOCK_PIXELS - 1));
      if (BlockEnd <= Total) {
        UINT32 *Pixel = Pixels + Start;
        UINT32 *const Stop = Pixels + BlockEnd;
        do {
          Store64(Pixel, Word);
          Store64(Pixel + 2, Word);
          Store64(Pixel + 4, Word);
          Store64(Pixel + 6, Word);
          Pixel += BLOCK_PIXELS;
        } while (Pixel < Stop);
      } else {
        UINT32 *Pixel = Pixels + Start;
        for (UINT32 Index = 0; Index + 1 < Count; Index += 2) Store64(Pixel + Index, Word);
        // The last pixel: the high nibble's colour when the run is odd, else the low one's.
        Pixel[Count - 1] = static_cast<UINT32>(Word >> ((~Count & 1) * 32));
      }
      continue;
    }

    if (Second == RLE_END_OF_LINE) {
      if (X < Width) return EFI_ABORTED;
      if (++Row == Height) return EFI_SUCCESS;
      RowStart += Width;
      X = 0;
    } else if (Second != RLE_END_OF_BITMAP || Row != Height - 1) {
      // Delta and absolute modes, and an end of bitmap before the last row.
      return EFI_ABORTED;
    }
  }
  return EFI_ABORTED;
}

EFI_STATUS FlipRowsVertically(UINT32 *Pixels, UINT32 Width, UINT32 Height) {
  if (Pixels == nullptr) return EFI_INVALID_PARAMETER;

  // The rows are swapped word by word in registers: the same picture as a swap through a
  // scratch row, with a third fewer stores. The scratch row is still allocated, so that a
  // platform short of pool fails here as the flip is defined to (EFI_OUT_OF_RESOURCES).
  const UINTN RowBytes = static_cast<UINTN>(Width) * sizeof(UINT32);
  PoolGuard Scratch(AllocateZeroPool(RowBytes), RowBytes);
  if (!Scratch) return EFI_OUT_OF_RESOURCES;

  const UINTN Stride = Width;
  for (UINT32 Top = 0; Top < Height / 2; Top++) {
    SwapRows(Pixels + Top * Stride, Pixels + (Height - 1 - Top) * Stride, Stride);
  }
  return EFI_SUCCESS;
}
