// What the archiver said on standard error, read into the lines the log
// shows: its warnings and, when it failed, the reason in Japanese.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace arkvane {

/// Which archiver step a text came from: some keys mean another thing
/// for the working folder (extraction) than for the ZIP (packing).
enum class ArchiverStep { Extract, Pack };

/// One `WARNING: KEY: entry: what: source` or `ERROR: ...` line. `key` is
/// empty when the text after the prefix does not begin with a plain word.
struct ArchiverNote {
  std::string key;
  std::string entry;  // as the archiver escapes it: a control character as \xNN
  std::string what;   // the field after the entry
  std::string text;   // everything after "WARNING: " / "ERROR: "
};

/// Standard error of one archiver run, decoded to UTF-8 and split up.
struct ArchiverReport {
  std::vector<ArchiverNote> warnings;
  /// The first error line whose key this program knows.
  std::optional<ArchiverNote> error;
  /// The text with the warning lines taken out, for an archiver that
  /// speaks no keys (a real 7-Zip at res/7z).
  std::string other_text;
};

/// Reads the archiver's standard error (raw bytes as captured).
ArchiverReport read_archiver_report(const std::string& raw_stderr);

/// Whether a warning says that the ZIP holds the archive's content
/// otherwise than the archive did: an entry renamed, left out, replaced or
/// kept under another name. Every warning is, but NO_CHECKSUM, which
/// says only that an entry could not be verified: an unknown key counts, so
/// that nothing new passes unseen.
bool is_content_warning(const ArchiverNote& warning);

/// The log lines (without the two-blank indent and "⚠ ") for the
/// warnings: at most `shown` of them, then "…ほかN件" for the rest.
std::vector<std::string> warning_lines(const std::vector<ArchiverNote>& warnings,
                                       size_t shown = 5);

/// What follows "解凍エラー: " / "ZIP圧縮エラー: ": the Japanese reason
/// for a known error key (then ": " and the entry when there is one;
/// MISSING_VOLUME naming a set's first volume is FIRST_VOLUME_MISSING), or
/// else the archiver's own text, trimmed and cut to 200 characters.
std::string failure_text(const ArchiverReport& report, ArchiverStep step);

/// The reason given when a set is named without its first volume (then
/// ": " and that volume's file name).
inline constexpr const char* FIRST_VOLUME_MISSING = "最初のボリュームがありません";

/// The reason given when every ZIP name the program may use is taken.
inline constexpr const char* NO_FREE_ZIP_NAME =
    "保存先に同じ名前のファイルがあり、空いている名前が見つかりませんでした";

}  // namespace arkvane
