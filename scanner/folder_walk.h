// The scanner's own walk of a working folder: every regular file below it,
// found and later opened without ever following a symbolic link, with at
// most two descriptors open at a time for each caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace arkvane::scanner {

struct ListedFile {
  std::string path;  // relative to the folder, '/' between components
  uint64_t size;
};

struct FolderListing {
  std::vector<ListedFile> files;
  /// Folders that could not be read, each as "what: reason" (their files
  /// stay unscanned, so the scan cannot say "no threat").
  std::vector<std::pair<std::string, std::string>> unreadable;
};

/// An open folder whose files are listed and opened relative to it.
class FolderWalk {
 public:
  /// Opens `folder` (the engine's working folder: the path itself is the
  /// engine's own; below it no link is followed). Throws std::system_error.
  explicit FolderWalk(const std::string& folder);
  ~FolderWalk();
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  /// Every regular file below the folder; links, devices and the like are
  /// left out, as a recursive clamscan that follows no link leaves them.
  FolderListing list() const;

  /// Opens a listed file for reading: -1 with errno set when it cannot be
  /// opened or is (no longer) a regular file reached without a link.
  /// Thread-safe.
  int open_file(const std::string& relative) const;

 private:
  /// Opens a folder below the root, component by component, never through
  /// a link; -1 with errno set on failure.
  int open_dir(const std::string& relative) const;

  int root_ = -1;
};

}  // namespace arkvane::scanner
