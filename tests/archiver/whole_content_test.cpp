// The plan's invariant (extraction_plan.h), tested as it is stated: every
// entry with content is in the folder exactly once under some path, and
// `res/7z x` exits 0 only then. One row per way an archive's names or kinds
// have been seen to lose content; each row says what a correct extraction
// leaves, and the check below is the same statement for every row.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "rar_writer.h"
#include "run_command.h"
#include "tree.h"

namespace fs = std::filesystem;
using namespace arkvane::testing;
using Kind = RarEntry::Kind;
using Format = RarOptions::Format;

namespace {

const std::string k7z = ARKVANE_7Z;

RarEntry version_of(std::string name, std::string data, uint64_t version) {
  RarEntry e{Kind::File, std::move(name), std::move(data)};
  e.version = version;
  return e;
}

RarEntry legacy(std::string bytes, std::string data, bool unicode_flag = false) {
  RarEntry e{Kind::File, "", std::move(data)};
  e.legacy_name = std::move(bytes);
  e.rar4_unicode = unicode_flag;
  return e;
}

bool is_reference(const RarEntry& e) { return e.kind == Kind::Hardlink || e.kind == Kind::FileCopy; }

/// What an entry holds, as tree_of() shows it, or "" when it has no content
/// of its own: a folder, a device or FIFO without data, a link to a file
/// the archive does not hold, an older version whose BLAKE2sp proves it
/// equal to the kept one (the writer hashes the data it writes). A
/// hard link or copy holds its target's: the last entry of that name before
/// it, else the first after it (following a reference to a reference).
std::string content_of(const RarEntry& e, const std::vector<RarEntry>& all, Format f, int hops = 0) {
  switch (e.kind) {
    case Kind::Directory:
    case Kind::Junction: return "";
    case Kind::Symlink: return "link:" + e.data;
    case Kind::Fifo: return e.data.empty() ? "" : "file:" + digest(e.data);
    case Kind::Hardlink:
    case Kind::FileCopy: {
      const size_t me = static_cast<size_t>(&e - all.data());
      const RarEntry* target = nullptr;
      for (size_t i = 0; i < all.size(); ++i) {
        const RarEntry& t = all[i];
        if (i == me || t.version || t.name != e.data || !(t.kind == Kind::File || is_reference(t))) continue;
        if (i < me || !target) target = &t;
        if (i > me) break;
      }
      if (!target || hops > 8) return "";
      return content_of(*target, all, f, hops + 1);
    }
    case Kind::File:
      if (e.version) {
        std::string kept = e.name;
        if (f == Format::Rar4) kept = kept.substr(0, kept.rfind(';'));
        for (const auto& t : all)
          if (t.kind == Kind::File && !t.version && t.name == kept && t.data == e.data && t.blake2sp && e.blake2sp)
            return "";
      }
      return "file:" + digest(e.data);
  }
  return "";
}

struct Row {
  const char* label;
  Format format;
  std::vector<RarEntry> entries;
  int exit_code = 0;
  /// The folder afterwards, where the row pins the names down (which entry
  /// keeps the name, the free name the other gets); empty: not pinned.
  std::map<std::string, std::string> tree = {};
  std::vector<std::string> env = {};
};

std::vector<Row> rows() {
  const std::string kanji100 = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "漢";
    return s;
  }();
  std::vector<Row> r;
  r.push_back({"the same name twice", Format::Rar5,
               {{Kind::File, "x", "first"}, {Kind::File, "x", "second"}}, 0,
               {{"x", "file:first"}, {"x (2)", "file:second"}}});
  r.push_back({"rar4 the same name apart", Format::Rar4,
               {{Kind::File, "x", "first"}, {Kind::File, "y", "y"}, {Kind::File, "x", "second"}}, 0,
               {{"x", "file:first"}, {"y", "file:y"}, {"x (2)", "file:second"}}});
  // libarchive takes a RAR4 header of the same name as the one before for
  // its next part; libunarr, matched to the headers by where they lie, gives
  // both. Without it the archive would fail rather than lose one.
  r.push_back({"rar4 the same name twice in a row: libunarr gives both", Format::Rar4,
               {{Kind::File, "x", "first"}, {Kind::File, "x", "second"}}, 0,
               {{"x", "file:first"}, {"x (2)", "file:second"}}});
  r.push_back({"the same name many times, with an extension", Format::Rar5, [] {
                 std::vector<RarEntry> v;
                 for (int i = 0; i < 30; ++i) v.push_back({Kind::File, "dir/same.txt", "copy " + std::to_string(i)});
                 v.push_back({Kind::File, "dir/same (3).txt", "a file really named so"});
                 return v;
               }()});
  // A name made up for an entry never takes another entry's own name.
  // (A name with a ':' of its own, "C:z": AColonIsNoDrive below.)
  r.push_back({"./y beside y, x/./y beside x/y, C:/z beside z", Format::Rar5,
               {{Kind::File, "./y", "dot y"}, {Kind::File, "y", "y"},
                {Kind::File, "x/./y", "dot x/y"}, {Kind::File, "x/y", "x/y"},
                {Kind::File, "C:/z", "drive z"}, {Kind::File, "z", "z"}},
               0,
               {{"y (2)", "file:dot y"}, {"y", "file:y"}, {"x", "dir"}, {"x/y (2)", "file:dot x/y"},
                {"x/y", "file:x/y"}, {"z (2)", "file:drive z"}, {"z", "file:z"}}});
  r.push_back({"rar5 a\\b.txt beside a_b.txt", Format::Rar5,
               {{Kind::File, "a\\b.txt", "A"}, {Kind::File, "a_b.txt", "B"}}, 0,
               {{"a_b (2).txt", "file:A"}, {"a_b.txt", "file:B"}}});
  r.push_back({"a file, then a file inside a folder of its name", Format::Rar5,
               {{Kind::File, "d", "file d"}, {Kind::File, "d/x.txt", "x"}}, 0,
               {{"d", "dir"}, {"d/x.txt", "file:x"}, {"d (2)", "file:file d"}}});
  r.push_back({"a folder, then a file of its name", Format::Rar4,
               {{Kind::Directory, "d", ""}, {Kind::File, "d/in.txt", "in"}, {Kind::File, "d", "file d"}}, 0,
               {{"d", "dir"}, {"d/in.txt", "file:in"}, {"d (2)", "file:file d"}}});
  r.push_back({"a link, then a folder of its name", Format::Rar5,
               {{Kind::Symlink, "l", "somewhere"}, {Kind::Directory, "l", ""}}, 0,
               {{"l", "dir"}, {"l (2)", "link:somewhere"}}});
  r.push_back({"files named .., C: and /", Format::Rar5,
               {{Kind::File, "..", "dots"}, {Kind::File, "C:", "drive"}, {Kind::File, "/", "slash"},
                {Kind::File, "__", "taken"}},
               0,
               {{"__ (2)", "file:dots"}, {"C_", "file:drive"}, {"_", "file:slash"}, {"__", "file:taken"}}});
  r.push_back({"rar4 legacy name cut at a NUL, then the name it was cut to", Format::Rar4,
               {legacy(std::string("a\0junk", 6), "cut"), {Kind::File, "a", "real a"}}, 0,
               {{"a", "file:cut"}, {"a (2)", "file:real a"}}});
  r.push_back({"rar5 name with a NUL", Format::Rar5,
               {{Kind::File, std::string("a\0b", 3), "cut"}, {Kind::File, "a", "real a"}}, 0,
               {{"a", "file:cut"}, {"a (2)", "file:real a"}}});
  r.push_back({"rar4 Unicode name that decodes to nothing", Format::Rar4,
               // (apart: libarchive reads two nameless headers in a row as one file)
               {legacy(std::string("leg.txt\0\0", 9), "legacy part", true), {Kind::File, "b", "b"},
                legacy(std::string("\0\0", 2), "no name at all", true)},
               0,
               {{"leg.txt", "file:legacy part"}, {"_", "file:no name at all"}, {"b", "file:b"}}});
  for (Format f : {Format::Rar5, Format::Rar4})
    r.push_back({f == Format::Rar5 ? "rar5 FIFOs, with and without data" : "rar4 FIFOs, with and without data", f,
                 {{Kind::Fifo, "carries", "data in a FIFO"}, {Kind::Fifo, "empty", ""}, {Kind::File, "q", "q"}}, 0,
                 {{"carries", "file:data in a FIFO"}, {"q", "file:q"}}});
  // An entry's kind follows its data: attributes that say "folder" (or the
  // folder flag itself) on an entry that carries data leave it a file, never
  // an empty folder that drops the data. libarchive presents such a RAR4
  // entry as a folder and gives its data all the same; it refuses to read
  // the data of a RAR5 entry under the folder flag (and libunarr reads no
  // RAR5): that archive fails rather than convert without it.
  const std::string budget = pseudo_random(150, 11);
  auto with_data = [&](RarEntry::Host host, int64_t attributes, bool folder_flag = false) {
    RarEntry e{Kind::File, "budget", budget};
    e.host = host;
    e.attributes = attributes;
    e.folder_flag = folder_flag;
    return std::vector<RarEntry>{e, {Kind::File, "after.txt", "after"}};
  };
  const std::map<std::string, std::string> budget_tree{{"budget", "file:" + digest(budget)}, {"after.txt", "file:after"}};
  using Host = RarEntry::Host;
  r.push_back({"rar4 data under Windows folder attributes", Format::Rar4, with_data(Host::Windows, 0x10), 0, budget_tree});
  r.push_back({"rar4 data under a Unix folder mode", Format::Rar4, with_data(Host::Unix, 040755), 0, budget_tree});
  r.push_back({"rar4 data under the folder flag", Format::Rar4, with_data(Host::Unix, 0100644, true), 0, budget_tree});
  r.push_back({"rar5 data under Windows folder attributes", Format::Rar5, with_data(Host::Windows, 0x10), 0, budget_tree});
  r.push_back({"rar5 data under a Unix folder mode", Format::Rar5, with_data(Host::Unix, 040755), 0, budget_tree});
  r.push_back({"rar5 data under the folder flag fails", Format::Rar5, with_data(Host::Unix, 0100644, true), 2});
  r.push_back({"libunarr: rar4 data under Windows folder attributes", Format::Rar4, with_data(Host::Windows, 0x10), 0,
               budget_tree, {"ARKVANE_7Z_TEST_DAMAGE_LIBARCHIVE=libarchive"}});
  r.push_back({"libunarr: rar4 data under a Unix folder mode", Format::Rar4, with_data(Host::Unix, 040755), 0,
               budget_tree, {"ARKVANE_7Z_TEST_DAMAGE_LIBARCHIVE=libarchive"}});
  r.push_back({"hard link and file copies before their target", Format::Rar5,
               {{Kind::Hardlink, "hard", "t"}, {Kind::FileCopy, "copy", "t"}, {Kind::FileCopy, "copy of copy", "later copy"},
                {Kind::File, "t", "target"}, {Kind::FileCopy, "later copy", "t"}, {Kind::FileCopy, "nowhere", "absent"}},
               0,
               {{"hard", "file:target"}, {"copy", "file:target"}, {"copy of copy", "file:target"},
                {"t", "file:target"}, {"later copy", "file:target"}}});
  r.push_back({"a copy whose target is renamed", Format::Rar5,
               {{Kind::File, "t", "first t"}, {Kind::FileCopy, "c1", "t"}, {Kind::File, "t", "second t"},
                {Kind::FileCopy, "c2", "t"}},
               0,
               {{"t", "file:first t"}, {"t (2)", "file:second t"}, {"c1", "file:first t"}, {"c2", "file:second t"}}});
  // Only BLAKE2sp proves an older version's bytes equal to the kept one's;
  // a CRC32 proves nothing, also where the bytes are in fact equal ("b.txt").
  auto hashed = [](RarEntry e) {
    e.blake2sp = true;
    return e;
  };
  r.push_back({"rar5 older versions: kept as name;N unless BLAKE2sp proves them equal to the kept one", Format::Rar5,
               {version_of("a.txt", "version 1", 1), hashed(version_of("a.txt", "kept", 2)),
                hashed({Kind::File, "a.txt", "kept"}), version_of("gone.txt", "only old", 3),
                version_of("b.txt", "the same, by CRC32 only", 1), {Kind::File, "b.txt", "the same, by CRC32 only"}},
               0,
               {{"a.txt", "file:kept"}, {"a.txt;1", "file:version 1"}, {"gone.txt;3", "file:only old"},
                {"b.txt", "file:the same, by CRC32 only"}, {"b.txt;1", "file:the same, by CRC32 only"}}});
  // Other bytes of the kept version's size and CRC32, as anyone can forge
  // them: the older version is content of its own.
  const std::string kept_bytes = "the budget as it stands, final";
  const std::string forged = with_same_crc32(kept_bytes, "the budget as it was, before");
  r.push_back({"rar5 an older version with a forged CRC32 is kept", Format::Rar5,
               {version_of("budget.txt", forged, 1), {Kind::File, "budget.txt", kept_bytes},
                version_of("hashed.txt", forged, 1), hashed({Kind::File, "hashed.txt", kept_bytes})},
               0,
               {{"budget.txt", "file:" + kept_bytes}, {"budget.txt;1", "file:" + forged},
                {"hashed.txt", "file:" + kept_bytes}, {"hashed.txt;1", "file:" + forged}}});
  // RAR4 records a CRC32 only: an older version equal to the kept one is
  // kept all the same ("a.txt;2"), since nothing proves it equal.
  r.push_back({"rar4 older versions", Format::Rar4,
               {version_of("a.txt;1", "version 1", 1), version_of("a.txt;2", "kept", 1), {Kind::File, "a.txt", "kept"}},
               0, {{"a.txt", "file:kept"}, {"a.txt;1", "file:version 1"}, {"a.txt;2", "file:kept"}}});
  r.push_back({"a component longer than 255 bytes", Format::Rar5,
               {{Kind::File, kanji100 + ".txt", "long"}, {Kind::File, kanji100 + "x.txt", "long too"},
                {Kind::File, std::string(300, 'd') + "/in.txt", "deep"}},
               0,
               {{kanji100.substr(0, 249) + ".txt", "file:long"}, {kanji100.substr(0, 246) + " (2).txt", "file:long too"},
                {std::string(255, 'd'), "dir"}, {std::string(255, 'd') + "/in.txt", "file:deep"}}});
  // Bytes that are no UTF-8 (here stray continuation bytes, which once
  // counted as one long character) become '_' before a long name is cut:
  // it keeps its start and extension, never empty nor a hidden ".txt".
  const std::string invalid(300, '\x80');
  r.push_back({"rar5 long components of bytes that are no UTF-8", Format::Rar5,
               {{Kind::File, invalid, "all invalid"}, {Kind::File, "x" + invalid + ".txt", "x, then invalid"},
                {Kind::File, invalid + "/in.txt", "inside"}},
               0,
               {{std::string(255, '_'), "dir"}, {std::string(255, '_') + "/in.txt", "file:inside"},
                {std::string(251, '_') + " (2)", "file:all invalid"}, {"x" + std::string(250, '_') + ".txt", "file:x, then invalid"}}});
  // A junction points at a folder of the packing machine and holds nothing.
  r.push_back({"rar5 a junction beside a file", Format::Rar5,
               {{Kind::Junction, "link to users", "\\??\\C:\\Users"}, {Kind::File, "kept.txt", "kept"}}, 0,
               {{"kept.txt", "file:kept"}}});
  // RAR 1.5 to 2.x kept a file's comment inside its header.
  r.push_back({"rar 2.0 file comments inside the file headers", Format::Rar4, [] {
                 RarEntry a{Kind::File, "README.TXT", "read me"}, b{Kind::File, "DATA.BIN", "data"};
                 a.rar4_unpack_version = b.rar4_unpack_version = 20;
                 a.rar4_file_comment = "a comment of the 1990s";
                 return std::vector<RarEntry>{a, b};
               }(),
               0, {{"README.TXT", "file:read me"}, {"DATA.BIN", "file:data"}}});
  // libunarr, RAR4's second decoder (libarchive's output damaged on purpose).
  r.push_back({"libunarr: rar4 older version and a FIFO with data", Format::Rar4,
               {version_of("v.txt;1", "old", 1), {Kind::File, "v.txt", "new"}, {Kind::Fifo, "f", "fifo data"}}, 0,
               {{"v.txt", "file:new"}, {"v.txt;1", "file:old"}, {"f", "file:fifo data"}},
               {"ARKVANE_7Z_TEST_DAMAGE_LIBARCHIVE=libarchive"}});
  return r;
}

std::multiset<std::string> contents(const std::map<std::string, std::string>& tree) {
  std::multiset<std::string> out;
  for (const auto& [path, what] : tree)
    if (what != "dir") out.insert(what);
  return out;
}

/// The paths named by `WARNING: RENAMED: entry: extracted as "path": source` lines.
std::set<std::string> renamed_to(const std::string& err) {
  std::set<std::string> out;
  const std::string mark = ": extracted as \"";
  for (size_t at = err.find("WARNING: RENAMED: "); at != std::string::npos;
       at = err.find("WARNING: RENAMED: ", at + 1)) {
    const size_t line_end = err.find('\n', at);
    const size_t m = err.find(mark, at);
    if (m == std::string::npos || m > line_end) continue;
    const size_t start = m + mark.size();
    out.insert(err.substr(start, err.find('"', start) - start));
  }
  return out;
}

/// The ZIP's content, unpacked by another program (bsdtar).
std::map<std::string, std::string> zip_tree(const std::string& zip, const std::string& dir) {
  fs::create_directories(dir);
  auto r = run_command({"env", "LC_ALL=C.UTF-8", "bsdtar", "-xf", zip, "-C", dir});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return tree_of(dir);
}

}  // namespace

TEST(WholeContent, EveryEntryWithContentIsInTheFolderExactlyOnceOrTheExtractionFails) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.label);
    TempDir tmp;
    RarOptions o;
    o.format = row.format;
    const auto volumes = write_rar(tmp / "case", row.entries, o);
    const auto r = extract_with(k7z, row.env, volumes.front(), tmp / "out");
    ASSERT_EQ(r.exit_code, row.exit_code) << r.err;
    const auto folder = tree_of(tmp / "out");
    if (r.exit_code != 0) {
      EXPECT_TRUE(folder.empty()) << "a failed extraction leaves nothing";
      continue;
    }
    // Every entry with content exactly once, and nothing else.
    std::multiset<std::string> want;
    std::set<std::string> plain_names;
    for (const auto& e : row.entries) {
      const std::string c = content_of(e, row.entries, row.format);
      if (!c.empty()) want.insert(c);
      // a legacy name is its bytes up to a NUL (ASCII in these rows)
      plain_names.insert(e.legacy_name.empty() ? e.name : e.legacy_name.substr(0, e.legacy_name.find('\0')));
    }
    EXPECT_EQ(contents(folder), want) << r.err;
    // Whatever is not under its own name is named by a RENAMED line.
    const auto renamed = renamed_to(r.err);
    for (const auto& [path, what] : folder)
      if (what != "dir") {
        EXPECT_TRUE(plain_names.count(path) || renamed.count(path)) << path << "\n" << r.err;
      }
    for (const auto& path : renamed) EXPECT_TRUE(folder.count(path)) << path << "\n" << r.err;
    if (!row.tree.empty()) {
      EXPECT_EQ(folder, row.tree) << r.err;
    }
    EXPECT_EQ(r.err.find("ERROR:"), std::string::npos) << r.err;
    // The ZIP made from the folder holds the same.
    const auto p = run_command({k7z, "a", "-tzip", "-y", tmp / "out.zip", tmp / "out/*"});
    ASSERT_EQ(p.exit_code, 0) << p.err;
    EXPECT_EQ(zip_tree(tmp / "out.zip", tmp / "unzipped"), folder);
  }
}

// "a:b.txt" is a name of its own, not the drive a: and "b.txt" (the
// archive's own "b.txt" would then lose its name to it): Linux holds it as
// it is, and so does the ZIP. (bsdtar, the other reader above, takes "a:"
// in a ZIP for a drive and drops it: Python's zipfile lists the names.)
TEST(WholeContent, AColonIsNoDrive) {
  TempDir tmp;
  const auto v = write_rar(tmp / "colon", {{Kind::File, "a:b.txt", "colon"}, {Kind::File, "b.txt", "b"},
                                           {Kind::File, "C:/abs.txt", "drive"}});
  const auto r = run_command({k7z, "x", v.front(), "-o" + (tmp / "out"), "-y"}, 60);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::map<std::string, std::string> want{
      {"a:b.txt", "file:" + digest("colon")}, {"b.txt", "file:" + digest("b")}, {"abs.txt", "file:" + digest("drive")}};
  EXPECT_EQ(tree_of(tmp / "out"), want) << r.err;
  const auto p = run_command({k7z, "a", "-tzip", "-y", tmp / "out.zip", tmp / "out/*"});
  ASSERT_EQ(p.exit_code, 0) << p.err;
  const auto names = run_command(
      {"python3", "-c", "import sys, zipfile; print(sorted(zipfile.ZipFile(sys.argv[1]).namelist()))", tmp / "out.zip"});
  EXPECT_EQ(names.out, "['a:b.txt', 'abs.txt', 'b.txt']\n") << names.err;
}

// Beyond a limit against hostile headers the archive fails at once, before
// anything is written, saying which limit; at the limit it extracts.
TEST(WholeContent, NamesBeyondTheLimitsFailAsTooLarge) {
  auto deep = [](size_t levels) {
    std::string name;
    for (size_t i = 0; i < levels; ++i) name += "a/";
    return name + "f";
  };
  struct Case {
    const char* label;
    std::string name;
    int exit_code;
    std::string what;  // the start of the error line's reason
  };
  const std::vector<Case> cases = {
      {"1,024 levels", deep(1023), 0, ""},
      {"1,025 levels", deep(1024), 2, "a path deeper than 1024 levels (1025 levels)"},
      {"20,001 levels", deep(20000), 2, "a path longer than 4096 bytes (40001 bytes)"},
      {"4,097 bytes", std::string(16, 'n') + "/" + std::string(4080, 'x'), 2,
       "a path longer than 4096 bytes (4097 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    const auto v = write_rar(tmp / "deep", {{Kind::File, "first.txt", "1"}, {Kind::File, c.name, "deep"}});
    const auto r = run_command({k7z, "x", v.front(), "-o" + (tmp / "out"), "-y"}, 60);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.exit_code == 0) continue;
    EXPECT_NE(r.err.find("ERROR: TOO_LARGE: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(": " + c.what + ": "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(tmp / "out")) << "refused before anything is written";
  }
}

// A name cannot forge a line: one line per finding, whatever the name holds,
// and the escaped form gives the name back.
TEST(WholeContent, NamesInWarningAndErrorLinesAreEscaped) {
  TempDir tmp;
  const std::string forged = "a\nERROR: EXISTS: x: y: z";
  const auto v = write_rar(tmp / "names", {{Kind::Fifo, forged, ""},
                                           {Kind::File, "back\\x41\\y.txt", "bs"},
                                           {Kind::Fifo, "tab\there\x7f", ""}});
  const auto r = run_command({k7z, "x", v.front(), "-o" + (tmp / "out"), "-y"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  for (size_t at = 0; at < r.err.size();) {
    const size_t end = r.err.find('\n', at);
    lines.push_back(r.err.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << r.err;
  EXPECT_EQ(lines[0].rfind("WARNING: SKIPPED: a\\x0AERROR: EXISTS: x: y: z: ", 0), 0u) << r.err;
  EXPECT_EQ(lines[1].rfind("WARNING: RENAMED: back\\x5Cx41\\y.txt: extracted as \"back_x41_y.txt\": ", 0), 0u) << r.err;
  EXPECT_EQ(lines[2].rfind("WARNING: SKIPPED: tab\\x09here\\x7F: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("ERROR: EXISTS"), r.err.find("a\\x0AERROR: EXISTS") + 5) << "only inside the escaped name";
}
