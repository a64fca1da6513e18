// Moving files into the desktop's trash, and deleting them.
#pragma once

#include <optional>
#include <string>

namespace arkvane::platform {

/// Moves the file at `path` into the user's trash (the freedesktop trash
/// through GIO on Linux, the recycle bin on Windows). Returns the system's
/// reason on failure, nothing on success.
std::optional<std::string> move_to_trash(const std::string& path);

/// Deletes the file at `path` for good. Returns the reason on failure.
std::optional<std::string> delete_file(const std::string& path);

}  // namespace arkvane::platform
