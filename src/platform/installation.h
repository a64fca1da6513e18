// How the running program came onto the machine. A program folder laid out
// by hand (build/dist, the Windows folder) is the user's own and holds the
// settings beside the executable. The Linux package lays the same folder out
// as /usr/lib/arkvane, which belongs to the system and is shared by every
// user; it alone puts PACKAGE_MARKER there, so the program can tell.
#pragma once

#include <string>
#include <string_view>

namespace arkvane::platform {

/// The file the package lays into the program folder; a folder laid out
/// by hand never holds one. Its content is a note for people; only its
/// presence counts.
inline constexpr std::string_view PACKAGE_MARKER = "installed-by-package";

/// The command the package puts on PATH: a link to the executable in the
/// package's program folder. Launchers name it, not the folder, so that
/// they go on working whatever the package does with its folder.
inline constexpr std::string_view PACKAGE_COMMAND = "/usr/bin/arkvane";

/// Whether `program_dir` is the package's program folder: PACKAGE_MARKER
/// is a regular file in it (a link or a folder of that name does not count).
bool installed_from_package(const std::string& program_dir);

}  // namespace arkvane::platform
