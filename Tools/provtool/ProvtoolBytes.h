// Byte buffers of the tool. Provisioning files and their records carry credentials, so every
// buffer the tool holds them in is wiped when it is released (also when it grows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace provtool {

template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U> &) {}
  T *allocate(std::size_t Count) { return std::allocator<T>().allocate(Count); }
  void deallocate(T *Pointer, std::size_t Count) {
    explicit_bzero(Pointer, Count * sizeof(T));
    std::allocator<T>().deallocate(Pointer, Count);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U> &) const { return true; }
};

using Bytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

// A description that breaks a rule, or a file that cannot be made: one message, exit status 2.
struct DescriptionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Upper-case hexadecimal digits without separators.
std::string HexText(const uint8_t *Data, size_t Size);
inline std::string HexText(const Bytes &Data) { return HexText(Data.data(), Data.size()); }

}  // namespace provtool
