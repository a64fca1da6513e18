#include "engine/drop_intake.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/system_reason.h"
#include "platform/utf16.h"
#include "rar_headers.h"

namespace fs = std::filesystem;

namespace arkvane {
namespace {

std::string quoted(const std::string& path) { return "'" + path + "'"; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// The archives directly inside `folder`, or a note saying why none are
/// taken from it. `left_alone` tells whether the folder held none and got
/// no note either.
std::vector<std::string> archives_in(const std::string& folder, std::vector<std::string>& notes,
                                     bool& left_alone) {
  std::vector<std::string> archives;
  size_t items = 0;  // a set counts once
  std::error_code ec;
  fs::directory_iterator it(platform::fs_path(folder), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = platform::path_utf8(it->path().filename());
    std::error_code type_ec;
    if (!is_rar_path(name) || !it->is_regular_file(type_ec)) continue;
    archives.push_back(platform::path_utf8(it->path()));
    const std::string first = archiver::first_volume_name(name);
    if (first.empty() || first == name) ++items;
  }
  left_alone = false;
  if (ec) {
    notes.push_back("フォルダを読み取れませんでした: " + platform::system_reason(ec) + ": " + quoted(folder));
    return {};
  }
  if (items > MAX_ARCHIVES_FROM_A_FOLDER) {
    notes.push_back("フォルダ内のRARファイルが多すぎるため何も変換しませんでした(" + std::to_string(items) +
                    "件、1つのフォルダから" + std::to_string(MAX_ARCHIVES_FROM_A_FOLDER) +
                    "件まで): " + quoted(folder));
    return {};
  }
  left_alone = archives.empty();
  std::sort(archives.begin(), archives.end(), name_order);
  return archives;
}

}  // namespace

std::vector<DropPiece> parse_drop_pieces(std::string_view data) {
  std::vector<DropPiece> pieces;
  std::string buffer;
  bool in_braces = false;
  // Whether the path being gathered began where a path may begin (the
  // start, after a blank, or a "{" there) and nothing has cut it since.
  bool clean = true;
  // Byte by byte is the same as character by character here: the three
  // delimiters are ASCII and never occur inside a UTF-8 sequence.
  for (size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (c == '{') {
      clean = !in_braces && buffer.empty() && clean;
      in_braces = true;
      buffer.clear();
    } else if (c == '}') {
      const bool ends_clean = i + 1 == data.size() || data[i + 1] == ' ';
      pieces.push_back({std::move(buffer), in_braces && clean && ends_clean});
      in_braces = false;
      buffer.clear();
      clean = false;
    } else if (c == ' ' && !in_braces) {
      if (!buffer.empty()) {
        pieces.push_back({std::move(buffer), clean});
        buffer.clear();
      }
      clean = true;
    } else {
      buffer += c;
    }
  }
  if (!buffer.empty()) pieces.push_back({std::move(buffer), clean && !in_braces});
  return pieces;
}

std::vector<std::string> parse_drop_data(std::string_view data) {
  std::vector<std::string> paths;
  for (DropPiece& piece : parse_drop_pieces(data)) paths.push_back(std::move(piece.path));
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

bool name_order(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      size_t ei = i, ej = j;
      while (ei < a.size() && is_digit(a[ei])) ++ei;
      while (ej < b.size() && is_digit(b[ej])) ++ej;
      // Leading zeros do not change a value: compare without them.
      size_t zi = i, zj = j;
      while (zi + 1 < ei && a[zi] == '0') ++zi;
      while (zj + 1 < ej && b[zj] == '0') ++zj;
      const std::string_view da = a.substr(zi, ei - zi), db = b.substr(zj, ej - zj);
      if (da.size() != db.size()) return da.size() < db.size();
      if (da != db) return da < db;
      if (ei - i != ej - j) return ei - i < ej - j;  // "1" before "01": a fixed order
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

DroppedItems take_dropped_items(const std::vector<DropPiece>& pieces, PathStyle style) {
  DroppedItems items;
  for (const DropPiece& piece : pieces) {
    if (!is_absolute_path(piece.path, style)) continue;
    std::error_code ec;
    // Only a whole piece can be a dropped folder: "/dl/" cut out of
    // "/dl/{1}.rar" must never bring the whole folder.
    if (piece.whole && fs::is_directory(platform::fs_path(piece.path), ec)) {
      bool left_alone = false;
      std::vector<std::string> inside = archives_in(piece.path, items.notes, left_alone);
      if (left_alone) ++items.left_alone;
      items.archives.insert(items.archives.end(), inside.begin(), inside.end());
      continue;
    }
    if (is_rar_path(piece.path))
      items.archives.push_back(piece.path);
    else
      ++items.left_alone;
  }
  return items;
}

std::string left_alone_line(size_t left_alone) {
  return "RARファイル以外の" + std::to_string(left_alone) + "件は変換せずにそのままにしました。";
}

}  // namespace arkvane
