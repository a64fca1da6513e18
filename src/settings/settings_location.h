// Where config.json lives. A program folder laid out by hand (build/dist,
// the Windows folder) is its user's own and keeps config.json beside the
// executable. The Linux package's program folder belongs to the system and
// is shared by every user (platform/installation.h), so the installed
// program keeps config.json in the user's configuration folder instead, as
// the desktop's XDG base-directory rules say; it never writes into its own
// folder. One implementation per system (settings_location_posix.cpp,
// settings_location_win32.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/settings_store.h"

namespace arkvane {

/// The folder of the installed program's settings inside the user's
/// configuration folder.
inline constexpr std::string_view USER_SETTINGS_FOLDER = "arkvane";

/// The folder that holds config.json for the program in `program_dir`:
/// `program_dir` itself, except for the package's program folder, where it
/// is $XDG_CONFIG_HOME/arkvane when XDG_CONFIG_HOME is an absolute path and
/// ~/.config/arkvane otherwise (the rules ignore a relative one). Read at
/// each call; on Windows always `program_dir`.
std::string settings_dir_for(const std::string& program_dir);

/// Makes the folder `dir` when it is missing, with any missing parents,
/// each new one readable by its owner alone (0700, as the XDG rules want
/// for a folder they name). Nothing when `dir` is a folder already (a link
/// to one included); otherwise the error names the folder that could not
/// be made and the system's reason.
std::optional<std::string> make_settings_dir(const std::string& dir);

/// config.json in settings_dir_for(program_dir). The one rule for where the
/// settings file is: config_path() is this for the running program.
std::string config_path_for(const std::string& program_dir);

/// load_settings() for the program in `program_dir`: the folder is made
/// first when it is missing (a failure is left to the save that loading
/// does, which ignores it), then the file at config_path_for() is read.
SettingsRecord load_settings_for(const std::string& program_dir);

/// save_settings() for the program in `program_dir`: the folder is made
/// first when it is missing; when that fails, so does the save, with the
/// folder's error, and nothing is written anywhere.
SaveResult save_settings_for(const SettingsRecord& record, const std::string& program_dir);

}  // namespace arkvane
