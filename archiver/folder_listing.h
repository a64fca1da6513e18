// What goes into a ZIP: the entries below the given sources, never following
// a symbolic link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace arkvane::archiver {

struct SourceEntry {
  enum class Kind { File, Directory, Symlink };
  Kind kind = Kind::File;
  std::string name;         ///< path inside the ZIP, '/'-separated, no trailing '/'
  std::string path;         ///< where it is on disk
  /// POSIX: how much of `path` names the folder the listing began in. The
  /// rest is opened one name at a time below it, never through a link, so
  /// that any depth and any length can be read.
  size_t root_size = 0;
  uint64_t size = 0;        ///< files: bytes when listed
  uint32_t mode = 0;        ///< Unix st_mode, type bits included (unix_mode.h)
  int64_t mtime = 0;        ///< seconds since 1970 (UTC)
  long mtime_ns = 0;        ///< with `mtime`: a file written after listing has another
  uint64_t device = 0;      ///< with `inode`: the file that was listed, to notice a swap
  uint64_t inode = 0;       ///< (Windows: the volume's serial number and the file's index)
  std::string link_target;  ///< symbolic links: the target, as written
};

/// A source argument: `path` itself goes in under its own name, or with
/// `contents_only` (the command line's "FOLDER/*") only what the folder
/// holds, dot files included, as the ZIP's top level. No wildcard is ever
/// expanded: "*", "?" and "[" in `path` are plain characters.
struct Source {
  std::string path;
  bool contents_only = false;
};

struct SkippedEntry {
  std::string name;
  std::string why;
};

struct Listing {
  std::vector<SourceEntry> entries;   ///< in the order they are written (see below)
  std::vector<SkippedEntry> skipped;  ///< devices, FIFOs, sockets (Windows: reparse points but links)
};

/// Every entry below `sources`, sorted by name bytes, a folder's entry
/// before what it contains. A symbolic link is stored as a link, never
/// followed; on Windows any other reparse point (a junction...) is
/// skipped. The entry whose device and inode are
/// `skip_device`/`skip_inode` (the ZIP being written, when it lies inside a
/// source) is left out. Throws PackFailure when a source or folder cannot be
/// read, or two sources give the same name.
Listing list_sources(const std::vector<Source>& sources, uint64_t skip_device, uint64_t skip_inode);

/// Sorts the entries by name and refuses two of the same name.
void finish_listing(Listing& listing);

/// The last component of `path`, trailing separators aside ("a/b/" → "b").
std::string base_name(std::string path);

}  // namespace arkvane::archiver
