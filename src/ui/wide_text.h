// UTF-8 <-> UTF-16 at the window's boundaries with Windows (command line,
// dropped names, file checks). The program keeps UTF-8 everywhere else.
#pragma once
#ifdef _WIN32

#include <string>
#include <string_view>

namespace arkvane::ui {

std::wstring to_utf16(std::string_view utf8);
/// A lone surrogate (possible in a Windows name) becomes U+FFFD.
std::string to_utf8(std::wstring_view utf16);

}  // namespace arkvane::ui

#endif
