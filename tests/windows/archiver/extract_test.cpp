// res\7z.exe x under wine: the archiver as the program runs it, a real
// child process, on archives written by the fixture writer.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstring>

#include "rar_writer.h"
#include "win_files.h"

using namespace arkvane::testing;
using namespace arkvane::wintest;
using Kind = RarEntry::Kind;
using Format = RarOptions::Format;

namespace {

RunResult extract(const std::string& archive, const std::string& out, const std::vector<std::string>& env = {}) {
  return run(archiver_exe(), {"x", "-y", "-o" + out, "-bsp1", archive}, 120000, env);
}

std::string pseudo_random(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

/// The lines of the child's standard error, as ANSI text (ASCII here).
bool has_line_starting(const std::string& err, const std::string& start) {
  size_t at = 0;
  while (at < err.size()) {
    const size_t end = err.find('\n', at);
    if (err.compare(at, start.size(), start) == 0) return true;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

struct ExtractCase {
  const char* label;
  Format format;
  std::vector<RarEntry> entries;
  std::map<std::string, std::string> tree;  ///< the whole folder afterwards
  std::vector<std::string> warnings;       ///< lines that must be there (ASCII names)
};

}  // namespace

// Every case is a clean archive: the folder must hold exactly the tree, and
// the warnings name what changed on the way.
TEST(Extract, ArchivesBecomeTheirTreeWithNamesWindowsCanHold) {
  const std::string big = pseudo_random(300000, 7);
  // RAR4 names without a Unicode form: bytes of the packing machine's code
  // page (0x5C is a trail byte of 表 and ソ, not a separator), else CP437.
  RarEntry cp932{Kind::File, "", "hyou"};
  cp932.legacy_name = "\x95\x5c\\\x83\x5c\x83\x74\x83\x67.txt";  // 表\ソフト.txt
  RarEntry latin{Kind::File, "", "dos"};
  latin.legacy_name = "caf\x82.txt";  // café.txt in CP437
  const std::vector<ExtractCase> cases = {
      {"rar5 japanese names",
       Format::Rar5,
       {{Kind::Directory, "日本語フォルダ", ""},
        {Kind::File, "日本語フォルダ/説明書.txt", "読んでください\r\n"},
        {Kind::File, "表計算.bin", big, false, 0, false, /*blake2sp=*/true},
        {Kind::File, "空.txt", ""}},
       {{"日本語フォルダ", "<folder>"},
        {"日本語フォルダ/説明書.txt", "読んでください\r\n"},
        {"表計算.bin", big},
        {"空.txt", ""}},
       {}},
      {"rar4 japanese names",
       Format::Rar4,
       {{Kind::File, "データ/ファイル一覧.txt", "一覧"}, {Kind::File, "ｶﾅ.txt", "half-width"}},
       {{"データ", "<folder>"}, {"データ/ファイル一覧.txt", "一覧"}, {"ｶﾅ.txt", "half-width"}},
       {}},
      {"rar4 code page names", Format::Rar4, {cp932, {Kind::File, "ascii.txt", "a"}},
       {{"表", "<folder>"}, {"表/ソフト.txt", "hyou"}, {"ascii.txt", "a"}}, {}},
      {"rar4 cp437 names", Format::Rar4, {latin}, {{"café.txt", "dos"}}, {}},
      {"a file, then a folder of its name: the file moves beside it",
       Format::Rar5,
       {{Kind::File, "x", "old"}, {Kind::File, "x/y.txt", "new"}},
       {{"x", "<folder>"}, {"x/y.txt", "new"}, {"x (2)", "old"}},
       {"WARNING: RENAMED: x: extracted as \"x (2)\": "}},
      {"names windows cannot hold",
       Format::Rar5,
       {{Kind::File, "notes.txt:stream", "stream?"},
        {Kind::File, "c:drive.txt", "no drive: a name of its own"},
        {Kind::File, "what?*.txt", "q"},
        {Kind::File, "x<y>|\"z\".txt", "angles"},
        {Kind::File, "CON", "console"},
        {Kind::File, "nul.tar.gz", "null"},
        {Kind::File, "Com7.txt", "port"},
        {Kind::File, "trailing. .", "dots"},
        {Kind::File, "tab\there.txt", "control"},
        {Kind::File, "back\\slash.txt", "one name"},
        {Kind::File, "dir./inner.txt", "inner"},
        {Kind::File, "console.txt", "not reserved"}},
       {{"notes.txt_stream", "stream?"},
        {"c_drive.txt", "no drive: a name of its own"},
        {"what__.txt", "q"},
        {"x_y___z_.txt", "angles"},
        {"CON_", "console"},
        {"nul_.tar.gz", "null"},
        {"Com7_.txt", "port"},
        {"trailing___", "dots"},
        {"tab_here.txt", "control"},
        {"back_slash.txt", "one name"},
        {"dir_", "<folder>"},
        {"dir_/inner.txt", "inner"},
        {"console.txt", "not reserved"}},
       {"WARNING: RENAMED: notes.txt:stream: extracted as \"notes.txt_stream\": ",
        "WARNING: RENAMED: c:drive.txt: extracted as \"c_drive.txt\": ",
        "WARNING: RENAMED: CON: extracted as \"CON_\": ",
        "WARNING: RENAMED: nul.tar.gz: extracted as \"nul_.tar.gz\": ",
        "WARNING: RENAMED: trailing. .: extracted as \"trailing___\": ",
        "WARNING: RENAMED: back\\slash.txt: extracted as \"back_slash.txt\": "}},
      {"two names that become one: both kept",
       Format::Rar5,
       {{Kind::File, "ab:c.txt", "first"}, {Kind::File, "ab?c.txt", "second"}},
       {{"ab_c.txt", "first"}, {"ab_c (2).txt", "second"}},
       {"WARNING: RENAMED: ab:c.txt: extracted as \"ab_c.txt\": ",
        "WARNING: RENAMED: ab?c.txt: extracted as \"ab_c (2).txt\": "}},
      {"names that differ only in case are one name on Windows: both kept",
       Format::Rar5,
       {{Kind::File, "Read.me", "one"},
        {Kind::File, "READ.ME", "two"},
        {Kind::Directory, "Docs", ""},
        {Kind::File, "docs/a.txt", "a"},
        {Kind::File, "DOCS", "a file over a folder"}},
       {{"Read.me", "one"}, {"READ (2).ME", "two"}, {"Docs", "<folder>"}, {"Docs/a.txt", "a"},
        {"DOCS (2)", "a file over a folder"}},
       {"WARNING: RENAMED: READ.ME: extracted as \"READ (2).ME\": ",
        "WARNING: RENAMED: docs/a.txt: extracted as \"Docs/a.txt\": ",
        "WARNING: RENAMED: DOCS: extracted as \"DOCS (2)\": "}},
      // Symbolic links: links_test.cpp.
      {"a hard link becomes a copy",
       Format::Rar5,
       {{Kind::File, "target.txt", "the content"}, {Kind::Hardlink, "hard.txt", "target.txt"}},
       {{"target.txt", "the content"}, {"hard.txt", "the content"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string dir = fresh_folder("extract");
    const std::string archive = dir + "\\" + "アーカイブ " + c.label + ".rar";
    RarOptions o;
    o.format = c.format;
    write_file(archive, rar_bytes(c.entries, o));
    const RunResult r = extract(archive, dir + "\\out");
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(tree_of(dir + "\\out"), c.tree) << r.err;
    for (const auto& w : c.warnings) EXPECT_TRUE(has_line_starting(r.err, w)) << w << "\n" << r.err;
    EXPECT_EQ(r.err.find("ERROR:"), std::string::npos) << r.err;
    // -bsp1: 7-Zip's progress form, the last update erased again.
    EXPECT_NE(r.out.find("100%"), std::string::npos) << r.out;
  }
}

// Names Windows takes as one (letter case, forbidden characters), names it
// cannot hold and links before their target: every entry's content is in
// the folder, under a free name where its own is taken.
TEST(Extract, EveryContentIsKeptUnderANameWindowsHolds) {
  RarEntry old_version{Kind::File, "v.txt", "old"};
  old_version.version = 1;
  // An entry whose header carries data is a file whatever its attributes
  // say: libarchive, which takes it for a folder, gives its data all the same.
  RarEntry budget{Kind::File, "budget", pseudo_random(150, 11)};
  budget.host = RarEntry::Host::Windows;
  budget.attributes = 0x10;
  RarEntry unix_budget = budget;
  unix_budget.host = RarEntry::Host::Unix;
  unix_budget.attributes = 040755;
  const std::vector<ExtractCase> cases = {
      {"letter case", Format::Rar5,
       {{Kind::File, "A.txt", "upper"}, {Kind::File, "a.txt", "lower"}, {Kind::File, "Ä.txt", "umlaut upper"},
        {Kind::File, "ä.txt", "umlaut lower"}},
       {{"A.txt", "upper"}, {"a (2).txt", "lower"}, {"Ä.txt", "umlaut upper"}, {"ä (2).txt", "umlaut lower"}},
       {"WARNING: RENAMED: a.txt: extracted as \"a (2).txt\": "}},
      {"letter case between files and folders", Format::Rar4,
       {{Kind::Directory, "X", ""}, {Kind::File, "x", "file x"}, {Kind::File, "y", "file y"},
        {Kind::File, "Y/in.txt", "in Y"}},
       {{"X", "<folder>"}, {"x (2)", "file x"}, {"Y", "<folder>"}, {"Y/in.txt", "in Y"}, {"y (2)", "file y"}},
       {"WARNING: RENAMED: x: extracted as \"x (2)\": ", "WARNING: RENAMED: y: extracted as \"y (2)\": "}},
      {"dots, drives and repeated names", Format::Rar5,
       {{Kind::File, "..", "dots"}, {Kind::File, "C:", "drive"}, {Kind::File, "C:n.txt", "drive n"},
        {Kind::File, "n.txt", "n"}, {Kind::File, "N.TXT", "N"}},
       {{"__", "dots"}, {"C_", "drive"}, {"C_n.txt", "drive n"}, {"n.txt", "n"}, {"N (2).TXT", "N"}},
       {"WARNING: RENAMED: ..: extracted as \"__\": ", "WARNING: RENAMED: C:: extracted as \"C_\": ",
        "WARNING: RENAMED: C:n.txt: extracted as \"C_n.txt\": ", "WARNING: RENAMED: N.TXT: extracted as \"N (2).TXT\": "}},
      // A ':' is no drive: "a:b.txt" is neither "b.txt" nor the archive's own
      // "a_b.txt", which both keep their names.
      {"a name with a colon beside the names it could become", Format::Rar5,
       {{Kind::File, "a:b.txt", "colon"}, {Kind::File, "b.txt", "b"}, {Kind::File, "a_b.txt", "underscore"}},
       {{"a_b (2).txt", "colon"}, {"b.txt", "b"}, {"a_b.txt", "underscore"}},
       {"WARNING: RENAMED: a:b.txt: extracted as \"a_b (2).txt\": "}},
      {"a hard link and a copy before their target, an older version", Format::Rar5,
       {{Kind::Hardlink, "early.txt", "target.txt"}, {Kind::FileCopy, "copy.txt", "target.txt"},
        {Kind::File, "target.txt", "the content"}, old_version, {Kind::File, "v.txt", "new"}},
       {{"early.txt", "the content"}, {"copy.txt", "the content"}, {"target.txt", "the content"},
        {"v.txt;1", "old"}, {"v.txt", "new"}},
       {"WARNING: RENAMED: v.txt: extracted as \"v.txt;1\": "}},
      {"rar4 data under Windows folder attributes", Format::Rar4, {budget, {Kind::File, "after.txt", "after"}},
       {{"budget", budget.data}, {"after.txt", "after"}}, {}},
      {"rar4 data under a Unix folder mode", Format::Rar4, {unix_budget, {Kind::File, "after.txt", "after"}},
       {{"budget", budget.data}, {"after.txt", "after"}}, {}},
      {"rar5 data under Windows folder attributes", Format::Rar5, {budget, {Kind::File, "after.txt", "after"}},
       {{"budget", budget.data}, {"after.txt", "after"}}, {}},
      // A byte that is no UTF-8 has no character in a UTF-16 name: '_', in
      // a long name before it is cut (which then keeps its start and its
      // extension, never empty nor a hidden ".txt").
      {"bytes that are no UTF-8", Format::Rar5,
       {{Kind::File, "caf\xE9.txt", "latin-1"}, {Kind::File, std::string(300, '\x80'), "all invalid"},
        {Kind::File, "x" + std::string(300, '\x80') + ".txt", "x, then invalid"}},
       {{"caf_.txt", "latin-1"}, {std::string(255, '_'), "all invalid"}, {"x" + std::string(250, '_') + ".txt", "x, then invalid"}},
       {}},
      // Windows holds 255 UTF-16 units per name (a hundred kanji fit); wine
      // keeps names in the host's 255 bytes of UTF-8, so only ASCII names
      // show the cut here.
      {"long names", Format::Rar5,
       {{Kind::File, std::string(300, 'l') + ".txt", "long"}, {Kind::File, std::string(300, 'l') + "2.txt", "long too"}},
       {{std::string(251, 'l') + ".txt", "long"}, {std::string(247, 'l') + " (2).txt", "long too"}},
       {"WARNING: RENAMED: " + std::string(300, 'l') + ".txt: extracted as \"" + std::string(251, 'l') + ".txt\": "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string dir = fresh_folder("names");
    RarOptions o;
    o.format = c.format;
    write_file(dir + "\\names.rar", rar_bytes(c.entries, o));
    const RunResult r = extract(dir + "\\names.rar", dir + "\\out");
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(tree_of(dir + "\\out"), c.tree) << r.err;
    for (const auto& w : c.warnings) EXPECT_TRUE(has_line_starting(r.err, w)) << w << "\n" << r.err;
  }
}

TEST(Extract, AChangedDataByteFailsAndLeavesTheFolderAsItWas) {
  const std::string content = pseudo_random(50000, 3);
  for (Format format : {Format::Rar5, Format::Rar4}) {
    SCOPED_TRACE(format == Format::Rar5 ? "rar5" : "rar4");
    const std::string dir = fresh_folder("flipped");
    RarOptions o;
    o.format = format;
    std::string bytes = rar_bytes({{Kind::File, "first.txt", "fine"}, {Kind::File, "データ.bin", content}}, o);
    const size_t at = bytes.find(content.substr(20000, 32));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 5] = static_cast<char>(bytes[at + 5] ^ 0x55);
    write_file(dir + "\\damaged.rar", bytes);
    make_folder(dir + "\\out");
    write_file(dir + "\\out\\was-there.txt", "kept");
    const RunResult r = extract(dir + "\\damaged.rar", dir + "\\out");
    EXPECT_EQ(r.exit_code, 2u) << r.err;
    EXPECT_TRUE(has_line_starting(r.err, "ERROR: CHECKSUM: ")) << r.err;
    EXPECT_NE(r.err.find("damaged.rar\n"), std::string::npos) << r.err;
    const std::map<std::string, std::string> only_before{{"was-there.txt", "kept"}};
    EXPECT_EQ(tree_of(dir + "\\out"), only_before);
  }
}

namespace {

/// A folder's last-write time as Unix time, or -1.
int64_t folder_mtime(const std::string& path) {
  HANDLE h = CreateFileW(long_form(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  FILETIME written{};
  const bool ok = GetFileTime(h, nullptr, nullptr, &written);
  CloseHandle(h);
  if (!ok) return -1;
  const uint64_t t = (uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime;
  return static_cast<int64_t>(t / 10000000ULL) - 11644473600LL;
}

/// The UTC time of each ZIP entry's extended-timestamp field (0x5455), from
/// its central directory.
std::map<std::string, int64_t> zip_entry_times(const std::string& zip) {
  std::map<std::string, int64_t> times;
  const std::string z = read_file(zip).value_or("");
  auto u16 = [&](size_t at) { return static_cast<size_t>(static_cast<uint8_t>(z[at]) | static_cast<uint8_t>(z[at + 1]) << 8); };
  for (size_t at = z.find("PK\x01\x02"); at != std::string::npos && at + 46 <= z.size();
       at = z.find("PK\x01\x02", at + 4)) {
    const size_t name_len = u16(at + 28), extra_len = u16(at + 30);
    if (at + 46 + name_len + extra_len > z.size()) break;
    const std::string name = z.substr(at + 46, name_len);
    for (size_t e = at + 46 + name_len; e + 4 <= at + 46 + name_len + extra_len;) {
      const size_t tag = u16(e), size = u16(e + 2);
      if (tag == 0x5455 && size >= 5 && (z[e + 4] & 1)) {
        int32_t t = 0;
        std::memcpy(&t, z.data() + e + 5, 4);
        times[name] = t;
      }
      e += 4 + size;
    }
  }
  return times;
}

}  // namespace

// Folders get the archive's times once their content is in them (each file
// written into a folder moves the folder's time to now), and the ZIP made of
// them carries those times.
TEST(Extract, FoldersKeepTheArchivesTimesIntoTheZip) {
  constexpr int64_t k20010203 = 981201600, k20020304 = 1015243200;  // noon UTC, even seconds for RAR4
  for (Format format : {Format::Rar5, Format::Rar4}) {
    SCOPED_TRACE(format == Format::Rar5 ? "rar5" : "rar4");
    const std::string dir = fresh_folder("times");
    RarEntry folder{Kind::Directory, "フォルダ", ""};
    folder.mtime = k20010203;
    RarEntry sub{Kind::Directory, "フォルダ/sub", ""};
    sub.mtime = k20020304;
    RarOptions o;
    o.format = format;
    write_file(dir + "\\times.rar", rar_bytes({folder, {Kind::File, "フォルダ/a.txt", "alpha"}, sub,
                                                {Kind::File, "フォルダ/sub/b.txt", "beta"}},
                                               o));
    RunResult r = extract(dir + "\\times.rar", dir + "\\out");
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(folder_mtime(dir + "\\out\\フォルダ"), k20010203);
    EXPECT_EQ(folder_mtime(dir + "\\out\\フォルダ\\sub"), k20020304);
    r = run(archiver_exe(), {"a", "-tzip", "-y", dir + "\\times.zip", dir + "\\out\\*"});
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    const auto times = zip_entry_times(dir + "\\times.zip");
    EXPECT_EQ(times.count("フォルダ/") ? times.at("フォルダ/") : -1, k20010203);
    EXPECT_EQ(times.count("フォルダ/sub/") ? times.at("フォルダ/sub/") : -1, k20020304);
  }
}

TEST(Extract, ASetGivenItsSecondVolumeIsReadFromTheFirst) {
  const std::string dir = fresh_folder("volumes");
  const std::string big = pseudo_random(70000, 5);
  RarOptions o;
  o.volume_data_size = 40000;
  // The writer takes narrow paths; the volumes then get Japanese names, so
  // that they are opened through UTF-16 names.
  const std::vector<std::string> written =
      write_rar(dir + "\\set", {{Kind::File, "大きい.bin", big}, {Kind::File, "small.txt", "small"}}, o);
  ASSERT_EQ(written.size(), 2u);
  std::vector<std::string> volumes;
  for (size_t i = 0; i < written.size(); ++i) {
    volumes.push_back(dir + "\\セット.part" + std::to_string(i + 1) + ".rar");
    ASSERT_TRUE(::MoveFileW(long_form(written[i]).c_str(), long_form(volumes[i]).c_str()));
  }
  const RunResult r = extract(volumes[1], dir + "\\out");
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  const std::map<std::string, std::string> want{{"大きい.bin", big}, {"small.txt", "small"}};
  EXPECT_EQ(tree_of(dir + "\\out"), want);

  // Without its first volume the set cannot be read, and the error says so.
  ASSERT_TRUE(::DeleteFileW(long_form(volumes[0]).c_str()));
  const RunResult missing = extract(volumes[1], dir + "\\out2");
  EXPECT_EQ(missing.exit_code, 2u);
  EXPECT_TRUE(has_line_starting(missing.err, "ERROR: MISSING_VOLUME: ")) << missing.err;
}

// RAR4 with the solid flag, which libarchive refuses: libunarr
// (res\unarr.dll) reads it through one stream over the set's volumes, and
// the writing side holds its bytes against the headers. The Japanese
// volume names make the stream open its volumes by UTF-16 names.
TEST(Extract, SolidRar4ArchivesAreReadByLibunarrAndHeldToTheirHeaders) {
  const std::string big = pseudo_random(90000, 5);
  std::vector<RarEntry> entries = {{Kind::File, "a.txt", "alpha"},
                                   {Kind::Directory, "フォルダ", ""},
                                   {Kind::File, "フォルダ/big.bin", big},
                                   {Kind::File, "z.txt", "omega"}};
  for (size_t i = 1; i < entries.size(); ++i) entries[i].solid = true;
  const std::map<std::string, std::string> tree{
      {"a.txt", "alpha"}, {"フォルダ", "<folder>"}, {"フォルダ/big.bin", big}, {"z.txt", "omega"}};
  const std::string needle = big.substr(3000, 16);
  struct Case {
    const char* label;
    size_t volume_size;
    bool solid_comment;
    const char* fault;  // "" / "damage" (a changed byte of big.bin) / "cut" (the last volume halved)
    std::vector<std::string> env;
    unsigned exit_code;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"one volume", 0, false, "", {}, 0, ""},
      {"a set, big.bin split over four volumes", 20000, false, "", {}, 0, ""},
      {"a solid comment sub-header", 40000, true, "", {}, 0, ""},
      {"libunarr's bytes changed in passing", 20000, false, "", {"ARKVANE_7Z_TEST_DAMAGE_LIBARCHIVE=1"}, 2, "CHECKSUM"},
      {"a changed byte in the data", 20000, false, "damage", {}, 2, "CHECKSUM"},
      {"the last volume cut short", 20000, false, "cut", {}, 2, "DAMAGED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string dir = fresh_folder("solid");
    RarOptions o;
    o.format = Format::Rar4;
    o.volume_data_size = c.volume_size;
    o.rar4_solid_comment = c.solid_comment;
    auto written = write_rar(dir + "\\set", c.solid_comment ? [&] {
      auto plain = entries;
      for (auto& e : plain) e.solid = false;
      return plain;
    }() : entries, o);
    std::vector<std::string> volumes;
    for (size_t i = 0; i < written.size(); ++i) {
      volumes.push_back(written.size() == 1 ? dir + "\\ソリッド.rar"
                                            : dir + "\\ソリッド.part" + std::to_string(i + 1) + ".rar");
      ASSERT_TRUE(::MoveFileW(long_form(written[i]).c_str(), long_form(volumes[i]).c_str()));
    }
    if (std::string(c.fault) == "damage") {
      for (const auto& v : volumes) {
        std::string bytes = *read_file(v);
        const size_t at = bytes.find(needle);
        if (at == std::string::npos) continue;
        bytes[at + 5] = static_cast<char>(bytes[at + 5] ^ 0x40);
        write_file(v, bytes);
      }
    } else if (std::string(c.fault) == "cut") {
      const std::string bytes = *read_file(volumes.back());
      write_file(volumes.back(), bytes.substr(0, bytes.size() / 2));
    }
    const RunResult r = extract(volumes.front(), dir + "\\out", c.env);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.exit_code == 0) {
      EXPECT_EQ(tree_of(dir + "\\out"), tree);
    } else {
      EXPECT_TRUE(has_line_starting(r.err, std::string("ERROR: ") + c.key + ": ")) << r.err;
      EXPECT_EQ(tree_of(dir + "\\out"), (std::map<std::string, std::string>{})) << "nothing may be left";
    }
  }
}

TEST(Extract, PathsLongerThan260CharactersAreWritten) {
  const std::string dir = fresh_folder("long");
  std::string out = dir + "\\out";
  for (int i = 0; i < 4; ++i) out += "\\" + std::string(60, static_cast<char>('a' + i));
  const std::string inner = std::string(80, 'x') + "/" + std::string(80, 'y') + ".txt";
  write_file(dir + "\\long.rar", rar_bytes({{Kind::File, inner, "deep"}}));
  const std::string file = out + "\\" + std::string(80, 'x') + "\\" + std::string(80, 'y') + ".txt";
  ASSERT_GT(file.size(), 400u);
  const RunResult r = extract(dir + "\\long.rar", out);
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(read_file(file).value_or("<missing>"), "deep");
}

TEST(Extract, BadInputFailsWithItsKey) {
  const std::string dir = fresh_folder("bad");
  write_file(dir + "\\text.rar", "no archive at all\n");
  RarOptions encrypted;
  encrypted.encrypted_headers = true;
  write_file(dir + "\\locked.rar", rar_bytes({{Kind::File, "a.txt", "a"}}, encrypted));
  // Data under RAR5's folder flag, which libarchive will not read: the
  // archive fails rather than convert without it.
  RarEntry flagged{Kind::File, "budget", pseudo_random(150, 11)};
  flagged.folder_flag = true;
  write_file(dir + "\\flagged.rar", rar_bytes({flagged, {Kind::File, "after.txt", "after"}}));
  // A RAR5 archive cut exactly between two files, without the end header
  // that RAR5 always writes (8 bytes here): the second file is gone.
  const std::string first_only = rar_bytes({{Kind::File, "one.txt", "one"}});
  const std::string both = rar_bytes({{Kind::File, "one.txt", "one"}, {Kind::File, "two.txt", "two"}});
  write_file(dir + "\\cut.rar", both.substr(0, first_only.size() - 8));
  struct Case {
    const char* archive;
    const char* key;
  };
  for (const Case& c : {Case{"text.rar", "NOT_RAR"}, Case{"locked.rar", "ENCRYPTED"}, Case{"absent.rar", "NOT_FOUND"},
                       Case{"flagged.rar", "DAMAGED"}, Case{"cut.rar", "DAMAGED"}}) {
    SCOPED_TRACE(c.archive);
    const RunResult r = extract(dir + "\\" + c.archive, dir + "\\out");
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_TRUE(has_line_starting(r.err, std::string("ERROR: ") + c.key + ": ")) << r.err;
    EXPECT_NE(r.err.find(c.archive), std::string::npos) << r.err;
  }
  const RunResult bad_switch = run(archiver_exe(), {"x", "-p", dir + "\\text.rar"});
  EXPECT_EQ(bad_switch.exit_code, 7u);
}

// A decoder that stops making progress: the watchdog ends the process with
// exit code 2 and an error line, and the folder is emptied first.
TEST(Extract, AStalledDecoderIsStoppedByTheWatchdog) {
  const std::string dir = fresh_folder("stall");
  write_file(dir + "\\slow.rar", rar_bytes({{Kind::File, "a.txt", "alpha"}, {Kind::File, "b.txt", pseudo_random(3000, 1)}}));
  const RunResult r = extract(dir + "\\slow.rar", dir + "\\out",
                              {"ARKVANE_7Z_TEST_HANG_LIBARCHIVE=1", "ARKVANE_7Z_TEST_STALL_LIMIT_MS=1500"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 2u) << r.err;
  EXPECT_TRUE(has_line_starting(r.err, "ERROR: DAMAGED: : libarchive stopped making progress")) << r.err;
  EXPECT_EQ(tree_of(dir + "\\out"), (std::map<std::string, std::string>{}));
}

// A decoder that reads on without writing (here a large recovery record,
// read through slowly by a test seam, as the skipped part of a solid archive
// is) is not abandoned: input read counts as progress too.
TEST(Extract, ADecoderThatOnlyReadsIsNotAbandoned) {
  const std::string dir = fresh_folder("reading");
  RarOptions o;
  o.recovery_record = 512 << 10;
  write_file(dir + "\\rr.rar", rar_bytes({{Kind::File, "a.txt", "alpha"}}, o));
  const RunResult r = extract(dir + "\\rr.rar", dir + "\\out",
                              {"ARKVANE_7Z_TEST_SLOW_INPUT_MS=40", "ARKVANE_7Z_TEST_STALL_LIMIT_MS=1500"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(tree_of(dir + "\\out"), (std::map<std::string, std::string>{{"a.txt", "alpha"}}));
}
