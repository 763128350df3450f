// SPDX-License-Identifier: BSD-2-Clause-Patent
// An output file written as a stream and still only whole: into a temporary file beside it,
// renamed over the name once everything is written; only a regular file is ever replaced.
#pragma once

#include <fstream>
#include <string>

namespace mbsim {

class StreamedFile {
 public:
  // Opens the temporary file; Error() says why not.
  explicit StreamedFile(std::string Path);
  ~StreamedFile();
  StreamedFile(const StreamedFile &) = delete;
  StreamedFile &operator=(const StreamedFile &) = delete;

  std::ostream &Stream() { return mStream; }
  const std::string &Error() const { return mError; }
  // Flushes and renames; "" when the file is in place, else the reason (the name is left as it was).
  std::string Finish();

 private:
  std::string mPath, mTemporary, mError;
  std::ofstream mStream;
  bool mDone = false;
};

}  // namespace mbsim
