// Working folders in the temporary folder: made, marked as in use, and
// removed completely, also after a crash of the instance that made them.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace arkvane::platform {

/// One working folder, `parent`/`prefix`XXXXXXXX, private to its owner.
///
/// While the object lives its owner holds a lock on the folder (flock on
/// POSIX; on Windows an open handle that does not share deletion), so that
/// another instance's sweep of stale folders (remove_stale_working_dirs)
/// passes it by; the lock goes with the process, so a crash leaves a
/// folder that the next sweep may take. The object is the folder's one
/// owner: its destructor removes the folder with everything in it.
class WorkingDir {
 public:
  /// Makes and locks a new folder. Throws std::system_error naming the path
  /// and the reason when it cannot.
  static std::unique_ptr<WorkingDir> create(const std::string& parent, const std::string& prefix);
  ~WorkingDir();
  WorkingDir(const WorkingDir&) = delete;
  WorkingDir& operator=(const WorkingDir&) = delete;

  const std::string& path() const { return path_; }

 private:
#ifdef _WIN32
  WorkingDir(std::string path, void* lock) : path_(std::move(path)), lock_(lock) {}
  std::string path_;
  void* lock_;  // HANDLE on the folder, open without delete sharing
#else
  WorkingDir(std::string path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}
  std::string path_;
  int lock_fd_;  // flock() held on the folder
#endif
};

/// Removes the working folders in `parent` that no running instance uses:
/// folders named `prefix` followed by the eight characters that
/// WorkingDir::create adds, owned by this user, not locked by their
/// owner, and unchanged for at least `min_age` (so that a folder made a
/// moment ago, before its maker could lock it, is left alone, and so is one
/// in active use by an older version that did not lock). Never
/// follows a link and never touches anything else. Returns how many it
/// removed.
int remove_stale_working_dirs(const std::string& parent, const std::string& prefix,
                              std::chrono::seconds min_age = std::chrono::minutes(5));

/// Removes a file or a folder with all its content, going on past entries
/// that resist (a folder without write or search permission is opened up
/// first), so that one failure never leaves the rest behind. Never follows
/// a symbolic link (on Windows: any reparse point, junctions included; a
/// read-only file is made writable first). Returns whether nothing is left
/// at `path`.
bool remove_tree(const std::string& path);

}  // namespace arkvane::platform
