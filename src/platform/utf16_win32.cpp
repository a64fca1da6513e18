/*
 * Converts text between the program's UTF-8 and Windows UTF-16 with the system's code-page
 * functions, each direction in two calls: the first, given no buffer, returns the length needed,
 * and the second fills a string of exactly that length.
 */
#include "platform/utf16.h"

#include <windows.h>

#include <climits>
#include <stdexcept>

namespace arkvane::platform {

std::wstring to_utf16(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The system functions take the length as an int, so longer text is refused here rather than cut
  // short by the cast.
  if (utf8.size() > INT_MAX) throw std::length_error("text too long");
  const int n = static_cast<int>(utf8.size());
  // Without MB_ERR_INVALID_CHARS, invalid bytes become U+FFFD.
  int len = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), n, nullptr, 0);
  std::wstring out(static_cast<size_t>(len), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), n, out.data(), len);
  return out;
}

std::string to_utf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  if (utf16.size() > INT_MAX) throw std::length_error("text too long");
  const int n = static_cast<int>(utf16.size());
  // As in to_utf16, the first call only measures the output.
  int len = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(len), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), n, out.data(), len, nullptr, nullptr);
  return out;
}

}  // namespace arkvane::platform
