// Whether anything (a file, a folder) is at a path.
#pragma once

#include <string>

namespace arkvane::ui {

/// `utf8_path` is UTF-8 text on every system.
bool path_exists(const std::string& utf8_path);

}  // namespace arkvane::ui
