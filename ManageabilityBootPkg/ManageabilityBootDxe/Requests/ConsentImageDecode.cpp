// SPDX-License-Identifier: BSD-2-Clause-Patent
// Pixels of a consent image: the RLE4 decoder. It runs over a whole screen of pixels per image,
// so it makes one pass over the buffer: each data row goes straight into its screen row (no flip
// pass afterwards), and every pixel is written by the decoder itself, the decoded colour or, when
// the data is refused, zero wherever decoding did not get to. The buffer needs no zero fill first.
//
// Runs are stored 16 bytes (four pixels) at a time with SSE2 moves, in this one function; the
// rest of the image keeps to general registers. SSE2 is part of every x64 processor, the
// firmware's start-up code and its CPU driver enable it before drivers run, the x64 calling
// convention keeps XMM6 to XMM15 across calls, and EDK II's own X64 memory functions fill memory
// with the same moves. They are integer stores: no floating-point state or exception is involved.
#include "Requests/Requests.h"

namespace {

constexpr UINT32 COLOUR_COUNT = 16;
constexpr UINTN BLOCK_PIXELS = 16;  // one block: four 16-byte stores
constexpr UINT8 RLE_ESCAPE = 0;
constexpr UINT8 RLE_END_OF_LINE = 0;
constexpr UINT8 RLE_END_OF_BITMAP = 1;

using PixelQuad = UINT64 __attribute__((vector_size(16)));

inline UINT32 Le32(const UINT8 *Bytes) {
  return static_cast<UINT32>(Bytes[0]) | static_cast<UINT32>(Bytes[1]) << 8 | static_cast<UINT32>(Bytes[2]) << 16 |
         static_cast<UINT32>(Bytes[3]) << 24;
}

// Pixels are 4-byte aligned only; the builtins compile to single unaligned moves.
inline VOID Store64(UINT32 *Pixel, UINT64 Value) { __builtin_memcpy(Pixel, &Value, sizeof(Value)); }
__attribute__((target("sse2"))) inline VOID Store128(UINT32 *Pixel, PixelQuad Value) {
  __builtin_memcpy(Pixel, &Value, sizeof(Value));
}

}  // namespace

__attribute__((target("sse2"))) EFI_STATUS DecodeRle4Rows(UINT32 *Pixels, const UINT8 *Data, UINT32 DataLength,
                                                          UINT32 Width, UINT32 Height, const UINT8 *ColourTable) {
  if (Pixels == nullptr || Data == nullptr || ColourTable == nullptr) return EFI_INVALID_PARAMETER;
  if (Height == 0) return EFI_SUCCESS;

  UINT32 Colours[COLOUR_COUNT];
  // NOLINTNEXTLINE(bugprone-implicit-widening-of-multiplication-result): Index < COLOUR_COUNT.
  for (UINT32 Index = 0; Index < COLOUR_COUNT; Index++) Colours[Index] = Le32(ColourTable + Index * 4);

  // The data gives the bottom row first: it is written into the last row of the buffer, and
  // each further row into the one above.
  UINT32 *Row = Pixels + static_cast<UINTN>(Width) * (Height - 1);
  UINT32 *RowEnd = Row + Width;
  UINT32 *Pixel = Row;
  UINT32 RowsLeft = Height;
  const UINT8 *Pair = Data;
  const UINT8 *const End = Data + DataLength;
  while (End - Pair >= 2) {
    const UINT32 Count = Pair[0];
    const UINT32 Second = Pair[1];
    Pair += 2;

    if (Count != RLE_ESCAPE) {
      const UINTN Room = static_cast<UINTN>(RowEnd - Pixel);
      if (Count > Room) break;
      // The colour byte gives a fixed pair of pixels, high nibble then low nibble: their two
      // colour-table entries as one 64-bit word fill the run two pixels at a time.
      const UINT64 Word = Colours[Second >> 4] | static_cast<UINT64>(Colours[Second & 0xF]) << 32;
      const PixelQuad Quad = {Word, Word};
      UINT32 *const RunEnd = Pixel + Count;
      // Whole blocks of sixteen pixels may run past the end of the run but not of the row: the
      // pixels beyond the run lie ahead of the decoding position in this row, and a successful
      // decode sets every one of them again. Near the row's end the run is written exactly:
      // four pixels at a time, then two, then the high nibble's colour for an odd last pixel.
      if (((Count + BLOCK_PIXELS - 1) & ~(BLOCK_PIXELS - 1)) <= Room) {
        do {
          Store128(Pixel, Quad);
          Store128(Pixel + 4, Quad);
          Store128(Pixel + 8, Quad);
          Store128(Pixel + 12, Quad);
          Pixel += BLOCK_PIXELS;
        } while (Pixel < RunEnd);
      } else {
        for (; RunEnd - Pixel >= 4; Pixel += 4) Store128(Pixel, Quad);
        if (RunEnd - Pixel >= 2) {
          Store64(Pixel, Word);
          Pixel += 2;
        }
        if (Pixel < RunEnd) *Pixel = static_cast<UINT32>(Word);
      }
      Pixel = RunEnd;
      continue;
    }

    if (Second == RLE_END_OF_LINE) {
      if (Pixel != RowEnd) break;
      if (--RowsLeft == 0) return EFI_SUCCESS;
      RowEnd = Row;
      Row -= Width;
      Pixel = Row;
    } else if (Second != RLE_END_OF_BITMAP || RowsLeft != 1) {
      // Delta and absolute modes, and an end of bitmap before the last row.
      break;
    }
  }

  // Refused (or the data ran out): zero over what decoding did not reach, the rows above the
  // current one and the current row from the decoding position on, blocks stored ahead included.
  ZeroMem(Pixels, static_cast<UINTN>(Row - Pixels) * sizeof(UINT32));
  ZeroMem(Pixel, static_cast<UINTN>(RowEnd - Pixel) * sizeof(UINT32));
  return EFI_ABORTED;
}
