#include "settings/settings_location.h"

#include <filesystem>
#include <system_error>

#include "platform/system_reason.h"
#include "platform/utf16.h"

namespace arkvane {

// No package lays out the Windows program: its folder is always its user's.
std::string settings_dir_for(const std::string& program_dir) { return program_dir; }

std::optional<std::string> make_settings_dir(const std::string& dir) {
  if (dir.empty()) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(platform::fs_path(dir), ec);
  if (ec) return "フォルダ '" + dir + "' を作成できません: " + platform::system_reason(ec);
  return std::nullopt;
}

}  // namespace arkvane
