// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reads a fuzz input front to back as the values a harness draws from it. Once the bytes run
// out every read gives 0, so a short input is still a complete (and usually short) scenario.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t *Data, size_t Size) : mData(Data), mSize(Size) {}

  size_t Remaining() const { return mSize - mOffset; }
  bool Empty() const { return mOffset == mSize; }

  uint8_t U8() { return mOffset < mSize ? mData[mOffset++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
  bool Bool() { return (U8() & 1) != 0; }
  // A value below Bound (Bound > 0), from one byte when Bound fits one, else from four.
  uint32_t Below(uint32_t Bound) { return Bound <= 256 ? U8() % Bound : U32() % Bound; }
  // One element of a table.
  template <typename T, size_t N>
  const T &Pick(const T (&Table)[N]) {
    return Table[Below(static_cast<uint32_t>(N))];
  }

  // Up to Count bytes, fewer when the input ends first.
  std::vector<uint8_t> Bytes(size_t Count) {
    const size_t Taken = std::min(Count, Remaining());
    std::vector<uint8_t> Out(mData + mOffset, mData + mOffset + Taken);
    mOffset += Taken;
    return Out;
  }
  // A run of bytes whose length is given by the next 16-bit value (at most Max).
  std::vector<uint8_t> SizedBytes(size_t Max) { return Bytes(U16() % (Max + 1)); }
  std::vector<uint8_t> Rest() { return Bytes(Remaining()); }

 private:
  const uint8_t *mData;
  size_t mSize;
  size_t mOffset = 0;
};

}  // namespace fuzz
