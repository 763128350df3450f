// File reading and the atomic write.
#include "FileIo.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace provtool {

namespace {

// The temporary file of a write in progress, for the signal handler to remove.
char gTemporaryPath[PATH_MAX + 1];

// The handler keeps to async-signal-safe calls. It restores the default action and raises the
// signal again, so the process still ends by that signal and its parent can see which one it was.
extern "C" void RemoveTemporaryAndDie(int Signal) {
  if (gTemporaryPath[0] != 0) unlink(gTemporaryPath);
  signal(Signal, SIG_DFL);
  raise(Signal);
}

// Installs the handler for the signals that end a run from outside while it writes.
class TemporaryGuard {
 public:
  // The path is copied before the handlers go in, so they have a name to remove from the start.
  // With one global buffer, only one guard may exist at a time.
  explicit TemporaryGuard(const std::string &Path) {
    std::strncpy(gTemporaryPath, Path.c_str(), PATH_MAX);
    struct sigaction Action {};
    Action.sa_handler = RemoveTemporaryAndDie;
    sigemptyset(&Action.sa_mask);
    for (size_t Index = 0; Index < SIGNAL_COUNT; ++Index) sigaction(SIGNALS[Index], &Action, &mSaved[Index]);
  }
  // Runs on every return from the write. The unlink comes first, while the handlers are still
  // installed, so a signal that arrives before it still removes the file.
  ~TemporaryGuard() {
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

// write may take only part of the data, so the loop advances by what was taken, and an interrupted
// call is repeated. Empty data succeeds without a call.
bool WriteAll(int Descriptor, const uint8_t *Data, size_t Size) {
  while (Size > 0) {
    const ssize_t Written = write(Descriptor, Data, Size);
    if (Written < 0 && errno == EINTR) continue;
    if (Written <= 0) return false;
    Data += Written;
    Size -= static_cast<size_t>(Written);
  }
  return true;
}

// Renames without replacing. File systems without RENAME_NOREPLACE fall back to a check
// before the rename.
int RenameNoReplace(const char *From, const char *To) {
  if (renameat2(AT_FDCWD, From, AT_FDCWD, To, RENAME_NOREPLACE) == 0) return 0;
  // Only errors that mean the flag is unsupported go on to the fallback; any other, EEXIST among
  // them, is left in errno for the caller.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  struct stat Existing {};
  if (lstat(To, &Existing) == 0) {
    errno = EEXIST;
    return -1;
  }
  return rename(From, To);
}

}  // namespace

Bytes ReadFileBytes(const std::string &Path) {
  const int Descriptor = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Descriptor < 0) throw std::runtime_error("cannot read " + Path + ": " + Cause());
  struct stat Info {};
  if (fstat(Descriptor, &Info) != 0 || !S_ISREG(Info.st_mode)) {
    close(Descriptor);
    throw std::runtime_error("cannot read " + Path + ": not a regular file");
  }
  if (static_cast<uint64_t>(Info.st_size) > MAX_FILE_SIZE) {
    close(Descriptor);
    throw std::runtime_error("cannot read " + Path + ": larger than 64 MiB, not a provisioning file");
  }
  // The size is the one fstat saw. If the file shrinks meanwhile, a read of 0 ends the loop and
  // the buffer is trimmed to Done: 100 bytes expected and 60 read give 60.
  Bytes Data(static_cast<size_t>(Info.st_size));
  size_t Done = 0;
  while (Done < Data.size()) {
    const ssize_t Read = read(Descriptor, Data.data() + Done, Data.size() - Done);
    if (Read < 0 && errno == EINTR) continue;
    if (Read < 0) {
      const std::string Message = "cannot read " + Path + ": " + Cause();
      close(Descriptor);
      throw std::runtime_error(Message);
    }
    if (Read == 0) break;
    Done += static_cast<size_t>(Read);
  }
  close(Descriptor);
  Data.resize(Done);
  return Data;
}

bool PathExists(const std::string &Path) {
  struct stat Info {};
  return lstat(Path.c_str(), &Info) == 0;
}

WriteOutcome WriteFileAtomically(const std::string &Path, const Bytes &Data, bool Force) {
  // An early refusal that avoids a useless write; RenameNoReplace tests again for a file that
  // appears in the meantime.
  if (!Force && PathExists(Path)) return {WriteResult::Exists, Path + " exists; use --force to replace it"};
  const std::string Directory = DirectoryOf(Path);
  // "out/f.bin" gives "out/.f.bin.XXXXXX". It shares the directory because rename cannot cross
  // file systems; mkostemp then puts the real name into Template in place.
  std::string Template = Directory + "/." + BaseOf(Path) + ".XXXXXX";
  if (Template.size() > PATH_MAX) return {WriteResult::Failed, "cannot write " + Path + ": the path is too long"};
  const int Descriptor = mkostemp(Template.data(), O_CLOEXEC);
  if (Descriptor < 0) return {WriteResult::Failed, "cannot write in " + Directory + ": " + Cause()};
  TemporaryGuard Guard(Template);
  // The data must be flushed before the rename, or a crash could leave the final name on
  // incomplete contents.
  const bool Flushed = WriteAll(Descriptor, Data.data(), Data.size()) && fsync(Descriptor) == 0;
  const std::string WriteCause = Flushed ? "" : Cause();
  // close stands first so that it runs even after a failed write; WriteCause was saved before it
  // because close can change errno.
  if (close(Descriptor) != 0 || !Flushed) {
    return {WriteResult::Failed, "cannot write " + Path + ": " + (Flushed ? Cause() : WriteCause)};
  }
  const int Renamed = Force ? rename(Template.c_str(), Path.c_str()) : RenameNoReplace(Template.c_str(), Path.c_str());
  if (Renamed != 0) {
    if (errno == EEXIST) return {WriteResult::Exists, Path + " exists; use --force to replace it"};
    return {WriteResult::Failed, "cannot write " + Path + ": " + Cause()};
  }
  Guard.Renamed();
  // The rename itself reaches the medium with the directory.
  const int DirectoryDescriptor = open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The file already has its final name here, so a failure to open or flush the directory does not
  // change the result.
  if (DirectoryDescriptor >= 0) {
    fsync(DirectoryDescriptor);
    close(DirectoryDescriptor);
  }
  return {WriteResult::Written, ""};
}

}  // namespace provtool
