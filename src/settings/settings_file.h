// The settings file on disk: read whole, written through a temporary twin
// that replaces it in one step. One implementation per system
// (settings_file_posix.cpp, settings_file_win32.cpp).
#pragma once

#include <optional>
#include <string>

namespace arkvane {

/// Whether anything (file, folder, ...) can be reached at `path`.
bool something_at(const std::string& path);

/// The whole content of a regular file; nothing when it is not one, cannot
/// be read, or is larger than SETTINGS_FILE_MAX_BYTES.
std::optional<std::string> read_regular_file(const std::string& path);

/// Writes `text` to temporary_path_for(path) (created anew, never written
/// through what stood there), flushes it to the disk and puts it in place
/// of `path` in one step. On failure the temporary file is removed and the
/// result names the system's reason with the path, or both paths when the
/// replacement failed.
std::optional<std::string> write_through_temporary(const std::string& text, const std::string& path);

}  // namespace arkvane
