#include "engine/output_folder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include "platform/utf16.h"

namespace fs = std::filesystem;
using arkvane::platform::fs_path;
using arkvane::platform::path_utf8;

namespace arkvane {
namespace {

std::string home_folder() {
#ifdef _WIN32
  wchar_t buffer[32768];
  DWORD n = ::GetEnvironmentVariableW(L"USERPROFILE", buffer, 32768);
  return n > 0 && n < 32768 ? platform::to_utf8(std::wstring(buffer, n)) : std::string();
#else
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return {};
#endif
}

}  // namespace

std::string resolve_output_folder(const std::string& folder) {
#ifdef _WIN32
  // Windows users name folders by drive ("D:\変換済み"), and "~" means
  // nothing there: the setting is taken as written, a relative folder
  // against the program's working folder.
  return folder;
#else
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
#endif
}

std::string existing_folder_for(const std::string& folder) {
  std::error_code ec;
  fs::path path = fs_path(resolve_output_folder(folder));
#ifdef _WIN32
  // A relative folder lies where the conversion will make it.
  if (fs::path absolute = fs::absolute(path, ec); !ec) path = absolute;
#endif
  if (path.is_absolute()) {
    for (fs::path p = path;; p = p.parent_path()) {
      if (fs::is_directory(p, ec)) return path_utf8(p);
      if (p == p.parent_path()) break;
    }
  }
  const std::string home = home_folder();
  return home.empty() ? path_utf8(fs::current_path(ec)) : home;
}

}  // namespace arkvane
