/*
 * Checks how text from a drop is split into paths, filtered down to absolute RAR paths for a path
 * style, marked as whole or cut pieces, ordered by name, and expanded when a folder is dropped.
 * Paths flow from parse_drop_data or parse_drop_pieces into keep_dropped_archives or
 * take_dropped_items, so these cases also fix what the later steps receive. The folder tests build
 * real files in a per-process scratch folder, because take_dropped_items looks at the disk.
 */
#include "engine/drop_intake.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using arkvane::keep_dropped_archives;
using arkvane::parse_drop_data;

// Only the blank separates paths: tabs and newlines stay inside a name. Braces group a name, but a
// brace inside a word cuts the word apart, as "{a {b} c}" giving "b" and "c" shows. Empty input
// gives no path, while "{}" gives one empty path.
TEST(DropData, ParsesAsTkdndDeliversIt) {
  struct Case {
    std::string data;
    std::vector<std::string> paths;
  } cases[] = {
      {"a.rar b.rar", {"a.rar", "b.rar"}},
      {"{my file.rar} b.rar", {"my file.rar", "b.rar"}},
      {"a.rar   b.rar", {"a.rar", "b.rar"}},
      {"  a.rar  ", {"a.rar"}},
      {"{}", {""}},
      {"}", {""}},
      {"x{a b}", {"a b"}},
      {"{a {b} c}", {"b", "c"}},
      {"a}b", {"a", "b"}},
      {"{a b", {"a b"}},
      {"{a b}c", {"a b", "c"}},
      {"{ a.rar}", {" a.rar"}},
      {"", {}},
      {"/home/u/テスト 資料.rar", {"/home/u/テスト", "資料.rar"}},
      {"{/home/u/テスト 資料.rar}", {"/home/u/テスト 資料.rar"}},
      {"a\tb.rar c\nd.rar", {"a\tb.rar", "c\nd.rar"}},  // only the blank separates
  };
  for (auto& c : cases) EXPECT_EQ(parse_drop_data(c.data), c.paths) << "[" << c.data << "]";
}

// The ".rar" ending is matched in any letter case. Input order and duplicates are kept, so
// "/u/c.rar" appears twice. "/.rar" passes because only the ending counts, while "/x.rar.txt", a
// trailing quote and the empty path are dropped.
TEST(DropData, KeepsAbsoluteRarPathsInAnyLetterCaseAndOrder) {
  EXPECT_EQ(keep_dropped_archives({"/a.txt", "/B.RAR", "/u/c.rar", "/d.Rar\"", "", "/.rar",
                                   "/x.rar.txt", "/u/c.rar"}),
            (std::vector<std::string>{"/B.RAR", "/u/c.rar", "/.rar", "/u/c.rar"}));
}

// Under Windows style a drive letter counts only when a slash of either kind follows it, so
// "D:c.rar", "\a.rar" and a bare "C:" are dropped. A UNC path needs both a server and a share. A
// path absolute in one style is never kept under the other.
TEST(DropData, KeepsOnlyAbsolutePaths) {
  using S = arkvane::PathStyle;
  struct Case {
    std::string data;
    S style;
    std::vector<std::string> kept;
  } cases[] = {
      // What the brace rule cuts out of a name is relative: never kept.
      {"{/home/u/my {x.rar}", S::Posix, {}},
      {"{/home/u/a{b}c.rar}", S::Posix, {}},
      {"/home/u/ok.rar x.rar ./y.rar ../z.rar ~/w.rar", S::Posix, {"/home/u/ok.rar"}},
      {"{/home/u/my file.rar} /srv/b.RAR", S::Posix, {"/home/u/my file.rar", "/srv/b.RAR"}},
      {"C:\\a.rar c:/b.rar D:c.rar \\a.rar C:", S::Windows, {"C:\\a.rar", "c:/b.rar"}},
      {"\\\\srv\\share\\x.rar \\\\srv\\x.rar \\\\\\share\\x.rar //srv/share/y.rar",
       S::Windows, {"\\\\srv\\share\\x.rar", "//srv/share/y.rar"}},
      {"/home/u/a.rar", S::Windows, {}},
      {"C:\\a.rar", S::Posix, {}},
  };
  for (auto& c : cases)
    EXPECT_EQ(keep_dropped_archives(parse_drop_data(c.data), c.style), c.kept) << "[" << c.data << "]";
}

// A piece is whole only when blanks or the ends of the input bound it. Any piece that a brace cut
// out of a word is not whole, even when it looks absolute, as "{/a}{/b}" shows.
TEST(DropData, OnlyPiecesThatStoodWholeAreWhole) {
  using arkvane::parse_drop_pieces;
  struct Case {
    std::string data;
    std::vector<std::pair<std::string, bool>> pieces;  // path, whole
  } cases[] = {
      {"/a /b", {{"/a", true}, {"/b", true}}},
      {"{/my dir} /b", {{"/my dir", true}, {"/b", true}}},
      {"  {/my dir}  ", {{"/my dir", true}}},
      // Cut out of "/dl/{1}.rar" and the like: never whole.
      {"/dl/{1}.rar", {{"1", false}, {".rar", false}}},
      {"{/dl/{1}.rar}", {{"1", false}, {".rar", false}}},
      {"/dl/}x", {{"/dl/", false}, {"x", false}}},
      {"x{/a b}", {{"/a b", false}}},
      {"{/a b}c", {{"/a b", false}, {"c", false}}},
      {"{/a b", {{"/a b", false}}},  // never closed
      {"{/a} {/b}", {{"/a", true}, {"/b", true}}},
      {"{/a}{/b}", {{"/a", false}, {"/b", false}}},  // no list Tcl writes
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& p : parse_drop_pieces(c.data)) got.emplace_back(p.path, p.whole);
    EXPECT_EQ(got, c.pieces) << "[" << c.data << "]";
    // Both parsers must find the same number of paths for each input.
    EXPECT_EQ(parse_drop_data(c.data).size(), got.size());
  }
}

// Each pair is compared both ways, and each name with itself must give false, so name_order must
// be a strict order. Digit runs compare by value, so "ep2" comes before "ep10". "ep1" comes before
// "ep01", and "ep10a" falls between "ep10" and "ep100".
TEST(DropData, NamesAreOrderedAsPeopleCount) {
  const std::vector<std::string> sorted = {"ep1.rar",  "ep01.rar", "ep2.rar", "ep10.rar", "ep10a.rar",
                                           "ep100.rar", "epA.rar", "x.rar",   "写真.rar"};
  for (size_t i = 0; i < sorted.size(); ++i)
    for (size_t j = 0; j < sorted.size(); ++j)
      EXPECT_EQ(arkvane::name_order(sorted[i], sorted[j]), i < j) << sorted[i] << " / " << sorted[j];
}

namespace {

namespace fs = std::filesystem;

struct Scratch {
  // The process id keeps parallel test processes apart. The folder is removed first, so leftovers
  // of an earlier run with the same id do not leak in.
  fs::path dir = fs::temp_directory_path() / ("arkvane_drop_intake_" + std::to_string(::getpid()));
  Scratch() {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Scratch() { fs::remove_all(dir); }
  void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";  // never read: only names count
  }
};

}  // namespace

// A dropped folder brings only the archives directly inside it, in name_order (a2, a10.RAR, b).
// "sub/deep.rar" and the directory "folder.rar" stay out. Loose archives follow in drop order, and
// loose.txt is the one item counted as left alone.
TEST(DroppedItems, FoldersBringTheArchivesDirectlyInsideThem) {
  using arkvane::DropPiece;
  using arkvane::take_dropped_items;
  Scratch s;
  const fs::path d = s.dir;
  for (const char* n : {"b.rar", "a10.RAR", "a2.rar", "note.txt", "sub/deep.rar"}) s.touch(d / "f" / n);
  fs::create_directories(d / "f" / "folder.rar");  // a folder named like an archive is no archive
  fs::create_directories(d / "empty");
  // The archives found through the link keep the link's name in their paths.
  fs::create_symlink(d / "f", d / "link to f");
  s.touch(d / "loose.rar");
  s.touch(d / "loose.txt");

  struct Case {
    const char* name;
    std::vector<DropPiece> pieces;
    std::vector<std::string> archives;
    size_t left_alone;
    size_t notes;
  } cases[] = {
      {"a folder among files",
       {{(d / "f").string(), true}, {(d / "loose.rar").string(), true}, {(d / "loose.txt").string(), true}},
       {(d / "f" / "a2.rar").string(), (d / "f" / "a10.RAR").string(), (d / "f" / "b.rar").string(),
        (d / "loose.rar").string()},
       1, 0},
      {"a link to a folder", {{(d / "link to f").string(), true}},
       {(d / "link to f" / "a2.rar").string(), (d / "link to f" / "a10.RAR").string(),
        (d / "link to f" / "b.rar").string()},
       0, 0},
      {"a folder without archives", {{(d / "empty").string(), true}}, {}, 1, 0},
      // A folder cut out of a longer name is not what was dropped.
      {"a folder that is no whole piece", {{(d / "f").string() + "/", false}, {"1", false}}, {}, 1, 0},
      {"a missing folder", {{(d / "gone").string(), true}}, {}, 1, 0},
      {"a missing archive is taken as it is", {{(d / "gone.rar").string(), true}}, {(d / "gone.rar").string()}, 0, 0},
      {"relative pieces are nothing", {{"x.rar", false}, {"f", true}}, {}, 0, 0},
  };
  // A missing folder, a folder without archives and a folder piece that is not whole each count as
  // left alone. A missing ".rar" is taken by its name alone, and relative pieces count neither
  // way.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto items = take_dropped_items(c.pieces, arkvane::PathStyle::Posix);
    EXPECT_EQ(items.archives, c.archives);
    EXPECT_EQ(items.left_alone, c.left_alone);
    EXPECT_EQ(items.notes.size(), c.notes);
  }
}

// A set of volumes counts as one item toward the folder limit, so 99 single archives and the 150
// "film.partN.rar" volumes make 100 items. The first call then returns all 249 files with no note.
TEST(DroppedItems, AFolderMayBringAHundredItemsASetCountingOnce) {
  using arkvane::MAX_ARCHIVES_FROM_A_FOLDER;
  Scratch s;
  // A hundred archives and a set of 150 volumes: 101 items, 250 files.
  const fs::path full = s.dir / "full";
  for (size_t i = 0; i < MAX_ARCHIVES_FROM_A_FOLDER - 1; ++i) s.touch(full / ("a" + std::to_string(i) + ".rar"));
  for (int v = 1; v <= 150; ++v) s.touch(full / ("film.part" + std::to_string(v) + ".rar"));
  auto items = arkvane::take_dropped_items({{full.string(), true}}, arkvane::PathStyle::Posix);
  EXPECT_EQ(items.archives.size(), MAX_ARCHIVES_FROM_A_FOLDER - 1 + 150);
  EXPECT_TRUE(items.notes.empty());

  // Now the folder holds 101 items, so it brings nothing and leaves one note. The other dropped
  // archive is still taken, and the refused folder is not counted as left alone.
  s.touch(full / "one more.rar");
  items = arkvane::take_dropped_items({{full.string(), true}, {(s.dir / "x.rar").string(), true}},
                                      arkvane::PathStyle::Posix);
  EXPECT_EQ(items.archives, std::vector<std::string>{(s.dir / "x.rar").string()});
  EXPECT_EQ(items.left_alone, 0u);
  ASSERT_EQ(items.notes.size(), 1u);
  EXPECT_EQ(items.notes[0], "フォルダ内のRARファイルが多すぎるため何も変換しませんでした(101件、1つのフォルダから100件まで): '" +
                                full.string() + "'");
}
