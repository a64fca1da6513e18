/*
 * Finds Defender's command-line scanner and turns a scan's result into a verdict. The fixed path
 * is tried first, then the copy in each platform subfolder, with later-sorting names first. Any
 * signal or nonzero exit counts as a threat.
 */
#include "engine/threat_scan.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/utf16.h"

namespace fs = std::filesystem;
using arkvane::platform::fs_path;
using arkvane::platform::path_utf8;

namespace arkvane {

DefenderLocations default_defender_locations() {
  return {R"(C:\Program Files\Windows Defender\MpCmdRun.exe)",
          R"(C:\ProgramData\Microsoft\Windows Defender\Platform)", '\\'};
}

std::optional<std::string> find_defender_cmd(const DefenderLocations& where) {
  std::vector<std::string> candidates{where.fixed_path};
  std::error_code ec;
  if (fs::is_directory(fs_path(where.platform_dir), ec)) {
    std::vector<std::string> entries;
    // An error while listing ends the loop but keeps the names already gathered.
    for (fs::directory_iterator it(fs_path(where.platform_dir), ec), end; !ec && it != end;
         it.increment(ec))
      entries.push_back(path_utf8(it->path().filename()));
    // This is plain character order, so a name starting "9" comes before one starting "10".
    std::sort(entries.begin(), entries.end(), std::greater<>());
    for (const auto& e : entries)
      candidates.push_back(where.platform_dir + where.separator + e + where.separator +
                           "MpCmdRun.exe");
  }
  // The shared error code is overwritten for each candidate; a failure only means that candidate
  // is skipped.
  for (const auto& c : candidates)
    if (fs::is_regular_file(fs_path(c), ec)) return c;
  return std::nullopt;
}

ThreatVerdict verdict_from_scan(int exit_code, bool ended_by_signal, const std::string& text) {
  if (ended_by_signal || exit_code != 0) return ThreatVerdict::ThreatFound;
  if (text.find("Threat") != std::string::npos || text.find("脅威") != std::string::npos)
    return ThreatVerdict::ThreatFound;
  return ThreatVerdict::NoThreat;
}

}  // namespace arkvane
