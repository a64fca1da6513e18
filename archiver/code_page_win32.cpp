#include "code_page.h"

#include <windows.h>

#include <cstring>

#include "win32_text.h"

namespace arkvane::archiver {

std::optional<std::string> code_page_to_utf8(const char* name, const std::string& s) {
  UINT cp = 0;
  if (std::strcmp(name, "CP932") == 0) cp = 932;
  else if (std::strcmp(name, "CP437") == 0) cp = 437;
  else return std::nullopt;
  if (s.empty()) return std::string();
  // MB_ERR_INVALID_CHARS: a byte sequence the code page lacks fails the
  // whole name, as iconv does, so that the next code page is tried.
  const int n = ::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), w.data(), n);
  return utf8(w);
}

}  // namespace arkvane::archiver
