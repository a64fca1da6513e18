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

/// One path of the drop data, as parse_drop_data() gives it, and whether it
/// stood whole: alone between blanks (or the ends of the data), or in one
/// pair of braces that stood so. A piece of a name that the brace rule cut
/// ("/dl/{1}.rar" gives "/dl/", "1" and ".rar") is not whole.
struct DropPiece {
  std::string path;
  bool whole = false;
};
std::vector<DropPiece> parse_drop_pieces(std::string_view data);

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

/// The most archives a dropped folder may bring (a set counts once, by its
/// first volume's name). A folder holding more is rather the downloads
/// folder dropped by mistake than a batch: it is left alone, with a line.
inline constexpr size_t MAX_ARCHIVES_FROM_A_FOLDER = 100;

/// What a drop brings into a batch.
struct DroppedItems {
  /// To convert, in the drop's order; a folder's in the order of their
  /// names (numbers by their value: "ep2" before "ep10").
  std::vector<std::string> archives;
  /// Dropped items that were neither RAR archives nor folders holding some.
  size_t left_alone = 0;
  /// One line each for a folder that was not taken (unreadable, too many).
  std::vector<std::string> notes;
};

/// Sorts a drop: an absolute path ending in ".rar" is an archive (taken as
/// it is, not looked at); a whole piece that names a folder brings the
/// files directly inside it whose names end in ".rar" (not its subfolders'),
/// unless it cannot be read or holds more than MAX_ARCHIVES_FROM_A_FOLDER,
/// when it brings nothing and gets a note; a folder without archives and
/// any other absolute path are left alone. Relative pieces, cut out of a
/// name by the brace rule, are none of these.
DroppedItems take_dropped_items(const std::vector<DropPiece>& pieces,
                                PathStyle style = NATIVE_PATH_STYLE);

/// The line for a drop that mixed archives with `left_alone` other items.
std::string left_alone_line(size_t left_alone);

/// Whether `a` comes before `b` in a folder's order: runs of digits by their
/// value, everything else byte by byte.
bool name_order(std::string_view a, std::string_view b);

}  // namespace arkvane
