// Where the program lives, and temporary folders.
#pragma once

#include <optional>
#include <string>

namespace arkvane::platform {

/// Full path of the running executable (/proc/self/exe on Linux,
/// GetModuleFileNameW on Windows), in UTF-8.
std::string executable_path();

/// The program folder: the folder that holds the running executable.
std::string get_base_dir();

/// The system's temporary folder (TMPDIR when set and non-empty, else /tmp;
/// GetTempPathW on Windows, without its trailing backslash).
std::string temp_dir();

/// Creates a new, uniquely named folder in `parent` whose name begins with
/// `prefix`, readable only by the owner (mode 0700 on POSIX; on Windows it
/// keeps the access rules of the user's own temporary folder, which the
/// scanner running as SYSTEM must still be able to read). Throws
/// std::system_error naming the path and the reason on failure.
std::string make_unique_dir(const std::string& parent, const std::string& prefix);

/// What makes a file itself whatever path names it (".." and links in
/// the path, letter case on Windows, a hard link): its device and its
/// number there (st_dev and st_ino; the volume serial number and the file
/// index on Windows), as one text to compare. Nothing when the file cannot
/// be looked at.
std::optional<std::string> file_identity(const std::string& path);

/// Whether the entry at `path` is itself a link, never followed: a
/// symbolic link; on Windows any reparse point (symbolic link, junction),
/// which std::filesystem there takes for the entry it leads to.
bool is_link(const std::string& path);

/// Where `path` leads, every link on the way followed, as an absolute path
/// in the system's own spelling; a last name that does not exist is kept
/// as it is (as std::filesystem::weakly_canonical does). Nothing when the
/// system cannot resolve it (a loop of links...).
std::optional<std::string> resolved_path(const std::string& path);

/// Removes a file or a folder with all its content (remove_tree in
/// working_dir.h), ignoring what cannot be removed. Symbolic links are
/// removed, never followed.
void remove_tree_quietly(const std::string& path);

}  // namespace arkvane::platform
