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

/// The entries that name RAR archives, in their order, as they are.
std::vector<std::string> keep_rar_paths(const std::vector<std::string>& paths);

}  // namespace arkvane
