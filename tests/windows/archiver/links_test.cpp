// Symbolic links under res\7z.exe x: made as links where the system makes
// them (and packed back as links); where it makes none, recorded in the
// file -arkvane-links=FILE names and packed from there as the same link
// entries, and without that switch the archive is not extracted at all:
// exit 2, NO_LINKS with how Windows allows links, an empty folder and the
// archive as it was. Never exit 0 with a link left out.
#include <windows.h>
#include <gtest/gtest.h>
#include <unzip.h>

#include <algorithm>

#include "rar_writer.h"
#include "win_files.h"

using namespace arkvane::testing;
using namespace arkvane::wintest;
using Kind = RarEntry::Kind;
using Format = RarOptions::Format;

namespace {

bool has_line_starting(const std::string& err, const std::string& start) {
  for (size_t at = 0; at < err.size();) {
    if (err.compare(at, start.size(), start) == 0) return true;
    const size_t end = err.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

/// Every entry of the ZIP: a link as "link:" and its target (Unix mode in
/// the external attributes), a folder as "<folder>", a file as its data.
std::map<std::string, std::string> zip_entries(const std::string& path) {
  std::map<std::string, std::string> out;
  unzFile z = unzOpen64(path.c_str());
  if (!z) {
    ADD_FAILURE() << "minizip cannot open " << path;
    return out;
  }
  for (int rc = unzGoToFirstFile(z); rc == UNZ_OK; rc = unzGoToNextFile(z)) {
    unz_file_info64 info;
    char name[1024];
    unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    std::string n = name, data;
    if (!n.empty() && n.back() == '/') {
      n.pop_back();
      out[n] = "<folder>";
      continue;
    }
    EXPECT_EQ(unzOpenCurrentFile(z), UNZ_OK) << n;
    char buf[65536];
    for (int got; (got = unzReadCurrentFile(z, buf, sizeof buf)) > 0;) data.append(buf, static_cast<size_t>(got));
    EXPECT_EQ(unzCloseCurrentFile(z), UNZ_OK) << n;
    const bool link = ((info.external_fa >> 16) & 0170000) == 0120000;
    out[n] = (link ? "link:" : "") + data;
  }
  unzClose(z);
  return out;
}

struct LinkCase {
  const char* label;
  Format format;
  std::vector<RarEntry> entries;
  /// Where links are made: the ZIP packed from the folder ("link:" targets
  /// with '/'), and the links that must be folder links.
  std::map<std::string, std::string> zip;
  std::vector<std::string> folder_links;
  /// The link the NO_LINKS line names where none can be made.
  std::string first_link;
  std::vector<std::string> warnings;  ///< lines that must be there either way
};

struct Mode {
  const char* label;
  std::vector<std::string> env;
};

const std::vector<LinkCase>& link_cases() {
  static const std::vector<LinkCase> cases = {
      {"a link to a file", Format::Rar5,
       {{Kind::File, "a.txt", "alpha"}, {Kind::Symlink, "to-file", "a.txt"}},
       {{"a.txt", "alpha"}, {"to-file", "link:a.txt"}}, {}, "to-file", {}},
      {"a link to a folder written after it", Format::Rar5,
       {{Kind::Symlink, "to-dir", "d"}, {Kind::Directory, "d", ""}, {Kind::File, "d/in.txt", "in"}},
       {{"d", "<folder>"}, {"d/in.txt", "in"}, {"to-dir", "link:d"}}, {"to-dir"}, "to-dir", {}},
      {"a relative link up and across", Format::Rar5,
       {{Kind::File, "docs/readme.txt", "read me"}, {Kind::Symlink, "bin/readme", "../docs/readme.txt"}},
       {{"docs", "<folder>"}, {"docs/readme.txt", "read me"}, {"bin", "<folder>"},
        {"bin/readme", "link:../docs/readme.txt"}},
       {}, "bin/readme", {}},
      {"absolute and drive targets, kept as they are", Format::Rar5,
       {{Kind::Symlink, "abs", "/etc/passwd"}, {Kind::Symlink, "sys", "C:/Windows"}},
       {{"abs", "link:/etc/passwd"}, {"sys", "link:C:/Windows"}}, {}, "abs", {}},
      {"a target that climbs out of the folder", Format::Rar5,
       {{Kind::File, "x", "inside"}, {Kind::Symlink, "out", "../x"}},
       {{"x", "inside"}, {"out", "link:../x"}}, {}, "out", {}},
      {"a link loop", Format::Rar5,
       {{Kind::Symlink, "a", "b"}, {Kind::Symlink, "b", "a"}},
       {{"a", "link:b"}, {"b", "link:a"}}, {}, "a", {}},
      {"a link named like a file before it", Format::Rar5,
       {{Kind::File, "same.txt", "the file"}, {Kind::Symlink, "same.txt", "other.txt"}},
       {{"same.txt", "the file"}, {"same (2).txt", "link:other.txt"}}, {}, "same.txt",
       {"WARNING: RENAMED: same.txt: extracted as \"same (2).txt\": "}},
      {"rar4: the target is the entry's data", Format::Rar4,
       {{Kind::File, "t.txt", "t"}, {Kind::Symlink, "l.txt", "t.txt"}},
       {{"t.txt", "t"}, {"l.txt", "link:t.txt"}}, {}, "l.txt", {}},
      {"a target with '\\'", Format::Rar5,
       {{Kind::File, "dir/f.txt", "f"}, {Kind::Symlink, "win", "dir\\f.txt"}},
       {{"dir", "<folder>"}, {"dir/f.txt", "f"}, {"win", "link:dir/f.txt"}}, {}, "win", {}},
      {"a link alone in its folder", Format::Rar5,
       {{Kind::File, "a.txt", "alpha"}, {Kind::Symlink, "only/up", "../a.txt"}},
       {{"a.txt", "alpha"}, {"only", "<folder>"}, {"only/up", "link:../a.txt"}}, {}, "only/up", {}},
  };
  return cases;
}

/// The system's own link call (made where it makes links; under wine it
/// reports a link made and makes none) and the refusals a test provokes
/// (no privilege, a drive without links).
const std::vector<Mode>& modes() {
  static const std::vector<Mode> m = {{"the system's call", {}},
                                      {"privilege not held", {"ARKVANE_7Z_TEST_LINKS=privilege"}},
                                      {"a drive without links", {"ARKVANE_7Z_TEST_LINKS=unsupported"}}};
  return m;
}

/// The links of `c` are in `out` as links, folder links where they must be.
void check_made_links(const std::string& out, const LinkCase& c) {
  for (const auto& [path, want] : c.zip) {
    if (want.rfind("link:", 0) != 0) continue;
    const DWORD a = ::GetFileAttributesW(long_form(out + "\\" + path).c_str());
    ASSERT_NE(a, INVALID_FILE_ATTRIBUTES) << path;
    EXPECT_TRUE(a & FILE_ATTRIBUTE_REPARSE_POINT) << path;
    const bool folder_link = std::find(c.folder_links.begin(), c.folder_links.end(), path) != c.folder_links.end();
    EXPECT_EQ((a & FILE_ATTRIBUTE_DIRECTORY) != 0, folder_link) << path;
  }
}

}  // namespace

// Each archive under each mode, without a record: made as links, or not
// extracted at all.
TEST(Links, AreMadeAsLinksOrTheArchiveIsNotExtracted) {
  const bool links_made = system_makes_links();
  for (const auto& mode : modes()) {
    for (const auto& c : link_cases()) {
      SCOPED_TRACE(std::string(mode.label) + ": " + c.label);
      const std::string dir = fresh_folder("links");
      RarOptions o;
      o.format = c.format;
      const std::string bytes = rar_bytes(c.entries, o);
      write_file(dir + "\\links.rar", bytes);
      const std::string out = dir + "\\out";
      const RunResult x = run(archiver_exe(), {"x", "-y", "-o" + out, dir + "\\links.rar"}, 120000, mode.env);
      EXPECT_EQ(read_file(dir + "\\links.rar"), bytes) << "the archive is never changed";
      for (const auto& w : c.warnings) EXPECT_TRUE(has_line_starting(x.err, w)) << w << "\n" << x.err;
      EXPECT_EQ(x.err.find("SKIPPED"), std::string::npos) << x.err;

      if (!(links_made && mode.env.empty())) {
        EXPECT_EQ(x.exit_code, 2u) << x.err;
        const std::string line = "ERROR: NO_LINKS: " + c.first_link + ": a symbolic link cannot be made here: ";
        EXPECT_TRUE(has_line_starting(x.err, line)) << line << "\n" << x.err;
        for (const char* how : {"Developer Mode", "administrator", "links.rar"})
          EXPECT_NE(x.err.find(how), std::string::npos) << how << "\n" << x.err;
        EXPECT_EQ(tree_of(out), (std::map<std::string, std::string>{})) << "nothing may be left";
        continue;
      }

      ASSERT_EQ(x.exit_code, 0u) << x.err;
      check_made_links(out, c);
      const std::string zip = dir + "\\links.zip";
      const RunResult a = run(archiver_exe(), {"a", "-tzip", "-y", zip, out + "\\*"});
      ASSERT_EQ(a.exit_code, 0u) << a.err;
      EXPECT_EQ(zip_entries(zip), c.zip);
    }
  }
}

// With a record (the program always gives one), the same archives
// extract everywhere: links made where the system makes them, recorded
// beside the folder where it refuses them (wine's own call included), and
// either way packed into the same link entries. The record never lies in
// the folder, and a recorded link leaves nothing on disk at its path.
TEST(Links, AreRecordedWhereNoneCanBeMadeAndPackedAsLinks) {
  const bool links_made = system_makes_links();
  for (const auto& mode : modes()) {
    for (const auto& c : link_cases()) {
      SCOPED_TRACE(std::string(mode.label) + ": " + c.label);
      const std::string dir = fresh_folder("recorded");
      RarOptions o;
      o.format = c.format;
      write_file(dir + "\\links.rar", rar_bytes(c.entries, o));
      const std::string out = dir + "\\out", record = dir + "\\links";
      const RunResult x =
          run(archiver_exe(), {"x", "-y", "-o" + out, dir + "\\links.rar", "-arkvane-links=" + record}, 120000, mode.env);
      ASSERT_EQ(x.exit_code, 0u) << x.err;
      for (const auto& w : c.warnings) EXPECT_TRUE(has_line_starting(x.err, w)) << w << "\n" << x.err;
      const auto recorded = read_file(record);
      ASSERT_TRUE(recorded.has_value()) << "the record is made beside the folder";
      const auto tree = tree_of(out);
      EXPECT_EQ(tree.count("links"), 0u) << "never inside the folder";
      if (links_made && mode.env.empty()) {
        check_made_links(out, c);
        EXPECT_EQ(*recorded, "arkvane-links 1\n");
      } else {
        for (const auto& [path, want] : c.zip)
          if (want.rfind("link:", 0) == 0) {
            EXPECT_EQ(tree.count(path), 0u) << path << ": nothing on disk where a link is recorded";
            EXPECT_NE(recorded->find(path), std::string::npos) << path << "\n" << *recorded;
          }
      }
      const std::string zip = dir + "\\links.zip";
      const RunResult a = run(archiver_exe(), {"a", "-tzip", "-y", zip, out + "\\*", "-arkvane-links=" + record});
      ASSERT_EQ(a.exit_code, 0u) << a.err;
      EXPECT_EQ(zip_entries(zip), c.zip);
    }
  }
}

// A record inside the folder would be extracted over and packed as
// content: the command line is refused before anything is written.
TEST(Links, TheRecordIsNeverInsideTheFolder) {
  const std::string dir = fresh_folder("record_inside");
  write_file(dir + "\\links.rar", rar_bytes({{Kind::File, "a.txt", "alpha"}, {Kind::Symlink, "l", "a.txt"}}, {}));
  for (const std::string& inside : {dir + "\\out\\links", dir + "\\out/sub\\..\\links"}) {
    SCOPED_TRACE(inside);
    const RunResult x = run(archiver_exe(), {"x", "-y", "-o" + dir + "\\out", dir + "\\links.rar", "-arkvane-links=" + inside});
    EXPECT_EQ(x.exit_code, 7u) << x.err;
    EXPECT_FALSE(exists(dir + "\\out"));
  }
}

