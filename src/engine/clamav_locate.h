// Finding ClamAV at start-up: clamdscan when a clamd answers, else
// clamscan, else nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/threat_scan.h"

namespace arkvane {

/// Where ClamAV may be installed and how its daemon is reached. The
/// defaults are Debian's; tests give folders, a configuration and a
/// socket of their own.
struct ClamavLocations {
  std::vector<std::string> bin_dirs;  // searched in order for each command
  std::string clamd_config;           // holds LocalSocket and clamd's limits
  /// The signature folder; empty: the one ClamAV's configuration names.
  std::string database;
  /// How long start-up may wait for clamd's answer (window thread).
  std::chrono::milliseconds ping_timeout{1000};
  /// Names the signature folder when clamd's configuration does not.
  std::string freshclam_config = {};
  /// The program's scanner helper (res/arkvane-scan); empty: none.
  std::string helper = {};
};
ClamavLocations default_clamav_locations();

/// What clamd's configuration says about reaching it and what it skips.
struct ClamdSettings {
  std::string local_socket;  // empty when clamd listens on no local socket
  /// Files larger than this are not scanned (or only in part) by clamd.
  uint64_t max_file_size;
  uint64_t max_scan_size;
  /// clamdscan walks no deeper: a file below more folders than this (0: no
  /// limit) is passed over.
  unsigned max_directory_depth;
  /// Where the signatures are (DatabaseDirectory); empty when not named.
  std::string database_directory = {};
};
/// Reads `path` (clamd.conf syntax); missing keys keep clamd's defaults.
/// Nothing when the file cannot be read.
std::optional<ClamdSettings> read_clamd_settings(const std::string& path);

/// Whether a clamd answers PING on the local socket within `timeout`.
bool clamd_answers(const std::string& socket_path, std::chrono::milliseconds timeout);

/// The full path of `name` in the first of `dirs` that holds it as an
/// executable regular file.
std::optional<std::string> find_command(const std::vector<std::string>& dirs,
                                        const std::string& name);

/// The program's scanner helper, in the program folder's res/.
inline constexpr const char* SCANNER_HELPER_NAME = "arkvane-scan";

/// Where ClamAV keeps its signatures when its configuration names no
/// folder (Debian's, and ClamAV's own default).
inline constexpr const char* CLAMAV_DEFAULT_DATABASE = "/var/lib/clamav";

/// The signature folder: `where.database` when given, else the
/// DatabaseDirectory of clamd's configuration, else freshclam's (where it
/// puts what it fetches), else CLAMAV_DEFAULT_DATABASE.
std::string clamav_database(const ClamavLocations& where);

/// The scanner to run: clamdscan when clamd answers on its configured
/// socket (with clamscan as its stand-in, when installed), else clamscan,
/// with the program's helper in its stead when that is installed, else
/// nothing. Takes at most about `ping_timeout`.
std::optional<ThreatScanner> find_clamav_scanner(
    const ClamavLocations& where = default_clamav_locations());

/// The largest file clamscan reads at all (2 GiB - 1): its limits are
/// raised to this, and larger files stay unscanned whatever it is told.
inline constexpr uint64_t CLAMAV_LARGEST_FILE = 2147483647;

}  // namespace arkvane
