// SPDX-License-Identifier: BSD-2-Clause-Patent
// Bounded reads, the atomic write and checked standard output.
#include "SafeFiles.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace toolio {

namespace {

// The temporary file of a write in progress, for the signal handler to remove.
char gTemporaryPath[PATH_MAX + 1];

// Calls only functions that are allowed in a signal handler. With the default action restored, the
// raised signal stays blocked until this handler returns and then ends the process, so the parent
// sees a death by that signal.
extern "C" void RemoveTemporaryAndDie(int Signal) {
  if (gTemporaryPath[0] != 0) unlink(gTemporaryPath);
  signal(Signal, SIG_DFL);
  raise(Signal);
}

// Installs the handler for the signals that end a run from outside while it writes.
class TemporaryGuard {
 public:
  // The path is stored before the handlers go in, so they find a complete name. There is one
  // global path, so only one guard may exist at a time.
  explicit TemporaryGuard(const std::string &Path) {
    std::strncpy(gTemporaryPath, Path.c_str(), PATH_MAX);
    struct sigaction Action {};
    Action.sa_handler = RemoveTemporaryAndDie;
    sigemptyset(&Action.sa_mask);
    for (size_t Index = 0; Index < SIGNAL_COUNT; ++Index) sigaction(SIGNALS[Index], &Action, &mSaved[Index]);
  }
  ~TemporaryGuard() {
    // Runs on every return of the writer, so a failed write leaves no temporary file behind. After
    // Renamed the file has its final name and there is nothing to remove.
    if (!mKept) unlink(gTemporaryPath);
    for (size_t Index = 0; Index < SIGNAL_COUNT; ++Index) sigaction(SIGNALS[Index], &mSaved[Index], nullptr);
    gTemporaryPath[0] = 0;
  }
  TemporaryGuard(const TemporaryGuard &) = delete;
  TemporaryGuard &operator=(const TemporaryGuard &) = delete;
  void Renamed() { mKept = true; }

 private:
  static constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  static constexpr size_t SIGNAL_COUNT = sizeof(SIGNALS) / sizeof(SIGNALS[0]);
  struct sigaction mSaved[SIGNAL_COUNT] {};
  bool mKept = false;
};

// Reads errno, so it has to run before another call can change it.
std::string Cause() { return std::strerror(errno); }

std::string DirectoryOf(const std::string &Path) {
  const size_t Slash = Path.find_last_of('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

std::string BaseOf(const std::string &Path) {
  const size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// Continues after short writes and after interruption by a signal. A write of 0 bytes sets no
// errno, so EIO is put there to give the caller a cause to report.
bool WriteAll(int Descriptor, const uint8_t *Data, size_t Size) {
  while (Size > 0) {
    const ssize_t Written = write(Descriptor, Data, Size);
    if (Written < 0 && errno == EINTR) continue;
    if (Written <= 0) {
      if (Written == 0) errno = EIO;
      return false;
    }
    Data += Written;
    Size -= static_cast<size_t>(Written);
  }
  return true;
}

// Renames without replacing. File systems without RENAME_NOREPLACE fall back to a check
// before the rename.
int RenameNoReplace(const char *From, const char *To) {
  if (renameat2(AT_FDCWD, From, AT_FDCWD, To, RENAME_NOREPLACE) == 0) return 0;
  // These three errors mean that the kernel or file system lacks the flag. Others, EEXIST among
  // them, are real results and go back to the caller.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  struct stat Existing {};
  // lstat also finds a link whose target is missing. Setting EEXIST makes this path fail in the
  // same way as renameat2.
  if (lstat(To, &Existing) == 0) {
    errno = EEXIST;
    return -1;
  }
  return rename(From, To);
}

const char *KindOf(mode_t Mode) {
  if (S_ISDIR(Mode)) return "a directory";
  if (S_ISLNK(Mode)) return "a symbolic link";
  if (S_ISFIFO(Mode)) return "a FIFO";
  if (S_ISSOCK(Mode)) return "a socket";
  if (S_ISCHR(Mode) || S_ISBLK(Mode)) return "a device node";
  return "not a regular file";
}

std::string MiB(uint64_t Bytes) { return std::to_string(Bytes >> 20) + " MiB"; }

template <typename Container>
Container ReadWhole(const std::string &Path, uint64_t MaxBytes) {
  const bool Standard = IsStandardStream(Path);
  const std::string Name = Standard ? "standard input" : Path;
  const int Descriptor = Standard ? STDIN_FILENO : open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Descriptor < 0) throw InputError("cannot read " + Name + ": " + Cause());
  // Closes the descriptor on every way out, exceptions included, but leaves standard input open.
  struct Closer {
    int Descriptor;
    bool Own;
    ~Closer() {
      if (Own) close(Descriptor);
    }
  } Close{Descriptor, !Standard};
  struct stat Info {};
  if (fstat(Descriptor, &Info) != 0) throw InputError("cannot read " + Name + ": " + Cause());
  if (S_ISDIR(Info.st_mode)) throw InputError(Name + " is a directory");
  // Refuses a large regular file before reading it. The check after the loop is still needed for
  // input without a size and for a file that grows meanwhile.
  if (S_ISREG(Info.st_mode) && static_cast<uint64_t>(Info.st_size) > MaxBytes)
    throw InputError(Name + " is larger than " + MiB(MaxBytes));
  // Pipes, FIFOs and devices tell no size: read in steps up to one byte past the bound.
  Container Data;
  size_t Done = 0;
  for (;;) {
    // Grows by 64 KiB when less than 4 KiB is free, up to MaxBytes + 1: a bound of 100000 gives
    // buffers of 65536 and then 100001 bytes. A full last buffer shows that the input is too
    // large.
    if (Data.size() - Done < 4096) Data.resize(std::min<uint64_t>(MaxBytes + 1, Data.size() + (1u << 16)));
    if (Done == Data.size()) break;
    const ssize_t Read = read(Descriptor, &Data[Done], Data.size() - Done);
    if (Read < 0 && errno == EINTR) continue;
    if (Read < 0) throw InputError("cannot read " + Name + ": " + Cause());
    if (Read == 0) break;
    Done += static_cast<size_t>(Read);
  }
  if (Done > MaxBytes) throw InputError(Name + " is larger than " + MiB(MaxBytes));
  Data.resize(Done);
  return Data;
}

}  // namespace

WipedBytes ReadInput(const std::string &Path, uint64_t MaxBytes) { return ReadWhole<WipedBytes>(Path, MaxBytes); }

std::string ReadInputText(const std::string &Path, uint64_t MaxBytes) { return ReadWhole<std::string>(Path, MaxBytes); }

// A result of Written means here that writing may go ahead. lstat judges a link itself and not its
// target, and the file kind is tested before Force, so Force replaces nothing but regular files.
WriteOutcome CheckOutputPath(const std::string &Path, bool Force) {
  struct stat Info {};
  if (lstat(Path.c_str(), &Info) != 0) return {WriteResult::Written, ""};
  if (!S_ISREG(Info.st_mode)) {
    return {WriteResult::Refused,
            Path + " is " + KindOf(Info.st_mode) + "; only a regular file is written or replaced"};
  }
  if (!Force) return {WriteResult::Exists, Path + " exists; use --force to replace it"};
  return {WriteResult::Written, ""};
}

WriteOutcome WriteFileAtomically(const std::string &Path, const uint8_t *Data, size_t Size,
                                 const WriteOptions &Options) {
  return WriteFileAtomically(
      Path, [&](const ByteSink &Sink) { Sink(Data, Size); }, Options);
}

WriteOutcome WriteFileAtomically(const std::string &Path, const ByteProducer &Produce, const WriteOptions &Options) {
  const WriteOutcome Allowed = CheckOutputPath(Path, Options.Force);
  if (Allowed.Result != WriteResult::Written) return Allowed;
  const std::string Directory = DirectoryOf(Path);
  std::string Template = Directory + "/." + BaseOf(Path) + ".XXXXXX";
  if (Template.size() > PATH_MAX) return {WriteResult::Failed, "cannot write " + Path + ": the path is too long"};
  const int Descriptor = mkostemp(Template.data(), O_CLOEXEC);
  if (Descriptor < 0) return {WriteResult::Failed, "cannot write in " + Directory + ": " + Cause()};
  TemporaryGuard Guard(Template);
  if (!Options.Private) {
    struct stat Replaced {};
    mode_t Mode;
    if (stat(Path.c_str(), &Replaced) == 0) {
      Mode = Replaced.st_mode & 07777;
    } else {
      const mode_t Mask = umask(0);
      umask(Mask);
      Mode = 0666 & ~Mask;
    }
    fchmod(Descriptor, Mode);
  }
  int WriteError = 0;
  try {
    Produce([&](const uint8_t *Data, size_t Size) {
      if (WriteError == 0 && !WriteAll(Descriptor, Data, Size)) WriteError = errno;
      return WriteError == 0;
    });
  } catch (...) {
    close(Descriptor);
    throw;
  }
  if (WriteError != 0) errno = WriteError;
  const bool Flushed = WriteError == 0 && fsync(Descriptor) == 0;
  const std::string WriteCause = Flushed ? "" : Cause();
  if (close(Descriptor) != 0 || !Flushed) {
    return {WriteResult::Failed, "cannot write " + Path + ": " + (Flushed ? Cause() : WriteCause)};
  }
  // The name may have changed hands since the check: the rename never replaces anything but a
  // regular file (rename refuses a directory; a FIFO, node or link made meanwhile is seen here).
  const WriteOutcome Still = CheckOutputPath(Path, Options.Force);
  if (Still.Result != WriteResult::Written) return Still;
  const int Renamed =
      Options.Force ? rename(Template.c_str(), Path.c_str()) : RenameNoReplace(Template.c_str(), Path.c_str());
  if (Renamed != 0) {
    if (errno == EEXIST) return {WriteResult::Exists, Path + " exists; use --force to replace it"};
    return {WriteResult::Failed, "cannot write " + Path + ": " + Cause()};
  }
  Guard.Renamed();
  // The rename itself reaches the medium with the directory.
  const int DirectoryDescriptor = open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DirectoryDescriptor >= 0) {
    fsync(DirectoryDescriptor);
    close(DirectoryDescriptor);
  }
  return {WriteResult::Written, ""};
}

StandardOutput::StandardOutput() : mStream(&mBuffer) {}

// Keeps the first error and writes nothing more after it. The buffer is emptied even then, so
// later output is dropped and the failure shows in the return value and in Finish.
int StandardOutput::Buffer::sync() {
  const size_t Pending = static_cast<size_t>(pptr() - pbase());
  if (Pending > 0 && mError == 0 && !WriteAll(STDOUT_FILENO, reinterpret_cast<const uint8_t *>(pbase()), Pending))
    mError = errno;
  setp(mData, mData + sizeof mData);
  return mError == 0 ? 0 : -1;
}

// Called when the buffer is full: sync makes room, then C is stored as the first new character.
// not_eof keeps a successful call from looking like a failure when C is eof.
StandardOutput::Buffer::int_type StandardOutput::Buffer::overflow(int_type C) {
  if (sync() != 0) return traits_type::eof();
  if (!traits_type::eq_int_type(C, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(C);
    pbump(1);
  }
  return traits_type::not_eof(C);
}

// Write errors come out here as text, empty on success, so callers have to check it once their
// output is done.
std::string StandardOutput::Finish() {
  mStream.flush();
  mBuffer.pubsync();
  if (mBuffer.Error() != 0) return std::strerror(mBuffer.Error());
  return "";
}

// Goes straight to the descriptor, so text still waiting in a StandardOutput would come out after
// it.
std::string WriteStandardOutput(const std::string &Text) {
  if (WriteAll(STDOUT_FILENO, reinterpret_cast<const uint8_t *>(Text.data()), Text.size())) return "";
  return Cause();
}

std::string WriteStandardOutput(const ByteProducer &Produce) {
  int WriteError = 0;
  Produce([&](const uint8_t *Data, size_t Size) {
    if (WriteError == 0 && !WriteAll(STDOUT_FILENO, Data, Size)) WriteError = errno;
    return WriteError == 0;
  });
  return WriteError == 0 ? "" : std::strerror(WriteError);
}

}  // namespace toolio
