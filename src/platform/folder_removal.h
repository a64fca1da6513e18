// Removing a folder tree of any depth below an open folder (POSIX), and
// saying what resisted.
#pragma once

#include <optional>
#include <string>

namespace arkvane::platform {

/// The first entry that could not be removed: its path below the folder
/// the removal began in ("" for that folder itself), and the errno.
struct RemovalFailure {
  std::string entry;
  int error = 0;
};

/// Removes everything inside the open folder `dirfd`, the folder itself
/// staying. Walks with a handful of descriptors whatever the depth
/// (folder_walk.h), never follows a symbolic link (the link itself goes)
/// and never leaves the folder; a folder without write or search
/// permission is opened up first. Goes on past entries that resist, so
/// that one failure never leaves the rest behind, and reads the folder
/// again while a pass still removes something (entries written
/// meanwhile). Returns the first entry that stayed, if any.
std::optional<RemovalFailure> remove_folder_content(int dirfd);

/// Removes the entry `leaf` of the open folder `dirfd`, a folder with
/// everything in it; nothing there counts as removed. The failure's entry
/// begins with `leaf`.
std::optional<RemovalFailure> remove_entry_at(int dirfd, const std::string& leaf);

}  // namespace arkvane::platform
