// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "StreamedFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "SafeFiles.h"

namespace mbsim {

StreamedFile::StreamedFile(std::string Path) : mPath(std::move(Path)) {
  const toolio::WriteOutcome Check = toolio::CheckOutputPath(mPath, true);
  if (Check.Result != toolio::WriteResult::Written) {
    mError = Check.Message;
    return;
  }
  const std::filesystem::path Target(mPath);
  std::string Pattern = (Target.parent_path() / ("." + Target.filename().string() + ".XXXXXX")).string();
  std::vector<char> Name(Pattern.begin(), Pattern.end());
  Name.push_back('\0');
  const int Fd = mkstemp(Name.data());
  if (Fd < 0) {
    mError = "cannot write " + mPath + ": " + std::strerror(errno);
    return;
  }
  close(Fd);
  mTemporary = Name.data();
  mStream.open(mTemporary, std::ios::binary | std::ios::trunc);
  if (!mStream) mError = "cannot write " + mPath;
}

StreamedFile::~StreamedFile() {
  if (!mDone && !mTemporary.empty()) std::remove(mTemporary.c_str());
}

std::string StreamedFile::Finish() {
  if (!mError.empty()) return mError;
  mDone = true;
  mStream.flush();
  const bool Written = static_cast<bool>(mStream);
  mStream.close();
  if (!Written || mStream.fail()) {
    std::remove(mTemporary.c_str());
    return "cannot write " + mPath + " (is the disk full?)";
  }
  // The page is for anyone to read, as the tools' other outputs: 0666 less the umask.
  const mode_t Mask = umask(0);
  umask(Mask);
  std::error_code Ignored;
  std::filesystem::permissions(mTemporary, static_cast<std::filesystem::perms>(0666 & ~Mask), Ignored);
  if (std::rename(mTemporary.c_str(), mPath.c_str()) != 0) {
    const std::string Reason = std::strerror(errno);
    std::remove(mTemporary.c_str());
    return "cannot write " + mPath + ": " + Reason;
  }
  return "";
}

}  // namespace mbsim
