// Working folders in the temporary folder: made, marked as in use, and
// removed completely, also after a crash of the instance that made them.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace arkvane::platform {

/// Why a folder was not removed completely.
struct RemovalError {
  std::string folder;  ///< the folder that was to go
  std::string entry;   ///< the first entry below it that stayed ("" for the folder itself)
  std::string reason;  ///< the system's words, UTF-8
};

/// What marks a folder as a working folder of this program: a file of
/// this name and content inside it, written when the folder is made. The
/// sweep of stale folders (remove_stale_working_dirs) takes nothing that
/// lacks it, whatever its name.
inline constexpr const char* WORKING_DIR_MARKER = "arkvane-working-folder";
inline constexpr const char* WORKING_DIR_MARKER_TEXT =
    "Arkvane working folder: removed by its owner, or by the program once no instance uses it.\n";
/// The folder beside the marker that holds the content (path()).
inline constexpr const char* WORKING_DIR_CONTENT = "content";
/// The file beside the content where the archiver records the symbolic
/// links it could not make (links_record()): never inside the content, so
/// never scanned or packed as a file of it, and removed with the folder.
inline constexpr const char* WORKING_DIR_LINKS = "links";

/// One working folder, `parent`/`prefix`XXXXXXXX, private to its owner. It
/// holds the marker and the folder of the content (path()), so that
/// whatever is put there, and whatever is packed from there, never meets
/// the marker.
///
/// While the object lives its owner holds a lock on the folder (flock on
/// POSIX; on Windows an open handle that does not share deletion), so that
/// another instance's sweep of stale folders (remove_stale_working_dirs)
/// passes it by; the lock goes with the process, so a crash leaves a
/// folder that the next sweep may take. The object is the folder's one
/// owner: remove(), or else its destructor, removes the folder with
/// everything in it.
class WorkingDir {
 public:
  /// Makes, marks and locks a new folder. Throws std::system_error naming
  /// the path and the reason when it cannot.
  static std::unique_ptr<WorkingDir> create(const std::string& parent, const std::string& prefix);
  ~WorkingDir();
  WorkingDir(const WorkingDir&) = delete;
  WorkingDir& operator=(const WorkingDir&) = delete;

  /// Where the content goes.
  const std::string& path() const { return content_; }
  /// Where the links that cannot be made are recorded, beside path(); the
  /// archiver makes the file.
  std::string links_record() const;
  /// The working folder itself, which holds path() and the marker.
  const std::string& folder() const { return folder_; }

  /// Removes the folder with everything in it, however deep, the lock
  /// still held, then lets the lock go. What could not be removed stays
  /// (marked, for the next start's sweep) and is said. Only the first
  /// call removes; later ones return nothing.
  std::optional<RemovalError> remove();

 private:
#ifdef _WIN32
  WorkingDir(std::string folder, void* lock);
  void* lock_;  // HANDLE on the folder, open without delete sharing
#else
  WorkingDir(std::string folder, int lock_fd);
  int lock_fd_;  // flock() held on the folder
#endif
  std::string folder_;
  std::string content_;
  bool removed_ = false;
};

/// Removes the working folders in `parent` that no running instance uses:
/// folders named `prefix` followed by the eight characters that
/// WorkingDir::create adds, owned by this user, holding the marker, not
/// locked by their owner, and unchanged for at least `min_age` (so that a
/// folder made a moment ago, before its maker could lock it, is left
/// alone). A folder without the marker is never touched, whatever its
/// name and age: it is not the program's. Removes any depth; never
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
