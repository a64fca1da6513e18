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

bool is_absolute_path(std::string_view path, PathStyle style) {
  if (style == PathStyle::Posix) return !path.empty() && path.front() == '/';
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && sep(path[2])) return true;
  // \\server\share\...: both the server and the share are named.
  if (path.size() < 2 || !sep(path[0]) || !sep(path[1])) return false;
  size_t server_end = path.find_first_of("\\/", 2);
  if (server_end == std::string_view::npos || server_end == 2) return false;
  size_t share_end = path.find_first_of("\\/", server_end + 1);
  return share_end != std::string_view::npos && share_end > server_end + 1;
}

std::vector<std::string> keep_dropped_archives(const std::vector<std::string>& paths,
                                               PathStyle style) {
  std::vector<std::string> kept;
  for (const auto& p : paths)
    if (is_rar_path(p) && is_absolute_path(p, style)) kept.push_back(p);
  return kept;
}

}  // namespace arkvane
