// Kept apart from the store so that code naming its own path does not
// need the platform library.
#include "platform/paths.h"
#include "platform/utf16.h"
#include "settings/settings_store.h"

namespace arkvane {

std::string config_path() { return platform::path_utf8(platform::fs_path(platform::get_base_dir()) / "config.json"); }

SettingsRecord load_settings() { return load_settings(config_path()); }

SaveResult save_settings(const SettingsRecord& record) { return save_settings(record, config_path()); }

}  // namespace arkvane
