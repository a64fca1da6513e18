// Packing a folder's entries into a ZIP archive with Debian's 7-Zip.
#pragma once

#include <string>
#include <vector>

namespace arkvane::archiver {

struct PackResult {
  int exit_code = 2;  ///< 7-Zip's own code (0 success, 1 warning, 2 fatal...)
  std::string error;  ///< 7-Zip's reason when the code is not 0
};

/// Runs `7zz a -tzip -y -snl ZIP SOURCES...` with absolute paths (a literal
/// "*" in a source is 7-Zip's own wildcard: every entry, dot files too),
/// stdin on the null device and a UTF-8 locale so names are stored in UTF-8.
/// -snl stores symbolic links as links, never the files they point to. An
/// existing ZIP is updated: entries are added, same names replaced.
PackResult pack_zip(const std::string& zip, const std::vector<std::string>& sources);

}  // namespace arkvane::archiver
