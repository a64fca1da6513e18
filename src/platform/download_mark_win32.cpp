// The download mark is the Zone.Identifier stream that browsers and mail
// programs add to what they save; the shell warns before opening files from
// such a ZIP only when the ZIP itself carries it.
#include "platform/download_mark.h"

#include <windows.h>

#include <string>

#include "platform/utf16.h"
#include "platform/windows_error.h"

namespace arkvane::platform {
namespace {

constexpr wchar_t kStream[] = L":Zone.Identifier";
// The stream holds a few lines of text; anything larger is not a mark.
constexpr DWORD kMaxMark = 64 * 1024;

struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

}  // namespace

std::optional<std::string> copy_download_mark(const std::string& source, const std::string& target) {
  Handle in{::CreateFileW((to_utf16(source) + kStream).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (in.h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    // No mark (or a file system without streams): nothing to carry over.
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME) return std::nullopt;
    return windows_error_text(e);
  }
  std::string mark(kMaxMark, '\0');
  DWORD got = 0;
  if (!::ReadFile(in.h, mark.data(), kMaxMark, &got, nullptr)) return windows_error_text(::GetLastError());
  mark.resize(got);

  Handle out{::CreateFileW((to_utf16(target) + kStream).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (out.h == INVALID_HANDLE_VALUE) return windows_error_text(::GetLastError());
  DWORD put = 0;
  if (!::WriteFile(out.h, mark.data(), static_cast<DWORD>(mark.size()), &put, nullptr) || put != mark.size())
    return windows_error_text(::GetLastError());
  return std::nullopt;
}

}  // namespace arkvane::platform
