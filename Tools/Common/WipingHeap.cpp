// SPDX-License-Identifier: BSD-2-Clause-Patent
// The tools' heap: every block is wiped when it is freed. A credential passes through storage
// that no wiping type of ours can reach: the JSON parser's token buffer and string values, the
// standard library's strings, the command-line parser's copies. Replacing the global allocation
// functions wipes all of them when they are freed; the wiping byte buffers (WipedBytes) stay,
// for what is released while the tool runs on. Linked into the tools' executables only.
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

void *Allocate(std::size_t Size, std::size_t Alignment) {
  for (;;) {
    void *Block = nullptr;
    if (Alignment <= alignof(std::max_align_t)) {
      Block = std::malloc(Size == 0 ? 1 : Size);
    } else if (posix_memalign(&Block, Alignment, Size == 0 ? 1 : Size) != 0) {
      Block = nullptr;
    }
    if (Block != nullptr) return Block;
    const std::new_handler Handler = std::get_new_handler();
    if (Handler == nullptr) throw std::bad_alloc();
    Handler();
  }
}

void *AllocateOrNull(std::size_t Size, std::size_t Alignment) noexcept {
  try {
    return Allocate(Size, Alignment);
  } catch (...) {
    return nullptr;
  }
}

void Release(void *Block) noexcept {
  if (Block == nullptr) return;
  explicit_bzero(Block, malloc_usable_size(Block));
  std::free(Block);
}

constexpr std::size_t PLAIN = alignof(std::max_align_t);

}  // namespace

void *operator new(std::size_t Size) { return Allocate(Size, PLAIN); }
void *operator new[](std::size_t Size) { return Allocate(Size, PLAIN); }
void *operator new(std::size_t Size, const std::nothrow_t &) noexcept { return AllocateOrNull(Size, PLAIN); }
void *operator new[](std::size_t Size, const std::nothrow_t &) noexcept { return AllocateOrNull(Size, PLAIN); }
void *operator new(std::size_t Size, std::align_val_t Alignment) {
  return Allocate(Size, static_cast<std::size_t>(Alignment));
}
void *operator new[](std::size_t Size, std::align_val_t Alignment) {
  return Allocate(Size, static_cast<std::size_t>(Alignment));
}
void *operator new(std::size_t Size, std::align_val_t Alignment, const std::nothrow_t &) noexcept {
  return AllocateOrNull(Size, static_cast<std::size_t>(Alignment));
}
void *operator new[](std::size_t Size, std::align_val_t Alignment, const std::nothrow_t &) noexcept {
  return AllocateOrNull(Size, static_cast<std::size_t>(Alignment));
}

void operator delete(void *Block) noexcept { Release(Block); }
void operator delete[](void *Block) noexcept { Release(Block); }
void operator delete(void *Block, std::size_t) noexcept { Release(Block); }
void operator delete[](void *Block, std::size_t) noexcept { Release(Block); }
void operator delete(void *Block, const std::nothrow_t &) noexcept { Release(Block); }
void operator delete[](void *Block, const std::nothrow_t &) noexcept { Release(Block); }
void operator delete(void *Block, std::align_val_t) noexcept { Release(Block); }
void operator delete[](void *Block, std::align_val_t) noexcept { Release(Block); }
void operator delete(void *Block, std::size_t, std::align_val_t) noexcept { Release(Block); }
void operator delete[](void *Block, std::size_t, std::align_val_t) noexcept { Release(Block); }
void operator delete(void *Block, std::align_val_t, const std::nothrow_t &) noexcept { Release(Block); }
void operator delete[](void *Block, std::align_val_t, const std::nothrow_t &) noexcept { Release(Block); }
