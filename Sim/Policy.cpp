// SPDX-License-Identifier: BSD-2-Clause-Patent
#include <cstring>
#include <stdexcept>

#include "Sim/Platform.h"

namespace sim {

namespace {
constexpr size_t TABLE_BYTES = 64 * 1024;
constexpr size_t BLOCK_SIZE = CONFIG_BLOCK_HEADER_SIZE + 4;
// GUIDs of the other blocks a policy table carries; their contents do not matter here.
constexpr EFI_GUID OtherBlockGuid(int Index) {
  return {0x5A1B0000u + static_cast<uint32_t>(Index), 0x7C3E, 0x4F21, {0x9B, 0x44, 0x21, 0x6D, 0x0A, 0xC3, 0x58, 0x17}};
}
}  // namespace

Policy::Policy() : mStorage(std::make_unique<uint64_t[]>(TABLE_BYTES / 8)) { Rebuild(); }

// Header (36 bytes: TableLength at 2, NumberOfBlocks at 30), then the blocks (28-byte header:
// BlockLength at 2, GUID at 8; then 4 bytes of data, the DXE config block's flags first).
void Policy::Rebuild() {
  auto *Base = reinterpret_cast<uint8_t *>(mStorage.get());
  std::memset(Base, 0, TABLE_BYTES);
  if (mRaw) {
    if (mRaw->size() > TABLE_BYTES) throw std::length_error("policy table larger than 64 KiB");
    if (!mRaw->empty()) std::memcpy(Base, mRaw->data(), mRaw->size());
    mSize = mRaw->size();
    return;
  }
  auto Put16 = [](uint8_t *At, size_t Value) {
    At[0] = static_cast<uint8_t>(Value);
    At[1] = static_cast<uint8_t>(Value >> 8);
  };
  size_t Offset = CONFIG_BLOCK_TABLE_HEADER_SIZE;
  int Blocks = 0;
  auto AddBlock = [&](const EFI_GUID &Guid, uint8_t FirstByte) {
    uint8_t *Block = Base + Offset;
    Put16(Block + CONFIG_BLOCK_LENGTH_OFFSET, BLOCK_SIZE);
    std::memcpy(Block + CONFIG_BLOCK_GUID_OFFSET, &Guid, sizeof Guid);
    Block[CONFIG_BLOCK_HEADER_SIZE] = FirstByte;
    Offset += BLOCK_SIZE;
    Blocks++;
  };
  for (int I = 0; I < mBefore; I++) AddBlock(OtherBlockGuid(I), 0xFF);
  if (mHasBlock) AddBlock(gManageabilityDxeConfigGuid, mFlags);
  for (int I = 0; I < mAfter; I++) AddBlock(OtherBlockGuid(mBefore + I), 0xFF);
  Put16(Base + CONFIG_BLOCK_TABLE_LENGTH_OFFSET, Offset);
  Put16(Base + CONFIG_BLOCK_TABLE_COUNT_OFFSET, static_cast<size_t>(Blocks));
  mSize = Offset;
}

}  // namespace sim
