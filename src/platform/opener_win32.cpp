#include "platform/opener.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/utf16.h"
#include "platform/windows_error.h"

namespace arkvane::platform {
namespace {

/// The shell's "open" on a file or an address, as a double click does.
/// Errors come back as a reason, never as the shell's own message box.
std::optional<std::string> shell_open(const std::string& target) {
  const std::wstring wide = to_utf16(target);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = wide.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (::ShellExecuteExW(&info)) return std::nullopt;
  DWORD e = ::GetLastError();
  // ShellExecute's own codes (hInstApp) where the system code is not set.
  if (e == 0) {
    switch (reinterpret_cast<INT_PTR>(info.hInstApp)) {
      case SE_ERR_NOASSOC: e = ERROR_NO_ASSOCIATION; break;
      case SE_ERR_FNF: e = ERROR_FILE_NOT_FOUND; break;
      case SE_ERR_PNF: e = ERROR_PATH_NOT_FOUND; break;
      case SE_ERR_ACCESSDENIED: e = ERROR_ACCESS_DENIED; break;
      case SE_ERR_OOM: e = ERROR_NOT_ENOUGH_MEMORY; break;
      default: e = ERROR_GEN_FAILURE; break;
    }
  }
  return windows_error_text(e) + ": " + target;
}

}  // namespace

std::optional<std::string> open_with_default_app(const std::string& path) { return shell_open(path); }

std::optional<std::string> open_url(const std::string& url) { return shell_open(url); }

}  // namespace arkvane::platform
