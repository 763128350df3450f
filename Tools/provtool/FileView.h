// SPDX-License-Identifier: BSD-2-Clause-Patent
// A provisioning file as show and check read it: its size, its header block, and each slot
// read when it is needed, so that a file of 100000 records is never held whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ProvtoolBytes.h"

namespace provtool {

class FileView {
 public:
  virtual ~FileView() = default;
  virtual uint64_t Size() const = 0;
  // Length bytes from Offset (inside the file) into Out. Throws toolio::InputError.
  virtual void Read(uint64_t Offset, size_t Length, Bytes &Out) const = 0;
  // The header block, zero-filled past the end of a short file.
  Bytes Header() const;
};

// A file held in memory (what the tests and standard input give).
class BufferView : public FileView {
 public:
  explicit BufferView(const Bytes &File) : mFile(File) {}
  uint64_t Size() const override { return mFile.size(); }
  void Read(uint64_t Offset, size_t Length, Bytes &Out) const override;

 private:
  const Bytes &mFile;
};

// A regular file read where asked; anything else ("-", a pipe) is read whole, at most MaxBytes.
class OpenedFile {
 public:
  OpenedFile(const std::string &Path, uint64_t MaxBytes);
  ~OpenedFile();
  OpenedFile(const OpenedFile &) = delete;
  OpenedFile &operator=(const OpenedFile &) = delete;
  const FileView &View() const { return *mView; }

 private:
  class DescriptorView;
  int mDescriptor = -1;
  Bytes mWhole;
  std::unique_ptr<FileView> mView;
};

}  // namespace provtool
