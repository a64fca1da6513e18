// Text at the boundary with the system. The program keeps every text and
// path as UTF-8 std::string; Windows speaks UTF-16, and there
// std::filesystem::path(std::string) would read the ANSI code page and
// mangle every name outside it (Japanese names on a Western system, and any
// name outside CP932 on a Japanese one). Paths cross into std::filesystem
// through fs_path() and come back through path_utf8(), on every platform,
// so that shared code needs no #ifdef.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace arkvane::platform {

#ifdef _WIN32
/// UTF-8 to UTF-16. Bytes that are not valid UTF-8 become U+FFFD.
std::wstring to_utf16(std::string_view utf8);
/// UTF-16 to UTF-8. A lone surrogate (Windows names may hold one) becomes
/// U+FFFD: such a name can be shown, not opened again.
std::string to_utf8(std::wstring_view utf16);

inline std::filesystem::path fs_path(const std::string& utf8) { return std::filesystem::path(to_utf16(utf8)); }
inline std::string path_utf8(const std::filesystem::path& p) { return to_utf8(p.native()); }
#else
// Paths are bytes here and the program's texts are UTF-8 already.
inline std::filesystem::path fs_path(const std::string& utf8) { return std::filesystem::path(utf8); }
inline std::string path_utf8(const std::filesystem::path& p) { return p.native(); }
#endif

}  // namespace arkvane::platform
