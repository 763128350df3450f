// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform fixture with small helpers for reading what the driver sent to the engine.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "PlatformFixture.h"

class EngineFixture : public PlatformTest {
 protected:
  // The bytes of the only request of that name; fails the test when there is not exactly one.
  std::vector<uint8_t> OnlyRequest(const std::string &Name) const {
    auto Found = E.RequestsNamed(Name);
    EXPECT_EQ(Found.size(), 1u) << Name;
    return Found.empty() ? std::vector<uint8_t>{} : Found.front()->Request;
  }

  static uint32_t U32(const std::vector<uint8_t> &Bytes, size_t Offset) {
    uint32_t Value = 0;
    std::memcpy(&Value, Bytes.data() + Offset, sizeof Value);
    return Value;
  }
  static uint16_t U16(const std::vector<uint8_t> &Bytes, size_t Offset) {
    uint16_t Value = 0;
    std::memcpy(&Value, Bytes.data() + Offset, sizeof Value);
    return Value;
  }
  // A copy of a field of a packed block, for comparisons that take their operands by reference.
  template <typename T>
  static T Field(T Value) {
    return Value;
  }
  static bool AllBytes(const void *Data, size_t Size, uint8_t Value) {
    const auto *Bytes = static_cast<const uint8_t *>(Data);
    for (size_t Index = 0; Index < Size; ++Index) {
      if (Bytes[Index] != Value) return false;
    }
    return true;
  }

  sim::Engine &E = P.Engine;
};
