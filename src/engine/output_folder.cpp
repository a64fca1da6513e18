#include "engine/output_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace arkvane {
namespace {

std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return {};
}

}  // namespace

std::string resolve_output_folder(const std::string& folder) {
  fs::path path(folder);
  if (path.is_absolute()) return folder;
  const std::string home = home_folder();
  if (home.empty()) return folder;
  // "~user" is not expanded: only the user's own home is meant by "~".
  std::string rest = folder;
  if (rest == "~" || rest.rfind("~/", 0) == 0) {
    rest.erase(0, rest.find_first_not_of('/', 1));
  }
  if (rest.empty()) return home;
  return (fs::path(home) / rest).string();
}

std::string existing_folder_for(const std::string& folder) {
  fs::path path(resolve_output_folder(folder));
  std::error_code ec;
  if (path.is_absolute()) {
    for (fs::path p = path;; p = p.parent_path()) {
      if (fs::is_directory(p, ec)) return p.string();
      if (p == p.parent_path()) break;
    }
  }
  const std::string home = home_folder();
  return home.empty() ? fs::current_path(ec).string() : home;
}

}  // namespace arkvane
