// The settings store: the settings record kept in config.json.
//
// The store holds no state and takes no lock; both functions run on the
// window thread. Neither raises: every failure ends in the defaults
// (loading) or in a result that says what went wrong (saving).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/settings_record.h"

namespace arkvane {

inline constexpr std::string_view KEY_AFTER_CONVERT = "after_convert";  // "trash", "keep" or "delete"
inline constexpr std::string_view KEY_OUTPUT_MODE = "output_mode";      // "same_folder" or "custom_folder"
inline constexpr std::string_view KEY_OUTPUT_FOLDER = "output_folder";  // a folder path
inline constexpr std::string_view KEY_AUTO_CLOSE = "auto_close";        // true or false

/// Largest settings file the store reads; a bigger one counts as damaged
/// rather than being read whole into memory.
inline constexpr size_t SETTINGS_FILE_MAX_BYTES = 16 * 1024 * 1024;

/// The default record (DEFAULT_SETTINGS): after_convert "trash",
/// output_mode "same_folder", output_folder "", auto_close false, in this
/// order. Each call gives a fresh record that the caller owns.
SettingsRecord make_default_settings();

/// CONFIG_PATH: config.json in the folder that holds the settings of the
/// running program: its program folder, or the user's configuration folder
/// for the installed package (config_path_for() in settings_location.h).
std::string config_path();

/// The temporary twin a save writes first: `path` with ".tmp" appended.
std::string temporary_path_for(const std::string& path);

/// Where a settings file that could not be read is kept before the
/// defaults are written in its place: `path` with ".broken" appended, so
/// that it lies beside the settings file wherever that is.
std::string broken_copy_path_for(const std::string& path);

struct SaveResult {
  bool ok = false;
  std::optional<std::string> error;  // set exactly when !ok: the system's reason and the path(s)
};

/// Reads the record from config_path(); see load_settings_for() and the
/// overload with a path.
SettingsRecord load_settings();

/// Reads the record from the file at `path`; never fails.
/// - Nothing there: the defaults are saved there (the result ignored) and
///   returned.
/// - A file that read_settings_text() takes: its record; the file is left
///   untouched, also when it lacks some of the default names.
/// - A regular file whose text read_settings_text() refuses (damaged): its
///   bytes are copied to broken_copy_path_for(path) first (replacing an
///   older copy), then the defaults are saved over it (the result ignored)
///   and returned. When the copy cannot be written, the file stays as it is
///   and the defaults are returned.
/// - Anything that cannot be read whole (not openable, no permission, not a
///   regular file, a folder included; larger than SETTINGS_FILE_MAX_BYTES):
///   left as it is; the defaults are returned.
/// Nothing is reported in either case.
SettingsRecord load_settings(const std::string& path);

/// Writes `record` whole to config_path(); see save_settings_for() and the
/// overload with a path.
SaveResult save_settings(const SettingsRecord& record);

/// Writes `record` whole to `path` through temporary_path_for(path), which
/// then replaces `path` by one rename, so that `path` holds either its old
/// or its new content, never a part. On failure the temporary file is
/// removed, `path` keeps what it held and the error names the reason with
/// the temporary path (creating, writing) or both paths (replacing).
SaveResult save_settings(const SettingsRecord& record, const std::string& path);

}  // namespace arkvane
