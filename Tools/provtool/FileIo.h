// Reading provisioning files and writing them safely: through a temporary file in the same
// directory and a rename, so that an interrupted run never leaves a half-written file, and
// never over an existing file unless asked to.
#pragma once

#include <string>

#include "ProvtoolBytes.h"

namespace provtool {

// Files larger than this are not provisioning files that anyone made; they are not read.
constexpr uint64_t MAX_FILE_SIZE = 64ull << 20;

// Reads the whole file. Throws std::runtime_error with a message naming the path and cause.
Bytes ReadFileBytes(const std::string &Path);

enum class WriteResult { Written, Exists, Failed };
struct WriteOutcome {
  WriteResult Result;
  std::string Message;  // for Exists and Failed
};

// Whether something (a file, a link, a directory) already has this name.
bool PathExists(const std::string &Path);

// Writes Data to Path: a temporary file next to it (owner read and write only: the file holds
// credentials), written, flushed to the medium, then renamed over Path. Without Force an
// existing Path is left alone (Exists). On every failure the temporary file is removed.
WriteOutcome WriteFileAtomically(const std::string &Path, const Bytes &Data, bool Force);

}  // namespace provtool
