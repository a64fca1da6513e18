// One ClamAV scan of a working folder: the command line, the files it
// would leave out, and its answer read into a verdict and findings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/threat_scan.h"

namespace arkvane {

/// A file that clamd's configuration keeps from the scan.
struct UnscannedFile {
  std::string path;  // relative to the folder
  bool too_deep;     // else too large
};

/// What the engine runs for one scan, worked out just before it.
struct ClamavScanPlan {
  std::vector<std::string> argv;
  /// The folder as named on the command line (its canonical path); the
  /// scanner's answer names files below it.
  std::string folder;
  /// Every regular file below the folder, relative to it (links are not
  /// followed: the scan does not follow them either).
  std::vector<std::string> files;
  /// Those of them that the scanner's limits leave unscanned.
  std::vector<UnscannedFile> unscanned;
};

/// clamdscan when its clamd still answers, else clamscan (the stand-in,
/// or the scanner itself); remediation off, links never followed, and
/// clamscan's size and folder depth limits raised as far as it goes.
ClamavScanPlan plan_clamav_scan(const ThreatScanner& scanner, const std::string& folder);

/// The verdict from how the scanner ended, with its findings mapped to the
/// files of the plan; `failed` when it came to no verdict.
ScanOutcome read_clamav_answer(const ClamavScanPlan& plan, int exit_code, bool ended_by_signal,
                               const std::string& out_text);

/// The scanner's own words on a failed scan (its error line), for the log.
std::string clamav_failure_text(const std::string& err_text, const std::string& out_text,
                                int exit_code, bool ended_by_signal);

/// The line that says there are no signatures at all (ClamAV installed,
/// freshclam never run): written once per batch, before the scan's own
/// "skipped" line.
inline constexpr const char* NO_DATABASE_LINE =
    "  ⚠ ウイルス定義ファイルがありません(freshclamで取得してください)";

/// Whether a scanner's words (clamscan's standard error, or what the
/// helper read from libclamav) say that there is no signature database.
bool says_no_database(std::string_view scanner_text);

/// libclamav's words when it cannot make a scan's own temporary folder
/// (TMPDIR full or not writable). Version 1.4 then calls the file clean
/// without having scanned it, and clamscan exits 0: these words are the
/// only sign, and they make the scan a failed one.
inline constexpr const char* CLAMAV_NO_SCRATCH = "Can't create temporary directory for scan";

/// Log lines without their indent: one per finding ("検出: path: name"),
/// at most `shown`, then "…ほかN件".
std::vector<std::string> finding_lines(const std::vector<ThreatFinding>& findings,
                                       size_t shown = 5);
/// The same for the files left unscanned (without the "⚠ " mark).
std::vector<std::string> unscanned_lines(const std::vector<UnscannedFile>& files, size_t shown = 5);

}  // namespace arkvane
