// The libarchive fixes Arkvane carries, one row per upstream sample
// (libarchive_fixes.h): the real res/7z extracts each with libarchive as the
// only decoder (no unar on PATH, as on Windows) to exactly the files
// upstream's test expects. Without the row's patch libarchive fails the
// sample, and so does the row.
#include <gtest/gtest.h>

#include <filesystem>

#include "libarchive_fixes.h"
#include "run_command.h"
#include "tree.h"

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

TEST(LibarchiveFixes, ArchivesOurOwnPatchesReadExtractWhole) {
  for (const OwnFixRow& row : own_fix_rows()) {
    SCOPED_TRACE(row.label + " (" + row.patch + ")");
    TempDir tmp;
    const auto volumes = write_rar(tmp / "own", row.entries, row.options);
    if (row.options.volume_data_size) {
      ASSERT_GT(volumes.size(), 2u);
      ASSERT_LT(fs::file_size(volumes.back()), 512u) << "the last volume is short";
    }
    const auto x = run_command({ARKVANE_7Z, "x", volumes.front(), "-o" + (tmp / "out"), "-y"}, 60);
    EXPECT_EQ(x.exit_code, 0) << x.err;
    std::map<std::string, std::string> want;
    for (const auto& e : row.entries) want[e.name] = "file:" + digest(e.data);
    std::map<std::string, std::string> files;
    for (const auto& [path, what] : tree_of(tmp / "out"))
      if (what != "dir") files[path] = what;
    EXPECT_EQ(files, want) << x.err;
  }
}
