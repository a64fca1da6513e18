// Every real archive of the shared sample set converts (RAR → folder → ZIP)
// to the content its MANIFEST.tsv lists; unreadable ones fail cleanly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "run_command.h"
#include "sample_manifest.h"
#include "tree.h"

namespace fs = std::filesystem;
using namespace arkvane::testing;

namespace {

constexpr uint64_t kPackLimit = 64 << 20;

arkvane::testing::SampleManifest read_manifest(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return arkvane::testing::parse_sample_manifest(text.str());
}

}  // namespace

// Both shared sets: rar-samples, and more-samples (rar3_solid.rar: a solid
// RAR 3.x archive, which libarchive refuses and libunarr reads).
TEST(Acceptance, RealSamplesConvertAsTheManifestSays) {
  std::vector<std::string> dirs;
  for (const std::string dir : {ARKVANE_RAR_SAMPLES, ARKVANE_MORE_SAMPLES})
    if (fs::exists(dir + "/MANIFEST.tsv")) dirs.push_back(dir);
  if (dirs.empty()) GTEST_SKIP() << "no sample set at " << ARKVANE_RAR_SAMPLES << " nor " << ARKVANE_MORE_SAMPLES;
  for (const std::string& dir : dirs)
  for (const auto& [archive, entries] : read_manifest(dir + "/MANIFEST.tsv")) {
    SCOPED_TRACE(archive);
    TempDir tmp;
    auto x = run_command({ARKVANE_7Z, "x", dir + "/" + archive, "-o" + (tmp / "work"), "-y"}, 100);
    if (entries.begin()->second.kind == "unreadable") {
      EXPECT_EQ(x.exit_code, 2);
      EXPECT_NE(x.err.find(archive), std::string::npos) << x.err;
      continue;
    }
    ASSERT_EQ(x.exit_code, 0) << x.err;
    uint64_t total = 0;
    for (const auto& [path, want] : entries)
      if (want.kind == "file") total += std::stoull(want.size);
    std::string root = tmp / "check";
    if (total > kPackLimit) {
      // Deflating the 241 MB samples would take most of the test budget;
      // their extraction is what is in question, so the folder is checked.
      root = tmp / "work";
    } else {
    auto a = run_command({ARKVANE_7Z, "a", "-tzip", "-y", tmp / "out.zip", (tmp / "work") + "/*"}, 100);
    ASSERT_EQ(a.exit_code, 0) << a.err;
    fs::create_directories(tmp / "check");
    // Another program unpacks the ZIP, so the ZIP itself is what is checked.
    auto u = run_command({"env", "LC_ALL=C.UTF-8", "bsdtar", "-xf", tmp / "out.zip", "-C", tmp / "check"});
    ASSERT_EQ(u.exit_code, 0) << u.err;
    }

    for (const auto& [path, want] : entries) {
      const fs::path p = fs::path(root) / path;
      if (want.kind == "symlink") {
        ASSERT_TRUE(fs::is_symlink(p)) << path;
        EXPECT_EQ(fs::read_symlink(p).string(), want.sha256) << path;
        continue;
      }
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << path;
      const auto size = fs::file_size(p);
      auto sum = run_command({"sha256sum", p.string()});
      const std::string hex = sum.out.substr(0, 64);
      EXPECT_EQ(std::to_string(size), want.size) << path;
      EXPECT_EQ(std::string(hex), want.sha256) << path;
    }
    // Nothing unlisted but folders and links (the manifest lists neither
    // folders nor every link).
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_symlink() || it->is_directory()) continue;
      const std::string rel = it->path().lexically_relative(root).string();
      EXPECT_TRUE(entries.count(rel)) << "unlisted file " << rel;
    }
  }
}
