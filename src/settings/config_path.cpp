// Kept apart from the store so that code naming its own path does not
// need the platform library.
#include "platform/paths.h"
#include "platform/utf16.h"
#include "settings/settings_location.h"
#include "settings/settings_store.h"

namespace arkvane {

// Joins config.json onto the directory that settings_dir_for picks for program_dir, going through
// platform::fs_path and back to UTF-8 text.
std::string config_path_for(const std::string& program_dir) {
  return platform::path_utf8(platform::fs_path(settings_dir_for(program_dir)) / "config.json");
}

SettingsRecord load_settings_for(const std::string& program_dir) {
  const std::string path = config_path_for(program_dir);
  (void)make_settings_dir(platform::path_utf8(platform::fs_path(path).parent_path()));
  return load_settings(path);
}

SaveResult save_settings_for(const SettingsRecord& record, const std::string& program_dir) {
  const std::string path = config_path_for(program_dir);
  // Unlike loading, saving stops if the directory cannot be made, and that message is returned in
  // the SaveResult before anything is written.
  if (auto error = make_settings_dir(platform::path_utf8(platform::fs_path(path).parent_path())))
    return SaveResult{false, std::move(*error)};
  return save_settings(record, path);
}

// These three overloads pass platform::get_base_dir() as program_dir.
std::string config_path() { return config_path_for(platform::get_base_dir()); }

SettingsRecord load_settings() { return load_settings_for(platform::get_base_dir()); }

SaveResult save_settings(const SettingsRecord& record) { return save_settings_for(record, platform::get_base_dir()); }

}  // namespace arkvane
