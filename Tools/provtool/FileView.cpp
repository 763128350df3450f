// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FileView.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Provisioning/ProvisioningFormat.h"

namespace provtool {

Bytes FileView::Header() const {
  Bytes Out;
  Read(0, static_cast<size_t>(std::min<uint64_t>(Size(), PROVISIONING_HEADER_SIZE)), Out);
  Out.resize(PROVISIONING_HEADER_SIZE, 0);
  return Out;
}

void BufferView::Read(uint64_t Offset, size_t Length, Bytes &Out) const {
  Out.assign(mFile.begin() + static_cast<std::ptrdiff_t>(Offset),
             mFile.begin() + static_cast<std::ptrdiff_t>(Offset + Length));
}

class OpenedFile::DescriptorView : public FileView {
 public:
  DescriptorView(int Descriptor, uint64_t Size, std::string Name)
      : mDescriptor(Descriptor), mSize(Size), mName(std::move(Name)) {}
  uint64_t Size() const override { return mSize; }
  void Read(uint64_t Offset, size_t Length, Bytes &Out) const override {
    Out.resize(Length);
    size_t Done = 0;
    while (Done < Length) {
      const ssize_t Got = pread(mDescriptor, Out.data() + Done, Length - Done, static_cast<off_t>(Offset + Done));
      if (Got < 0 && errno == EINTR) continue;
      if (Got < 0) throw toolio::InputError("cannot read " + mName + ": " + std::strerror(errno));
      if (Got == 0) throw toolio::InputError("cannot read " + mName + ": it became shorter while being read");
      Done += static_cast<size_t>(Got);
    }
  }

 private:
  int mDescriptor;
  uint64_t mSize;
  std::string mName;
};

OpenedFile::OpenedFile(const std::string &Path, uint64_t MaxBytes) {
  if (!toolio::IsStandardStream(Path)) {
    const int Descriptor = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat Info {};
    if (Descriptor >= 0 && fstat(Descriptor, &Info) == 0 && S_ISREG(Info.st_mode)) {
      if (static_cast<uint64_t>(Info.st_size) > MaxBytes) {
        close(Descriptor);
        throw toolio::InputError(Path + " is larger than " + std::to_string(MaxBytes >> 20) + " MiB");
      }
      mDescriptor = Descriptor;
      mView = std::make_unique<DescriptorView>(Descriptor, static_cast<uint64_t>(Info.st_size), Path);
      return;
    }
    if (Descriptor >= 0) close(Descriptor);
  }
  // Standard input, a FIFO, a directory or a file that cannot be opened: the whole read says
  // what is wrong, or holds what there is.
  mWhole = toolio::ReadInput(Path, MaxBytes);
  mView = std::make_unique<BufferView>(mWhole);
}

OpenedFile::~OpenedFile() {
  if (mDescriptor >= 0) close(mDescriptor);
}

}  // namespace provtool
