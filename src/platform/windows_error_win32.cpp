/*
 * Turns Windows error codes into the system's text for messages and exposes that text as an error
 * category, so that last_windows_error builds a std::system_error whose what() carries both the
 * context and the system's reason.
 */
#include "platform/windows_error.h"

#include <windows.h>

#include <cstdio>

#include "platform/utf16.h"

namespace arkvane::platform {
namespace {

class WindowsCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }
  std::string message(int code) const override {
    return windows_error_text(static_cast<unsigned long>(code));
  }
};

}  // namespace

std::string windows_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  DWORD len = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // On failure FormatMessage leaves buffer null and returns 0, so the text is empty and falls
  // through to the numeric form below.
  std::wstring text(buffer ? buffer : L"", len);
  if (buffer) ::LocalFree(buffer);
  // Trailing line ends, blanks and full stops (the ideographic one, U+3002, included) are cut so
  // that the text can sit inside a longer sentence.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.' || text.back() == L'\x3002'))
    text.pop_back();
  if (text.empty()) {
    char buf[40];
    // Code 5, for example, gives "error 5 (0x00000005)".
    std::snprintf(buf, sizeof buf, "error %lu (0x%08lX)", code, code);
    return buf;
  }
  return to_utf8(text);
}

const std::error_category& windows_category() {
  static const WindowsCategory category;
  return category;
}

std::system_error last_windows_error(const std::string& context) {
  return std::system_error(static_cast<int>(::GetLastError()), windows_category(), context);
}

}  // namespace arkvane::platform
