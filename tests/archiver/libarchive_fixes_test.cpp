// The libarchive fixes Arkvane carries, one row per upstream sample
// (libarchive_fixes.h): the real res/7z extracts each with libarchive as the
// only decoder (no unar on PATH, as on Windows) to exactly the files
// upstream's test expects. Without the row's patch libarchive fails the
// sample, and so does the row.
#include <gtest/gtest.h>

#include <filesystem>

#include "libarchive_fixes.h"
#include "run_command.h"

namespace fs = std::filesystem;
using namespace arkvane::testing;

TEST(LibarchiveFixes, UpstreamSamplesExtractWithLibarchiveAlone) {
  for (const LibarchiveFixRow& row : libarchive_fix_rows()) {
    SCOPED_TRACE(row.fixture + " (" + row.patch + ")");
    TempDir tmp;
    const std::string out = tmp / "out";
    const auto x = run_command(
        {"env", "PATH=/nonexistent", ARKVANE_7Z, "x", std::string(ARKVANE_FIXTURES) + "/" + row.fixture, "-o" + out, "-y"},
        60);
    EXPECT_EQ(x.exit_code, 0) << x.err;
    std::map<std::string, uintmax_t> found;
    if (fs::exists(out))
      for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it)
        if (!it->is_directory()) found[it->path().lexically_relative(out).string()] = it->file_size();
    std::map<std::string, uintmax_t> want;
    for (const auto& f : row.files) want[f.path] = f.size;
    EXPECT_EQ(found, want) << "the folder holds exactly the sample's files, at their sizes";
    for (const auto& f : row.files) {
      const std::string p = out + "/" + f.path;
      if (!fs::is_regular_file(fs::symlink_status(p))) continue;  // said above
      const auto sum = run_command({"sha256sum", p});
      EXPECT_EQ(sum.out.substr(0, 64), f.sha256) << f.path;
    }
  }
}
