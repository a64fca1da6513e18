// Every real archive of the shared sample set (ARKVANE_RAR_SAMPLES, a
// folder with MANIFEST.tsv) extracts under wine to the content its manifest
// lists and packs into a ZIP that reads back the same; the unreadable ones
// fail with a clear error and leave nothing behind.
#include <windows.h>
#include <gtest/gtest.h>
#include <unzip.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "sample_manifest.h"
#include "win_files.h"

using namespace arkvane::wintest;

namespace {

using arkvane::testing::parse_sample_manifest;

std::map<std::string, std::string> zip_contents(const std::string& path) {
  std::map<std::string, std::string> out;
  unzFile z = unzOpen64(path.c_str());
  if (!z) return out;
  for (int rc = unzGoToFirstFile(z); rc == UNZ_OK; rc = unzGoToNextFile(z)) {
    char name[1024];
    unz_file_info64 info;
    unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    std::string n = name, data;
    if (!n.empty() && n.back() == '/') {
      n.pop_back();
      data = "<folder>";
    } else {
      unzOpenCurrentFile(z);
      char buf[65536];
      for (int got; (got = unzReadCurrentFile(z, buf, sizeof buf)) > 0;) data.append(buf, static_cast<size_t>(got));
      if (unzCloseCurrentFile(z) != UNZ_OK) data = "<crc error>";
      if (((info.external_fa >> 16) & 0170000) == 0120000) data = "link:" + data;
    }
    out[n] = data;
  }
  unzClose(z);
  return out;
}

}  // namespace

// A sample with a symbolic link converts everywhere with a record of the
// links (-arkvane-links=FILE, as the program gives it): made where the
// system makes links, recorded where it makes none (wine), and in the ZIP
// as links either way. Without the record, where no link can be made, it
// is not extracted: exit 2, NO_LINKS, an empty folder.
// Both shared sets: ARKVANE_RAR_SAMPLES, and ARKVANE_MORE_SAMPLES
// (rar3_solid.rar: a solid RAR 3.x archive, which libarchive refuses and
// libunarr reads).
TEST(Acceptance, RealSamplesExtractAsTheManifestSaysOrFailCleanly) {
  std::vector<std::pair<std::string, std::string>> sets;  // folder, manifest
  for (const char* var : {"ARKVANE_RAR_SAMPLES", "ARKVANE_MORE_SAMPLES"}) {
    const char* env = std::getenv(var);
    if (!env || !*env) continue;
    const std::string samples = windows_path_of(env);
    if (const auto text = read_file(samples + "\\MANIFEST.tsv")) sets.emplace_back(samples, *text);
  }
  if (sets.empty()) GTEST_SKIP() << "no sample set (ARKVANE_RAR_SAMPLES, ARKVANE_MORE_SAMPLES)";
  const bool links_made = system_makes_links();
  for (const auto& [samples, manifest_text] : sets)
  for (const auto& [archive, entries] : parse_sample_manifest(manifest_text)) {
    SCOPED_TRACE(archive);
    const std::string dir = fresh_folder("sample");
    std::string out = dir + "\\out";
    const std::string record = dir + "\\links";
    RunResult x = run(archiver_exe(), {"x", "-y", "-o" + out, samples + "\\" + archive}, 300000);
    // libarchive 3.7 reads every readable sample, the RAR 2.9 PPMd/LZSS
    // ones among them (3.6 stopped there with a CRC error).
    if (entries.begin()->second.kind == "unreadable") {
      EXPECT_EQ(x.exit_code, 2u) << x.err;
      EXPECT_NE(x.err.find("ERROR: "), std::string::npos) << x.err;
      EXPECT_NE(x.err.find(archive), std::string::npos) << x.err;
      EXPECT_EQ(tree_of(out), (std::map<std::string, std::string>{})) << "nothing may be left";
      const size_t error_at = x.err.find("ERROR: ");
      std::printf("[ fails cleanly ] %s: %s", archive.c_str(),
                  error_at == std::string::npos ? x.err.c_str() : x.err.substr(error_at).c_str());
      continue;
    }
    const bool has_link =
        std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.second.kind == "symlink"; });
    if (has_link && !links_made) {
      EXPECT_EQ(x.exit_code, 2u) << x.err;
      EXPECT_NE(x.err.find("ERROR: NO_LINKS: "), std::string::npos) << x.err;
      EXPECT_EQ(tree_of(out), (std::map<std::string, std::string>{})) << "nothing may be left";
    }
    if (has_link) {
      out = dir + "\\recorded";
      x = run(archiver_exe(), {"x", "-y", "-o" + out, samples + "\\" + archive, "-arkvane-links=" + record}, 300000);
      std::printf("[ links %s ] %s\n", links_made ? "made" : "recorded", archive.c_str());
    }
    ASSERT_EQ(x.exit_code, 0u) << x.err;
    const auto tree = tree_of(out);
    std::set<std::string> listed;
    // The ZIP holds a link as a link entry whose data is its target (the
    // manifest's last column).
    auto zipped = tree;
    for (const auto& [path, want] : entries) {
      listed.insert(path);
      if (want.kind == "symlink") {
        if (links_made)
          EXPECT_EQ(tree.count(path) ? tree.at(path) : "<missing>", "<link>") << path;
        else
          EXPECT_EQ(tree.count(path), 0u) << path << ": recorded, so nothing is on disk";
        zipped[path] = "link:" + want.sha256;
        continue;
      }
      const auto it = tree.find(path);
      ASSERT_NE(it, tree.end()) << path;
      EXPECT_EQ(std::to_string(it->second.size()), want.size) << path;
      EXPECT_EQ(sha256_hex(it->second), want.sha256) << path;
    }
    for (const auto& [path, content] : tree) {
      if (content != "<folder>") {
        EXPECT_TRUE(listed.count(path)) << "unlisted file " << path;
      }
    }

    // The folder packs into a ZIP that holds the same.
    const std::string zip = dir + "\\out.zip";
    std::vector<std::string> pack{"a", "-tzip", "-y", zip, out + "\\*"};
    if (has_link) pack.push_back("-arkvane-links=" + record);
    const RunResult a = run(archiver_exe(), pack, 300000);
    ASSERT_EQ(a.exit_code, 0u) << a.err;
    const auto in_zip = zip_contents(zip);
    // The manifest lists not every link (a link to a folder is left out):
    // one it does not list is in the ZIP as a link all the same.
    for (const auto& [path, content] : in_zip)
      if (!listed.count(path) && content.rfind("link:", 0) == 0) zipped[path] = content;
    EXPECT_EQ(in_zip, zipped);
  }
}
