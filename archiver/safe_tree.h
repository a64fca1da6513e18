// Writing archive entries under one folder and nowhere else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "native_file.h"

namespace arkvane::archiver {

/// The '/'-separated components of a relative path, empty ones dropped.
std::vector<std::string> path_components(const std::string& rel);

/// The destination folder of an extraction. Every path is opened component
/// by component below the folder's own descriptor with O_NOFOLLOW (on
/// Windows: handles relative to the parent's handle, never through a
/// reparse point, the parents held without delete sharing so that none can
/// be swapped meanwhile), so no write ever passes through a link, whether
/// the archive made it or it was there before.
///
/// Each method returns an empty string on success, else the reason.
class SafeTree {
 public:
  /// Opens (creating if needed) `root`. Throws std::runtime_error on failure.
  explicit SafeTree(const std::string& root);
  ~SafeTree();
  SafeTree(const SafeTree&) = delete;
  SafeTree& operator=(const SafeTree&) = delete;

  std::string make_directory(const std::string& rel);
  /// Creates or replaces the file; on success *fd is open for writing.
  std::string create_file(const std::string& rel, unsigned mode, NativeFile* fd);
  /// The symbolic link `rel` to `target`, which is written as it is (on
  /// Windows with '\' for '/', as a folder link when `to_folder`). Where
  /// the system makes no links and this process has a LinkRecorder
  /// (recorded_links.h), the link is recorded there instead, nothing is
  /// left at `rel`, and that counts as success.
  std::string make_symlink(const std::string& rel, const std::string& target, bool to_folder = false);
  /// After make_symlink failed: the system makes no symbolic links here at
  /// all (on Windows without Developer Mode or elevation, or on a drive
  /// without them; on Linux a file system without them), rather than
  /// failing on this one, and there was no record to keep the link in.
  bool cannot_make_links() const { return cannot_make_links_; }
  std::string make_hardlink(const std::string& rel, const std::string& existing_rel);
  /// Opens an entry written earlier, for reading (a file-copy reference).
  std::string open_for_reading(const std::string& rel, NativeFile* fd);
  /// Moves an entry inside the folder (a decoder's name to the expected one).
  std::string rename_entry(const std::string& from_rel, const std::string& to_rel);
  /// The system's code of the last failure (last_system_error()), so that
  /// no room and no permission can be told from a damaged archive.
  int last_error() const { return last_error_; }
  /// Sets the modification time of an entry without following a link (of
  /// a recorded link: in the record).
  void set_mtime(const std::string& rel, int64_t seconds, long nanoseconds);

 private:
  /// Opens the folder that will hold `rel`'s last component, creating
  /// folders on the way; a file or link in the way of a folder is replaced
  /// by the folder, as a later folder entry replaces an earlier file.
  /// *leaf gets that component.
  std::string failed(const std::string& what);
  /// The system refused the link `rel` for good (`why`): recorded when
  /// this process keeps a record, else the refusal, cannot_make_links()
  /// then set.
  std::string record_or_refuse(const std::string& rel, const std::string& target, const std::string& why);
#ifdef _WIN32
  struct Chain;
  std::string open_parent(const std::string& rel, Chain& chain, std::wstring* leaf);

  void* root_ = nullptr;  // HANDLE
#else
  std::string open_parent(const std::string& rel, int* dirfd, std::string* leaf);
  /// Removes whatever non-folder entry is at leaf, so it is replaced and
  /// never written through.
  void clear_leaf(int dirfd, const std::string& leaf);
  void forget_parent();

  int root_fd_ = -1;
  int parent_fd_ = -1;  // the folder open_parent opened last, at parent_
  std::string parent_;
#endif
  int last_error_ = 0;
  bool cannot_make_links_ = false;
};

/// The archive's times for its folders, set once their content is written:
/// each file or folder made inside a folder sets that folder's time to now.
class FolderTimes {
 public:
  void add(const std::string& rel, int64_t seconds, long nanoseconds);
  /// Sets every folder's time, deepest first, through the tree (no link is
  /// followed). A folder that is gone or cannot be changed keeps its time.
  void apply(SafeTree& tree) const;

 private:
  struct Time {
    std::string rel;
    int64_t seconds;
    long nanoseconds;
  };
  std::vector<Time> times_;
};

}  // namespace arkvane::archiver
