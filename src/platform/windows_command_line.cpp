#include "platform/windows_command_line.h"

namespace arkvane::platform {

std::wstring quote_windows_arg(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // 2n backslashes and \" read back as n backslashes and a quote.
      out.append(backslashes * 2 + 1, L'\\');
      out += L'"';
    } else {
      out.append(backslashes, L'\\');
      out += c;
    }
    backslashes = 0;
  }
  // Before the closing quote, backslashes are doubled so that they do not
  // escape it.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring windows_command_line(const std::vector<std::wstring>& argv) {
  std::wstring line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) line += L' ';
    line += quote_windows_arg(argv[i]);
  }
  return line;
}

}  // namespace arkvane::platform
