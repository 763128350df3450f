// SPDX-License-Identifier: BSD-2-Clause-Patent
// Small RAII guards: pool buffers freed and secrets wiped on every return path.
#pragma once

#include "Library.h"

// Owns a pool buffer; frees it when the scope ends. With Wipe set the buffer is zero-filled
// before it is released, for buffers that held a credential or a provisioning record.
class PoolGuard {
 public:
  explicit PoolGuard(VOID *Buffer = nullptr, UINTN Size = 0, BOOLEAN Wipe = FALSE)
      : mBuffer(Buffer), mSize(Size), mWipe(Wipe) {}
  PoolGuard(const PoolGuard &) = delete;
  PoolGuard &operator=(const PoolGuard &) = delete;
  ~PoolGuard() { Free(); }

  template <typename T = UINT8>
  T *Get() const {
    return static_cast<T *>(mBuffer);
  }
  explicit operator bool() const { return mBuffer != nullptr; }
  // Hands the buffer to the caller; the guard no longer frees it.
  VOID *Release() {
    VOID *Buffer = mBuffer;
    mBuffer = nullptr;
    return Buffer;
  }
  VOID Free() {
    if (mBuffer != nullptr) {
      if (mWipe) ZeroMem(mBuffer, mSize);
      FreePool(mBuffer);
      mBuffer = nullptr;
    }
  }

 private:
  VOID *mBuffer;
  UINTN mSize;
  BOOLEAN mWipe;
};

// Zero-fills a buffer (a local that holds a secret) when the scope ends.
class WipeGuard {
 public:
  WipeGuard(VOID *Buffer, UINTN Size) : mBuffer(Buffer), mSize(Size) {}
  WipeGuard(const WipeGuard &) = delete;
  WipeGuard &operator=(const WipeGuard &) = delete;
  ~WipeGuard() { ZeroMem(mBuffer, mSize); }

 private:
  VOID *mBuffer;
  UINTN mSize;
};
