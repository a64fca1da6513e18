#include "settings/settings_store.h"

#include <exception>
#include <stdexcept>

#include "settings/settings_file.h"
#include "settings/settings_text.h"

namespace arkvane {

namespace {

SaveResult failed(std::string message) { return SaveResult{false, std::move(message)}; }

std::string quoted(const std::string& path) { return "'" + path + "'"; }

void save_defaults_quietly(const std::string& path) { (void)save_settings(make_default_settings(), path); }

}  // namespace

SettingsRecord make_default_settings() {
  SettingsRecord record;
  record.set(KEY_AFTER_CONVERT, "trash");
  record.set(KEY_OUTPUT_MODE, "same_folder");
  record.set(KEY_OUTPUT_FOLDER, "");
  record.set(KEY_AUTO_CLOSE, false);
  return record;
}

std::string temporary_path_for(const std::string& path) { return path + ".tmp"; }

std::string broken_copy_path_for(const std::string& path) { return path + ".broken"; }

SettingsRecord load_settings(const std::string& path) {
  try {
    if (!something_at(path)) {  // nothing there (or nothing reachable)
      save_defaults_quietly(path);
      return make_default_settings();
    }
    std::optional<std::string> bytes = read_regular_file(path);
    if (bytes) {
      if (std::optional<SettingsRecord> record = read_settings_text(*bytes)) return std::move(*record);
      // A file the user edited by hand may be one typo away from good: its
      // bytes are kept beside it before the defaults take its place, and
      // without that copy it stays as it is.
      if (!write_through_temporary(*bytes, broken_copy_path_for(path))) save_defaults_quietly(path);
    }
    // What cannot be read whole (no permission, not a regular file, too
    // large) cannot be copied either: it is left alone.
  } catch (const std::exception&) {
    // Out of memory at worst; the defaults below still stand.
  }
  return make_default_settings();
}

SaveResult save_settings(const SettingsRecord& record, const std::string& path) {
  try {
    std::string text;
    try {
      text = write_settings_text(record);
    } catch (const std::invalid_argument& e) {
      return failed(quoted(path) + " に書き込めません: " + e.what());
    }
    if (std::optional<std::string> error = write_through_temporary(text, path)) return failed(std::move(*error));
    return SaveResult{true, std::nullopt};
  } catch (const std::exception& e) {
    return failed(quoted(path) + " に書き込めません: " + e.what());
  }
}

}  // namespace arkvane
