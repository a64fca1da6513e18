#include "engine/archiver_report.h"

#include <string_view>

#include "platform/text.h"

namespace arkvane {
namespace {

constexpr std::string_view WARNING_PREFIX = "WARNING: ";
constexpr std::string_view ERROR_PREFIX = "ERROR: ";
constexpr std::string_view FIELD_END = ": ";
constexpr size_t OTHER_TEXT_CHARS = 200;

bool is_plain_word(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

/// KEY is the text up to the first ": ", the entry the text up to the
/// next one, the reason the text up to the one after. An entry holding
/// ": " itself is cut there; the log shows the entry only, so that is good
/// enough. The archiver escapes its fields, so no line break of a name can
/// start a line of its own.
ArchiverNote read_note(std::string_view rest) {
  ArchiverNote note;
  note.text = std::string(rest);
  size_t key_end = rest.find(FIELD_END);
  std::string_view key = rest.substr(0, key_end);
  if (!is_plain_word(key)) return note;
  note.key = std::string(key);
  if (key_end == std::string_view::npos) return note;
  std::string_view after = rest.substr(key_end + FIELD_END.size());
  const size_t entry_end = after.find(FIELD_END);
  note.entry = std::string(after.substr(0, entry_end));
  if (entry_end == std::string_view::npos) return note;
  after = after.substr(entry_end + FIELD_END.size());
  note.what = std::string(after.substr(0, after.find(FIELD_END)));
  return note;
}

std::string with_entry(std::string reason, const std::string& entry) {
  if (!entry.empty()) reason += ": " + entry;
  return reason;
}

bool is_error_key(const std::string& key) {
  for (const char* k : {"CHECKSUM", "MISSING", "SHORT", "DAMAGED", "ENCRYPTED", "NOT_RAR",
                        "MISSING_VOLUME", "NO_SPACE", "NO_ACCESS", "EXISTS", "NOT_FOUND", "TOO_LARGE",
                        "NO_LINKS", "UNSUPPORTED"})
    if (key == k) return true;
  return false;
}

/// TOO_LARGE: which of the archiver's limits against hostile archives was
/// passed, from the reason it gives ("more than 10000000 entries", "a path
/// longer than 4096 bytes (…)", "a path deeper than 1024 levels (…)", "its
/// header asks for a 4 GiB dictionary; …").
std::string too_large_reason(const std::string& what) {
  const char* limit = nullptr;
  if (what.find(" dictionary") != std::string::npos) limit = "展開に必要なメモリが1GiBを超えています";
  else if (what.find(" entries") != std::string::npos) limit = "項目数が1000万を超えています";
  else if (what.find(" bytes") != std::string::npos) limit = "パスが4096バイトを超えています";
  else if (what.find(" levels") != std::string::npos) limit = "フォルダの階層が1024段を超えています";
  return limit ? std::string("アーカイブが大きすぎます(") + limit + ")" : "アーカイブが大きすぎます";
}

/// The reason for an error, or nothing where the key makes no sense for
/// the step (a name clash is a packing matter).
std::optional<std::string> reason_for(const ArchiverNote& error, ArchiverStep step) {
  const std::string& key = error.key;
  const bool extract = step == ArchiverStep::Extract;
  if (key == "TOO_LARGE") return too_large_reason(error.what);
  if (key == "ENCRYPTED") return "パスワード付きのため展開できません";
  if (key == "UNSUPPORTED" && extract) {
    if (error.what.find("RAR 1.5") != std::string::npos) return "古い形式(RAR 1.5)で圧縮されているため展開できません";
    return "この形式には対応していないため展開できません";
  }
  if (key == "NO_SPACE")
    return extract ? "作業フォルダの空き容量が不足しています" : "保存先の空き容量が不足しています";
  if (key == "NO_ACCESS") return extract ? "読み取り権限がありません" : "書き込み権限がありません";
  if (key == "NO_LINKS")
    return "シンボリックリンクを作成できないため展開できません(開発者モードを有効にするか、管理者として実行してください)";
  if (key == "MISSING_VOLUME") return "分割書庫の一部が見つかりません";
  if (key == "DAMAGED" || key == "CHECKSUM" || key == "SHORT" || key == "MISSING")
    return "壊れているか途中で切れています";
  if (key == "NOT_RAR") return "RAR形式ではありません";
  if (key == "NOT_FOUND" && extract) return "ファイルが見つかりません";
  if (key == "EXISTS" && !extract) return NO_FREE_ZIP_NAME;
  return std::nullopt;
}

/// Whether a volume's file name is that of a set's first volume: NAME.rar
/// (the old naming's first) or NAME.partN.rar with N = 1, "part01" too.
bool names_first_volume(const std::string& entry) {
  std::string lower = entry;
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  constexpr std::string_view ext = ".rar", part = ".part";
  if (lower.size() <= ext.size() || lower.compare(lower.size() - ext.size(), ext.size(), ext) != 0) return false;
  const std::string stem = lower.substr(0, lower.size() - ext.size());
  size_t digits = stem.size();
  while (digits > 0 && stem[digits - 1] >= '0' && stem[digits - 1] <= '9') --digits;
  if (digits == stem.size() || digits < part.size() || stem.compare(digits - part.size(), part.size(), part) != 0)
    return true;  // no volume number: the old naming's first volume
  const std::string number = stem.substr(digits);
  return number.find_first_not_of('0') == number.size() - 1 && number.back() == '1';
}

std::string warning_text(const ArchiverNote& w) {
  const char* what = nullptr;
  if (w.key == "SKIPPED") what = "特殊なファイルのため含めませんでした";
  else if (w.key == "RENAMED") what = "名前を変更して展開しました";
  else if (w.key == "NO_CHECKSUM") what = "チェックサムがないため内容を検証できませんでした";
  return what ? with_entry(what, w.entry) : w.text;
}

}  // namespace

ArchiverReport read_archiver_report(const std::string& raw_stderr) {
  const std::string text = platform::decode_utf8_child_output(raw_stderr);
  ArchiverReport report;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    const bool last = end == text.size();
    if (line.substr(0, WARNING_PREFIX.size()) == WARNING_PREFIX) {
      report.warnings.push_back(read_note(line.substr(WARNING_PREFIX.size())));
    } else {
      if (!report.error && line.substr(0, ERROR_PREFIX.size()) == ERROR_PREFIX) {
        ArchiverNote note = read_note(line.substr(ERROR_PREFIX.size()));
        if (is_error_key(note.key)) report.error = std::move(note);
      }
      report.other_text.append(line);
      if (!last) report.other_text += '\n';
    }
    if (last) break;
    start = end + 1;
  }
  return report;
}

bool is_content_warning(const ArchiverNote& warning) { return warning.key != "NO_CHECKSUM"; }

std::vector<std::string> warning_lines(const std::vector<ArchiverNote>& warnings, size_t shown) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < warnings.size() && i < shown; ++i) lines.push_back(warning_text(warnings[i]));
  if (warnings.size() > shown)
    lines.push_back("…ほか" + std::to_string(warnings.size() - shown) + "件");
  return lines;
}

std::string failure_text(const ArchiverReport& report, ArchiverStep step) {
  // A set read from a later volume names its missing first volume.
  if (report.error && report.error->key == "MISSING_VOLUME" && step == ArchiverStep::Extract &&
      names_first_volume(report.error->entry))
    return with_entry(FIRST_VOLUME_MISSING, report.error->entry);
  if (report.error)
    if (auto reason = reason_for(*report.error, step))
      return with_entry(*reason, report.error->entry);
  return platform::first_chars(platform::trim_unicode(report.other_text), OTHER_TEXT_CHARS);
}

}  // namespace arkvane
