#include "engine/drop_intake.h"

namespace arkvane {

std::vector<std::string> parse_drop_data(std::string_view data) {
  std::vector<std::string> paths;
  std::string buffer;
  bool in_braces = false;
  // Byte by byte is the same as character by character here: the three
  // delimiters are ASCII and never occur inside a UTF-8 sequence.
  for (char c : data) {
    if (c == '{') {
      in_braces = true;
      buffer.clear();
    } else if (c == '}') {
      in_braces = false;
      paths.push_back(std::move(buffer));
      buffer.clear();
    } else if (c == ' ' && !in_braces) {
      if (!buffer.empty()) {
        paths.push_back(std::move(buffer));
        buffer.clear();
      }
    } else {
      buffer += c;
    }
  }
  if (!buffer.empty()) paths.push_back(std::move(buffer));
  return paths;
}

bool is_rar_path(std::string_view path) {
  if (path.size() < 4) return false;
  auto tail = path.substr(path.size() - 4);
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  return tail[0] == '.' && lower(tail[1]) == 'r' && lower(tail[2]) == 'a' && lower(tail[3]) == 'r';
}

std::vector<std::string> keep_rar_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  for (const auto& p : paths)
    if (is_rar_path(p)) kept.push_back(p);
  return kept;
}

}  // namespace arkvane
