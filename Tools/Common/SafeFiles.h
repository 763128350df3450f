// SPDX-License-Identifier: BSD-2-Clause-Patent
// The tools' file handling: inputs read whole and bounded ("-" is standard input), outputs
// written so that nothing but a regular file is ever replaced, and only whole: through a
// temporary file in the same directory and a rename, so that an interrupted or failed run never
// leaves a half-written file, and never over an existing file unless asked to. Standard output
// is written with every failure kept, so that a tool can say so and exit non-zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace toolio {

// A byte buffer that is wiped when released (also when it grows): provisioning files and their
// records carry credentials.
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
  bool operator==(const WipingAllocator<U> &) const {
    return true;
  }
};

using WipedBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

// An input that cannot be read: the message names the path and the reason.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The name standing for standard input or standard output.
inline bool IsStandardStream(const std::string &Path) { return Path == "-"; }

// Reads the whole input, at most MaxBytes. Throws InputError: "cannot read PATH: <the OS's
// reason>", "PATH is a directory", "PATH is larger than N MiB".
WipedBytes ReadInput(const std::string &Path, uint64_t MaxBytes);
std::string ReadInputText(const std::string &Path, uint64_t MaxBytes);

enum class WriteResult { Written, Exists, Refused, Failed };
struct WriteOutcome {
  WriteResult Result;
  std::string Message;  // for Exists, Refused and Failed
};

struct WriteOptions {
  bool Force = false;    // an existing regular file is replaced
  bool Private = false;  // owner read and write only (credentials); else 0666 less the umask, or
                         // the mode of the file replaced
};

// Whether Path may be written: Exists when something has the name and Force is not given,
// Refused when it is anything but a regular file (a device node, FIFO, socket, directory or
// symbolic link), else Written.
WriteOutcome CheckOutputPath(const std::string &Path, bool Force);

// Writes Data to Path whole: a temporary file next to it, written, flushed to the medium, then
// renamed over Path. On every failure the temporary file is removed (also on SIGINT, SIGTERM,
// SIGHUP and SIGQUIT) and whatever had the name is left as it was.
WriteOutcome WriteFileAtomically(const std::string &Path, const uint8_t *Data, size_t Size,
                                 const WriteOptions &Options);

// The same for a file made piece by piece (so that it is never held whole): Produce hands each
// piece to the sink it is given, which returns false once a write has failed. An exception
// from Produce removes the temporary file and goes on to the caller.
using ByteSink = std::function<bool(const uint8_t *Data, size_t Size)>;
using ByteProducer = std::function<void(const ByteSink &Sink)>;
WriteOutcome WriteFileAtomically(const std::string &Path, const ByteProducer &Produce, const WriteOptions &Options);

// Standard output through write(2), buffered, keeping the first failure: a full disk, a closed
// descriptor, a pipe whose reader left.
class StandardOutput {
 public:
  StandardOutput();
  std::ostream &Stream() { return mStream; }
  // Flushes; "" when everything reached the descriptor, else the reason.
  std::string Finish();

 private:
  class Buffer : public std::streambuf {
   public:
    Buffer() { setp(mData, mData + sizeof mData); }
    int Error() const { return mError; }
    int sync() override;

   protected:
    int_type overflow(int_type C) override;

   private:
    char mData[1 << 16];
    int mError = 0;
  };
  Buffer mBuffer;
  std::ostream mStream;
};

// Writes all of Text to standard output; "" or the reason it failed.
std::string WriteStandardOutput(const std::string &Text);
// The same for a file made piece by piece.
std::string WriteStandardOutput(const ByteProducer &Produce);

}  // namespace toolio
