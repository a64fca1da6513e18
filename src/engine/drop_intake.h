// Reading the paths out of dropped data and the command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace arkvane {

/// Splits tkdnd's drop data into paths: blanks separate paths, braces
/// enclose a path that holds blanks. Every brace is a delimiter: "{"
/// starts a new path (dropping what was gathered), "}" ends the current one
/// (even an empty one). Tabs and line breaks are ordinary characters.
std::vector<std::string> parse_drop_data(std::string_view data);

/// Whether a path names a RAR archive: it ends in ".rar" in any letter case.
bool is_rar_path(std::string_view path);

/// How absolute paths are written: "/..." (POSIX), or "C:\..." and
/// "\\server\share\..." (Windows, where "/" may stand for "\").
enum class PathStyle { Posix, Windows };
#ifdef _WIN32
inline constexpr PathStyle NATIVE_PATH_STYLE = PathStyle::Windows;
#else
inline constexpr PathStyle NATIVE_PATH_STYLE = PathStyle::Posix;
#endif

/// Whether `path` is absolute in the given style.
bool is_absolute_path(std::string_view path, PathStyle style = NATIVE_PATH_STYLE);

/// The dropped entries to convert, in their order, as they are: those that
/// name RAR archives by an absolute path. A drop only ever names files by
/// absolute paths; a relative piece is what the brace rule cut out of a
/// name (".../my {x.rar" gives "x.rar"), and it would name an unrelated
/// file in the program's working folder.
std::vector<std::string> keep_dropped_archives(const std::vector<std::string>& paths,
                                               PathStyle style = NATIVE_PATH_STYLE);

}  // namespace arkvane
