/*
 * Writes and reads back the record of links. The link_record_* functions build the text of the
 * header, of a link and of its time. LinkRecorder appends that text to a newly created file and
 * remembers which paths it wrote. parse_link_record reads such text back, checking every length,
 * path and reference. A process-wide pointer, set by use_link_recorder, lets other code reach the
 * active recorder, and lies_inside compares two paths lexically.
 */
#include "recorded_links.h"

#include <filesystem>
#include <unordered_map>

namespace arkvane::archiver {
namespace {

constexpr std::string_view kHeader = "arkvane-links 1\n";

/// Reads a decimal number (at most 19 digits, optionally negative where
/// `allow_sign`) up to `end`; nothing when malformed.
std::optional<int64_t> number(std::string_view text, size_t& at, char end, bool allow_sign = false) {
  bool negative = false;
  if (allow_sign && at < text.size() && text[at] == '-') {
    negative = true;
    ++at;
  }
  const size_t start = at;
  int64_t value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 19)
    value = value * 10 + (text[at++] - '0');
  if (at == start || at >= text.size() || text[at] != end) return std::nullopt;
  ++at;
  return negative ? -value : value;
}

/// Takes `n` bytes and the newline after them.
std::optional<std::string_view> bytes(std::string_view text, size_t& at, int64_t n) {
  // Comparing n with the remaining size first keeps at + n inside the text; the newline must
  // follow the n bytes directly.
  if (n < 0 || static_cast<uint64_t>(n) > text.size() - at) return std::nullopt;
  const std::string_view got = text.substr(at, static_cast<size_t>(n));
  at += static_cast<size_t>(n);
  if (at >= text.size() || text[at] != '\n') return std::nullopt;
  ++at;
  return got;
}

/// Why `path` cannot name an entry below the folder, or nothing.
std::optional<std::string> bad_path(std::string_view path) {
  if (path.empty()) return "an empty path";
  if (path.front() == '/') return "an absolute path";
  if (path.find('\0') != std::string_view::npos) return "a path holding NUL";
#ifdef _WIN32
  if (path.find_first_of("\\:") != std::string_view::npos) return "a path holding '\\' or ':'";
#endif
  // The condition start <= size also checks the part after a trailing '/', so "a/" and "a//b" are
  // refused for their empty component.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return "a path with an empty, \".\" or \"..\" component";
    start = end + 1;
  }
  return std::nullopt;
}

LinkRecorder* g_recorder = nullptr;

}  // namespace

std::string link_record_header() { return std::string(kHeader); }

std::string link_record_entry(const std::string& path, const std::string& target) {
  // For example, path "ab" and target "x" give "L 2 1\nabx\n".
  return "L " + std::to_string(path.size()) + " " + std::to_string(target.size()) + "\n" + path + target + "\n";
}

std::string link_record_time(const std::string& path, int64_t seconds, long nanoseconds) {
  return "T " + std::to_string(path.size()) + " " + std::to_string(seconds) + " " + std::to_string(nanoseconds) +
         "\n" + path + "\n";
}

LinkRecordContents parse_link_record(std::string_view text) {
  LinkRecordContents out;
  if (text.substr(0, kHeader.size()) != kHeader) {
    out.error = "not a record of links (its first line is not \"arkvane-links 1\")";
    return out;
  }
  // index maps each path to its place in links: it catches duplicates and lets a T line find its
  // link, so a time must come after its link's L line.
  std::unordered_map<std::string, size_t> index;
  size_t at = kHeader.size();
  while (at < text.size()) {
    const size_t record_at = at;
    // On any failure the links read so far are dropped: a damaged record yields only the error,
    // naming the byte where the failing line began.
    const auto fail = [&](const std::string& why) {
      out.links.clear();
      out.error = "the record of links is damaged at byte " + std::to_string(record_at) + ": " + why;
      return out;
    };
    const char kind = text[at];
    if ((kind != 'L' && kind != 'T') || at + 1 >= text.size() || text[at + 1] != ' ')
      return fail("an unknown line");
    at += 2;
    const auto path_size = number(text, at, ' ');
    if (!path_size) return fail("a malformed length");
    if (kind == 'L') {
      const auto target_size = number(text, at, '\n');
      // The target length is bounded by the whole text before the two lengths are added.
      if (!target_size || *target_size > static_cast<int64_t>(text.size())) return fail("a malformed length");
      const auto both = bytes(text, at, *path_size + *target_size);
      if (!both) return fail("a name that runs past its length");
      RecordedLink link;
      link.path = std::string(both->substr(0, static_cast<size_t>(*path_size)));
      link.target = std::string(both->substr(static_cast<size_t>(*path_size)));
      if (auto why = bad_path(link.path)) return fail(*why + " (\"" + link.path + "\")");
      if (!index.emplace(link.path, out.links.size()).second) return fail("\"" + link.path + "\" is recorded twice");
      out.links.push_back(std::move(link));
    } else {
      const auto seconds = number(text, at, ' ', true);
      const auto nanoseconds = seconds ? number(text, at, '\n') : std::nullopt;
      if (!nanoseconds || *nanoseconds >= 1000000000) return fail("a malformed time");
      const auto path = bytes(text, at, *path_size);
      if (!path) return fail("a name that runs past its length");
      const auto it = index.find(std::string(*path));
      if (it == index.end()) return fail("a time for \"" + std::string(*path) + "\", which is not recorded");
      // A later T line for the same path overwrites an earlier one.
      RecordedLink& link = out.links[it->second];
      link.has_time = true;
      link.seconds = *seconds;
      link.nanoseconds = static_cast<long>(*nanoseconds);
    }
  }
  return out;
}

LinkRecordContents read_link_record(const std::string& file) {
  LinkRecordContents out;
  FileCloser f(open_for_reading(file));
  std::string text;
  bool read = f.get() != kNoFile;
  if (read) {
    char buf[65536];
    // read_some returning 0 ends the loop as end of file; a negative count ends it as a failure.
    for (int64_t n; read && (n = read_some(f.get(), buf, sizeof buf)) != 0;) {
      if (n < 0) read = false;
      else text.append(buf, static_cast<size_t>(n));
    }
  }
  if (!read) {
    out.error = "cannot read the record of links " + file + ": " + system_error_text(last_system_error());
    return out;
  }
  return parse_link_record(text);
}

LinkRecorder::LinkRecorder(const std::string& file) : file_(file) {
  fd_ = create_new_file(file);
  if (fd_ == kNoFile) {
    const int err = last_system_error();
    // An existing file gets Exists, so it can be told apart from other system errors; fd_ stays
    // kNoFile, and every later append fails.
    failure_ = Finding{file_exists_error(err) ? ErrorKey::Exists : key_for_system_error(err), "",
                       "cannot create the record of links " + file + ": " + system_error_text(err)};
    return;
  }
  if (auto e = append(link_record_header()); !e.empty())
    failure_ = Finding{key_for_system_error(last_system_error()), "", e};
}

LinkRecorder::~LinkRecorder() {
  if (fd_ != kNoFile) close_file(fd_);
  // The process-wide pointer is cleared only while it still points here, so link_recorder() does
  // not hand out this recorder after its destruction.
  if (g_recorder == this) g_recorder = nullptr;
}

std::string LinkRecorder::append(const std::string& text) {
  if (fd_ == kNoFile || !write_all(fd_, text.data(), text.size()))
    return "cannot write the record of links " + file_ + ": " + system_error_text(last_system_error());
  return {};
}

std::string LinkRecorder::add(const std::string& rel, const std::string& target) {
  if (auto e = append(link_record_entry(rel, target)); !e.empty()) return e;
  // rel is remembered only after its line is written, so holds() reports only links the file
  // contains.
  recorded_.insert(rel);
  return {};
}

std::string LinkRecorder::set_time(const std::string& rel, int64_t seconds, long nanoseconds) {
  // rel is not checked here; a T line for a path without an earlier L line makes the whole record
  // unreadable, so add must come first.
  return append(link_record_time(rel, seconds, nanoseconds));
}

std::string LinkRecorder::reset() {
  // The set is cleared even when emptying the file then fails.
  recorded_.clear();
  if (fd_ == kNoFile || !truncate_file(fd_, 0))
    return "cannot empty the record of links " + file_ + ": " + system_error_text(last_system_error());
  return append(link_record_header());
}

LinkRecorder* link_recorder() { return g_recorder; }
void use_link_recorder(LinkRecorder* recorder) { g_recorder = recorder; }

bool lies_inside(const std::string& file, const std::string& folder) {
  namespace fs = std::filesystem;
  const auto as_path = [](const std::string& s) {
    std::error_code ec;
    // Bytes are taken as UTF-8 through u8string; the comparison is lexical only, so symbolic links
    // along the way are not resolved.
    fs::path p = fs::absolute(fs::path(std::u8string(s.begin(), s.end())), ec);
    return p.lexically_normal();
  };
  const fs::path f = as_path(file);
  fs::path d = as_path(folder);
  if (!d.has_filename()) d = d.parent_path();  // a trailing separator
  auto fi = f.begin();
  // Each folder component must equal the file's component at the same place: /a/b holds /a/b/c and
  // /a/b itself, but not /a/bc.
  for (auto di = d.begin(); di != d.end(); ++di, ++fi)
    if (fi == f.end() || *fi != *di) return false;
  return true;
}

}  // namespace arkvane::archiver
