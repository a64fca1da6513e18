#include "engine/clamav_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string_view>

#include "engine/clamav_locate.h"
#include "platform/folder_walk.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace arkvane {
namespace {

/// How long the scan may wait for clamd's answer before it runs clamscan.
constexpr std::chrono::milliseconds CLAMD_PING_TIMEOUT{1000};

constexpr std::string_view FOUND_SUFFIX = " FOUND";

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

struct FileEntry {
  std::string relative;
  uintmax_t size;
  int depth;  // folders between the scanned folder and the file
};

/// Regular files below `folder`, never through a link, at any depth with
/// a handful of descriptors; unreadable sub-folders are passed over (the
/// scanner reports them itself).
std::vector<FileEntry> regular_files(const fs::path& folder) {
  struct Collector : platform::FolderVisitor {
    bool visit(const platform::FolderEntry& e) override {
      if (S_ISREG(e.st.st_mode))
        files.push_back({e.rel, static_cast<uintmax_t>(e.st.st_size), static_cast<int>(e.depth) - 1});
      return true;
    }
    void failed(const std::string&, int, const char*) override {}
    std::vector<FileEntry> files;
  } collector;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  platform::walk_folder(fd, collector);
  ::close(fd);
  std::vector<FileEntry>& files = collector.files;
  std::sort(files.begin(), files.end(),
            [](const FileEntry& a, const FileEntry& b) { return a.relative < b.relative; });
  return files;
}

std::vector<std::string> capped(std::vector<std::string> lines, size_t shown) {
  if (lines.size() > shown) {
    size_t rest = lines.size() - shown;
    lines.resize(shown);
    lines.push_back("…ほか" + std::to_string(rest) + "件");
  }
  return lines;
}

}  // namespace

ClamavScanPlan plan_clamav_scan(const ThreatScanner& scanner, const std::string& folder) {
  ClamavScanPlan plan;
  std::error_code ec;
  fs::path canonical = fs::canonical(folder, ec);
  plan.folder = ec ? fs::absolute(folder).string() : canonical.string();

  bool use_clamd = scanner.kind == ScannerKind::ClamdScan;
  std::optional<ClamdSettings> clamd;
  if (use_clamd) {
    clamd = read_clamd_settings(scanner.clamd_config);
    // A clamd that has gone since start-up: clamscan does this scan, when
    // there is one; without it clamdscan runs and says what is wrong.
    if (scanner.clamscan && !(clamd && clamd_answers(clamd->local_socket, CLAMD_PING_TIMEOUT)))
      use_clamd = false;
  }

  uint64_t limit = CLAMAV_LARGEST_FILE;
  unsigned max_depth = 0;  // none
  if (use_clamd) {
    // clamd's limits are its administrator's: they are named, not changed.
    if (clamd) {
      limit = std::min({limit, clamd->max_file_size, clamd->max_scan_size});
      max_depth = clamd->max_directory_depth;
    }
    plan.argv = {scanner.command, "--config-file=" + scanner.clamd_config,
                 // Each file goes to clamd as an open descriptor: streamed
                 // content would be cut at clamd's StreamMaxLength.
                 "--fdpass", "--no-summary", "--infected", plan.folder};
  } else {
    const std::string limit_text = std::to_string(CLAMAV_LARGEST_FILE);
    plan.argv = {scanner.kind == ScannerKind::ClamScan ? scanner.command : *scanner.clamscan,
                 "--no-summary", "--infected", "--recursive=yes",
                 "--follow-dir-symlinks=0", "--follow-file-symlinks=0",
                 // Beyond its limits clamscan skips a file and calls it clean.
                 "--max-filesize=" + limit_text, "--max-scansize=" + limit_text,
                 // Below 15 folders it would pass files over just the same.
                 "--max-dir-recursion=2147483647"};
    if (!scanner.database.empty()) plan.argv.push_back("--database=" + scanner.database);
    plan.argv.push_back(plan.folder);
  }

  for (auto& f : regular_files(plan.folder)) {
    // clamdscan reads a file below at most max_depth folders (measured).
    if (max_depth > 0 && f.depth > static_cast<int>(max_depth))
      plan.unscanned.push_back({f.relative, true});
    else if (f.size > limit)
      plan.unscanned.push_back({f.relative, false});
    plan.files.push_back(std::move(f.relative));
  }
  return plan;
}

ScanOutcome read_clamav_answer(const ClamavScanPlan& plan, int exit_code, bool ended_by_signal,
                               const std::string& out_text) {
  ScanOutcome outcome;
  if (ended_by_signal || (exit_code != 0 && exit_code != 1)) {
    outcome.failed = true;
    return outcome;
  }
  if (exit_code == 0) {
    outcome.verdict = ThreatVerdict::NoThreat;
    return outcome;
  }
  outcome.verdict = ThreatVerdict::ThreatFound;

  // Each finding is "PATH: NAME FOUND" on a line of its own, but PATH may
  // itself hold ": " and line breaks: it is matched against the folder's
  // real files (the longest that fits) rather than split at a separator.
  const std::string prefix = plan.folder + "/";
  std::string_view out(out_text);
  size_t pos = 0;
  while (pos < out.size()) {
    const ThreatFinding* best = nullptr;
    ThreatFinding candidate;
    size_t best_end = std::string_view::npos, best_len = 0;
    if (out.substr(pos).starts_with(prefix)) {
      for (const auto& rel : plan.files) {
        const size_t name_end = pos + prefix.size() + rel.size();
        if (rel.size() < best_len || out.compare(pos + prefix.size(), rel.size(), rel) != 0 ||
            out.substr(name_end, 2) != ": ")
          continue;
        size_t line_end = out.find('\n', name_end);
        std::string_view tail = out.substr(name_end + 2, line_end == std::string_view::npos
                                                             ? std::string_view::npos
                                                             : line_end - name_end - 2);
        if (!ends_with(tail, FOUND_SUFFIX)) continue;
        candidate = {rel, std::string(tail.substr(0, tail.size() - FOUND_SUFFIX.size()))};
        best = &candidate;
        best_len = rel.size();
        best_end = line_end;
      }
    }
    if (!best) {
      // A line that names no file of the folder is still shown as said.
      best_end = out.find('\n', pos);
      std::string_view line = out.substr(pos, best_end == std::string_view::npos ? best_end
                                                                                  : best_end - pos);
      size_t colon = line.rfind(": ");
      if (ends_with(line, FOUND_SUFFIX) && colon != std::string_view::npos) {
        std::string_view path = line.substr(0, colon);
        if (path.starts_with(prefix)) path.remove_prefix(prefix.size());
        candidate = {std::string(path),
                     std::string(line.substr(colon + 2, line.size() - colon - 2 - FOUND_SUFFIX.size()))};
        best = &candidate;
      }
    }
    if (best) outcome.findings.push_back(*best);
    if (best_end == std::string_view::npos) break;
    pos = best_end + 1;
  }
  // The scanner reports in the order it met the files: the log lists
  // them by path, so that the same archive always shows the same lines.
  std::sort(outcome.findings.begin(), outcome.findings.end(),
            [](const ThreatFinding& a, const ThreatFinding& b) { return a.path < b.path; });
  return outcome;
}

std::string clamav_failure_text(const std::string& err_text, const std::string& out_text,
                                int exit_code, bool ended_by_signal) {
  std::string first_line;
  for (const std::string* text : {&err_text, &out_text}) {
    size_t pos = 0;
    while (pos <= text->size()) {
      size_t end = text->find('\n', pos);
      if (end == std::string::npos) end = text->size();
      std::string line = platform::trim_unicode(std::string_view(*text).substr(pos, end - pos));
      pos = end + 1;
      if (line.empty()) continue;
      for (std::string_view mark : {"ERROR: ", "LibClamAV Error: "}) {
        if (line.rfind(mark, 0) == 0) return platform::first_chars(line.substr(mark.size()), 200);
      }
      if (first_line.empty()) first_line = line;
    }
  }
  if (!first_line.empty()) return platform::first_chars(first_line, 200);
  return ended_by_signal ? "ended by signal " + std::to_string(exit_code)
                         : "exit code " + std::to_string(exit_code);
}

bool says_no_database(std::string_view text) {
  // libclamav's words for an empty signature folder and for a missing one.
  return text.find("No supported database files found") != std::string_view::npos ||
         text.find("cl_load(): No such file or directory") != std::string_view::npos;
}

std::vector<std::string> finding_lines(const std::vector<ThreatFinding>& findings, size_t shown) {
  std::vector<std::string> lines;
  for (const auto& f : findings) lines.push_back("検出: " + f.path + ": " + f.signature);
  return capped(std::move(lines), shown);
}

std::vector<std::string> unscanned_lines(const std::vector<UnscannedFile>& files, size_t shown) {
  std::vector<std::string> lines;
  for (const auto& f : files)
    lines.push_back((f.too_deep ? "フォルダが深すぎるためウイルスチェックされません: "
                                : "大きすぎるためウイルスチェックされません: ") + f.path);
  return capped(std::move(lines), shown);
}

}  // namespace arkvane
