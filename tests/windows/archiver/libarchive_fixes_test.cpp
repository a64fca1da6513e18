// The libarchive fixes Arkvane carries, under wine: the same rows as the
// Linux test (tests/archiver/libarchive_fixes.h), each upstream sample
// extracted by the real res\7z.exe, whose only decoder is libarchive, to
// exactly the files upstream's test expects.
#include <windows.h>
#include <gtest/gtest.h>

#include "libarchive_fixes.h"
#include "win_files.h"

using namespace arkvane::wintest;
using arkvane::testing::LibarchiveFixRow;
using arkvane::testing::libarchive_fix_rows;
using arkvane::testing::own_fix_rows;
using arkvane::testing::OwnFixRow;

TEST(LibarchiveFixes, UpstreamSamplesExtract) {
  // ARKVANE_FIXTURES is turned into a Windows path once, so each row's fixture name only needs a
  // backslash joined to it.
  const std::string fixtures = windows_path_of(ARKVANE_FIXTURES);
  for (const LibarchiveFixRow& row : libarchive_fix_rows()) {
    SCOPED_TRACE(row.fixture + " (" + row.patch + ")");
    // Each row gets a new folder, so files left by an earlier sample cannot make a later row pass.
    const std::string out = fresh_folder("fix") + "\\out";
    const RunResult x = run(archiver_exe(), {"x", "-y", "-o" + out, fixtures + "\\" + row.fixture});
    EXPECT_EQ(x.exit_code, 0u) << x.err;
    std::map<std::string, std::string> want;
    // Expected and found files share one text form, "size N, SHA-256 H", so a failed comparison
    // shows both the size and the hash of each side.
    for (const auto& f : row.files) want[f.path] = "size " + std::to_string(f.size) + ", SHA-256 " + f.sha256;
    std::map<std::string, std::string> found;
    for (const auto& [path, content] : tree_of(out))
      found[path] = content == "<folder>" || content == "<link>"
                        ? content
                        : "size " + std::to_string(content.size()) + ", SHA-256 " + sha256_hex(content);
    EXPECT_EQ(found, want) << "the folder holds exactly the sample's files, at their sizes and content";
  }
}

TEST(LibarchiveFixes, ArchivesOurOwnPatchesReadExtractWhole) {
  for (const OwnFixRow& row : own_fix_rows()) {
    SCOPED_TRACE(row.label + " (" + row.patch + ")");
    const std::string dir = fresh_folder("own");
    // write_rar can return several volumes, and extraction is started from the first one only.
    const auto volumes = arkvane::testing::write_rar(dir + "\\own", row.entries, row.options);
    const RunResult x = run(archiver_exe(), {"x", "-y", "-o" + dir + "\\out", volumes.front()});
    EXPECT_EQ(x.exit_code, 0u) << x.err;
    std::map<std::string, std::string> want;
    for (const auto& e : row.entries) want[e.name] = e.data;
    std::map<std::string, std::string> files;
    for (const auto& [path, content] : tree_of(dir + "\\out"))
      if (content != "<folder>") files[path] = content;
    EXPECT_EQ(files, want) << x.err;
  }
}
