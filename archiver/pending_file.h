// A new file that appears under its name only when complete: written as a
// temporary file in the same folder, then moved to the name without ever
// replacing anything there.
#pragma once

#include <string>

#include "native_file.h"

namespace arkvane::archiver {

/// Throws PackFailure (EXISTS) when anything at all is at `path`, a
/// dangling link included.
void refuse_existing(const std::string& path);

/// The temporary file (".NAME.XXXXXX.tmp" beside NAME) is created by the
/// constructor with the permissions a new file would get, removed by the
/// destructor unless published, and by the stop handler (children.h) when
/// SIGTERM, SIGINT or SIGHUP ends the command first. On Windows it is
/// marked for deletion from the start, so that it goes however the process
/// ends (even by TerminateProcess), and unmarked just before the move.
class PendingFile {
 public:
  /// Throws PackFailure when the temporary file cannot be created.
  explicit PendingFile(const std::string& final_path);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  NativeFile fd() const { return fd_; }
  const std::string& temp_path() const { return temp_; }

  /// Flushes the data to the disk and moves the file to its name
  /// (renameat2 with RENAME_NOREPLACE; link and unlink where the file
  /// system does not support that; MoveFileExW without
  /// MOVEFILE_REPLACE_EXISTING on Windows). Throws PackFailure: EXISTS when
  /// the name was taken in the meantime.
  void publish();

 private:
  std::string final_;
  std::string temp_;
  NativeFile fd_ = kNoFile;
  bool published_ = false;
};

}  // namespace arkvane::archiver
