#include "win32_text.h"

#include <windows.h>

#include <vector>

#include "platform/utf16.h"
#include "report.h"

namespace arkvane::archiver {

std::wstring wide(const std::string& s) { return platform::to_utf16(s); }

std::string utf8(const std::wstring& w) { return platform::to_utf8(w); }

std::string ansi(const std::string& s) {
  const std::wstring w = wide(s);
  if (w.empty()) return {};
  // No best-fit mapping: a character the code page lacks must show as '?',
  // never as a look-alike that names another file.
  const DWORD flags = WC_NO_BEST_FIT_CHARS;
  const int n = ::WideCharToMultiByte(CP_ACP, flags, w.data(), static_cast<int>(w.size()), nullptr, 0, "?", nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, flags, w.data(), static_cast<int>(w.size()), out.data(), n, "?", nullptr);
  return out;
}

namespace {

/// Composed (NFC): names made on a Mac come decomposed ("ダ" as "タ" and a
/// combining mark), which no ANSI code page holds; composed, code page 932
/// holds them.
std::wstring composed(const std::wstring& w) {
  if (w.empty()) return w;
  int n = ::NormalizeString(NormalizationC, w.data(), static_cast<int>(w.size()), nullptr, 0);
  for (int attempt = 0; attempt < 3 && n > 0; ++attempt) {
    std::wstring out(static_cast<size_t>(n), L'\0');
    n = ::NormalizeString(NormalizationC, w.data(), static_cast<int>(w.size()), out.data(), n);
    if (n > 0) {
      out.resize(static_cast<size_t>(n));
      return out;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    n = -n;  // the estimate it returns then
  }
  return w;
}

/// Shift_JIS text from outside Windows has some JIS characters under other
/// code points than code page 932 gives them ("〜" is U+301C there and
/// U+FF5E here): the same characters, shown as the code page has them.
wchar_t cp932_form(wchar_t c) {
  switch (c) {
    case 0x301C: return 0xFF5E;  // wave dash
    case 0x2016: return 0x2225;  // double vertical line
    case 0x2212: return 0xFF0D;  // minus sign
    case 0x2014: return 0x2015;  // em dash
    case 0x00A2: return 0xFFE0;  // cent sign
    case 0x00A3: return 0xFFE1;  // pound sign
    case 0x00AC: return 0xFFE2;  // not sign
    default: return c;
  }
}

}  // namespace

std::string console_text(const std::string& utf8_text) {
  if (output_in_utf8) return utf8_text;
  // What the program shows in its log: every character the code page holds
  // in some form is shown in that form; only what it lacks becomes '?'.
  std::wstring w = composed(wide(utf8_text));
  if (::GetACP() == 932)
    for (auto& c : w) c = cp932_form(c);
  return ansi(utf8(w));
}

std::wstring long_path(const std::string& path) {
  std::wstring w = wide(path);
  for (auto& c : w)
    if (c == L'/') c = L'\\';
  if (w.rfind(L"\\\\?\\", 0) == 0) return w;
  const DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return L"\\\\?\\" + w;
  std::wstring full(n, L'\0');
  const DWORD got = ::GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  full.resize(got);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string fold_case(const std::string& s) {
  std::wstring w = wide(s);
  if (w.empty()) return {};
  std::wstring out(w.size(), L'\0');
  const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, w.data(), static_cast<int>(w.size()), out.data(),
                                static_cast<int>(out.size()), nullptr, nullptr, 0);
  if (n <= 0) return s;
  out.resize(static_cast<size_t>(n));
  return utf8(out);
}

std::string win32_error_text(unsigned long err) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, err, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                   reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring w = n && text ? std::wstring(text, n) : std::wstring();
  if (text) ::LocalFree(text);
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.')) w.pop_back();
  if (w.empty()) return "Windows error " + std::to_string(err);
  return utf8(w) + " (" + std::to_string(err) + ")";
}

}  // namespace arkvane::archiver
