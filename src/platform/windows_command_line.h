// Windows hands a program one command-line string, which the program's C
// runtime (or CommandLineToArgvW) splits into arguments again. Quoting by
// those rules is what makes an argument arrive as one, unchanged: a path
// with blanks, quotes or backslashes can neither split in two nor add a
// switch of its own.
#pragma once

#include <string>
#include <vector>

namespace arkvane::platform {

/// One argument as the MSVC runtime and CommandLineToArgvW read it back:
/// left as it is when it holds no blank, tab, line end or double quote and
/// is not empty; otherwise in double quotes, each double quote preceded by
/// a backslash, and the backslashes before a quote (also the closing one)
/// doubled. Backslashes elsewhere stay single.
std::wstring quote_windows_arg(const std::wstring& arg);

/// The whole command line: the quoted arguments joined by blanks.
std::wstring windows_command_line(const std::vector<std::wstring>& argv);

}  // namespace arkvane::platform
