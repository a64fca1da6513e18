// Moving files into the desktop's trash, and deleting them.
#pragma once

#include <optional>
#include <string>

namespace arkvane::platform {

/// Moves the file at `path` into the user's trash (the freedesktop trash
/// through GIO on Linux, the recycle bin on Windows). Returns the reason on
/// failure, nothing on success: for the common causes (no trash on that
/// drive or mount, another file system, read-only, no permission, not
/// found...) their Japanese words (system_reason.h) and the path, else the
/// system's own text.
std::optional<std::string> move_to_trash(const std::string& path);

/// Deletes the file at `path` for good. Returns the reason on failure, in
/// the same words.
std::optional<std::string> delete_file(const std::string& path);

}  // namespace arkvane::platform
