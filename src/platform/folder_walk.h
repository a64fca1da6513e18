// Walking a folder tree of any depth with a fixed handful of descriptors,
// never following a symbolic link and never leaving the folder (POSIX).
//
// Holding one descriptor per level would stop a tree deeper than the
// limit on open files (1,024 by default), and building full paths would
// stop one whose paths are longer than PATH_MAX. The walk holds the
// folder it is in, reads each folder's names before it goes on, goes down
// by name (O_NOFOLLOW) and back up through "..", and makes sure every
// folder it reaches is the one it recorded (device and inode): a folder
// moved or replaced by a link meanwhile ends the walk instead of leading
// it elsewhere.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace arkvane::platform {

/// One entry met by walk_folder.
struct FolderEntry {
  int dirfd;                 ///< the folder that holds it, open for the call only
  const std::string& leaf;   ///< its name in that folder
  const std::string& rel;    ///< its path below the walk's root, '/'-separated
  const struct stat& st;     ///< the entry itself, never what a link points to
  size_t depth;              ///< 1 for the root's own entries
};

class FolderVisitor {
 public:
  virtual ~FolderVisitor() = default;
  /// Every entry, a folder before what it holds. For a folder: whether to
  /// walk into it.
  virtual bool visit(const FolderEntry& e) = 0;
  /// A folder walked into, after everything below it; `e.dirfd` is again
  /// the folder that holds it.
  virtual void leave(const FolderEntry& e) { (void)e; }
  /// An entry that could not be examined, or a folder that could not be
  /// opened or read (`rel` empty: the root itself): `err` is the errno,
  /// `doing` says what failed. The walk goes on with the next entry unless
  /// it cannot (see walk_folder); a visitor that wants to stop throws.
  /// Entries that vanish meanwhile (ENOENT) are passed over without a call.
  virtual void failed(const std::string& rel, int err, const char* doing) = 0;
};

/// Walks everything below the open folder `root_fd` (which stays open and
/// is not walked itself; the caller keeps it). At most three descriptors
/// of its own are open at a time, plus whatever a visitor opens. Returns
/// false when the walk had to stop before its end: the root could not be
/// read, or a folder was moved while it was walked (after a failed() call
/// that says so).
bool walk_folder(int root_fd, FolderVisitor& visitor);

}  // namespace arkvane::platform
