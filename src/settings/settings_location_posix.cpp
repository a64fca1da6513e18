#include "settings/settings_location.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/installation.h"
#include "platform/system_reason.h"

namespace arkvane {
namespace {

namespace fs = std::filesystem;

std::string home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return "/";
}

bool is_folder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string folder_error(const std::string& dir, int error_number) {
  return "フォルダ '" + dir + "' を作成できません: " + platform::errno_reason(error_number);
}

}  // namespace

std::string settings_dir_for(const std::string& program_dir) {
  if (!platform::installed_from_package(program_dir)) return program_dir;
  // A relative XDG_CONFIG_HOME is invalid under the rules and ignored, as is
  // an empty one.
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  fs::path base = config_home && config_home[0] == '/' ? fs::path(config_home) : fs::path(home_dir()) / ".config";
  return (base / USER_SETTINGS_FOLDER).string();
}

std::optional<std::string> make_settings_dir(const std::string& dir) {
  if (dir.empty() || is_folder(dir)) return std::nullopt;
  if (::mkdir(dir.c_str(), 0700) == 0) return std::nullopt;
  int error_number = errno;
  if (error_number == ENOENT) {
    const std::string parent = fs::path(dir).parent_path().string();
    if (parent.empty() || parent == dir) return folder_error(dir, error_number);
    if (auto error = make_settings_dir(parent)) return error;
    if (::mkdir(dir.c_str(), 0700) == 0) return std::nullopt;
    error_number = errno;
  }
  // Another process may have made it meanwhile; anything else of that name
  // (a file, a link to nothing) is in the way.
  if (error_number == EEXIST) {
    if (is_folder(dir)) return std::nullopt;
    error_number = ENOTDIR;
  }
  return folder_error(dir, error_number);
}

}  // namespace arkvane
