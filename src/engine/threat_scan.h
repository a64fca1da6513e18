// Finding the antivirus command-line scanner and reading its answer.
#pragma once

#include <optional>
#include <string>

namespace arkvane {

enum class ThreatVerdict { ThreatFound, NoThreat, Undetermined };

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
