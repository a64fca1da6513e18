// Finding the antivirus command-line scanner and reading its answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace arkvane {

enum class ThreatVerdict { ThreatFound, NoThreat, Undetermined };

/// The scanner families the program can run: Windows' own Defender, and
/// ClamAV on Linux, either through a running clamd (its signatures stay
/// loaded) or by the stand-alone clamscan (loads them for every scan).
enum class ScannerKind { Defender, ClamdScan, ClamScan };

/// Whether Cancel stops a threat scan that is running. Defender's scan is
/// left to run to its end or its time-out, as Windows users know it; on
/// Linux, ending ClamAV's scan of a working folder harms nothing, and a
/// large archive's scan would otherwise hold Cancel for many seconds.
#ifdef _WIN32
inline constexpr bool CANCEL_STOPS_THE_SCAN = false;
#else
inline constexpr bool CANCEL_STOPS_THE_SCAN = true;
#endif

/// The family that this platform's users have: the one named when no
/// scanner is installed. Windows has Defender; elsewhere ClamAV is the
/// standard open-source scanner.
#ifdef _WIN32
inline constexpr bool CLAMAV_IS_THE_SCANNER = false;
#else
inline constexpr bool CLAMAV_IS_THE_SCANNER = true;
#endif

/// The scanner the engine runs, found once at start-up.
struct ThreatScanner {
  ScannerKind kind = ScannerKind::Defender;
  std::string command;  // full path
  /// clamdscan only: clamscan's full path, run instead when clamd no longer
  /// answers at scan time.
  std::optional<std::string> clamscan;
  /// clamdscan only: clamd's configuration (its socket and size limits).
  std::string clamd_config;
  /// clamscan and the helper: the signature database (file or folder);
  /// empty means clamscan's own default.
  std::string database;
  /// clamscan only: the program's scanner helper (res/arkvane-scan), which
  /// scans in clamscan's stead while it works; empty: none.
  std::string helper = {};

  static ThreatScanner defender(std::string path) {
    return {ScannerKind::Defender, std::move(path), std::nullopt, {}, {}, {}};
  }
  bool is_clamav() const { return kind != ScannerKind::Defender; }
};

/// One file the scanner named, as the log shows it.
struct ThreatFinding {
  std::string path;       // relative to the scanned folder
  std::string signature;  // the scanner's name for what it found
};

/// A scan's verdict and what the log says about it.
struct ScanOutcome {
  ThreatVerdict verdict = ThreatVerdict::Undetermined;
  /// The scan was tried and did not come to a verdict (as opposed to no
  /// scanner at all): the skip line names that cause.
  bool failed = false;
  std::vector<ThreatFinding> findings;
};

/// Where the scanner may be installed. The defaults are the Windows
/// locations; tests give folders of their own.
struct DefenderLocations {
  std::string fixed_path;    // the scanner at its fixed place
  std::string platform_dir;  // holds one folder per installed version
  char separator;
};
DefenderLocations default_defender_locations();

/// The scanner's full path, or nothing. The fixed place wins; otherwise
/// the versions under platform_dir are tried newest name first (plain
/// character order, so "4.18.2" comes before "4.18.10").
std::optional<std::string> find_defender_cmd(
    const DefenderLocations& where = default_defender_locations());

/// The verdict on a scan that ran to its end.
ThreatVerdict verdict_from_scan(int exit_code, bool ended_by_signal, const std::string& text);

}  // namespace arkvane
