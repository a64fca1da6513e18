// Grouping a batch's paths into items: one per multi-volume set.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "engine/volume_sets.h"
#include "engine_test_support.h"

using namespace arkvane;
using namespace arkvane::testing;
using Kind = RarEntry::Kind;

namespace {

// Two entries, with a.bin large enough that make_set's 15000-byte volume data cuts it over several
// volumes; the tests assert at least four before relying on film[3].
std::vector<RarEntry> content() {
  return {{Kind::File, "a.bin", std::string(50000, 'a')}, {Kind::File, "b.txt", "b"}};
}

// Overrides only volume_data_size and keeps the caller's format and naming options; the returned
// paths list the first volume at [0], as every test here indexes them.
std::vector<std::string> make_set(const std::string& base, RarOptions o = {}) {
  o.volume_data_size = 15000;
  return write_rar(base, content(), o);
}

}  // namespace

// group_volume_sets yields one item per set, ordered by the first mention of any of its members;
// path is the set's first volume and volumes is the whole set in order, whichever member was
// named.
TEST_F(EngineTest, VolumeSetsOneItemPerSetFromItsFirstVolumeInTheOrderOfFirstMention) {
  const std::string tmp = root.string();
  const auto film = make_set(tmp + "/film");  // film.part1.rar … film.part4.rar
  ASSERT_GE(film.size(), 4u);
  // A later volume of another set, named as if it followed film's last one:
  // never a volume of film's set, so never disposed of with it.
  const auto other = make_set(tmp + "/other");
  // Named film.partN+1.rar but taken from another set: the grouping has to read headers, so
  // film_item's volumes stop at film's own last volume and this copy is neither grouped nor
  // disposed of with film.
  fs::copy_file(other[1], tmp + "/film.part" + std::to_string(film.size() + 1) + ".rar");
  const auto plain = write_rar(tmp + "/plain", content()).front();
  RarOptions old;
  old.format = RarOptions::Format::Rar4;
  old.old_volume_names = true;
  const auto oldset = make_set(tmp + "/old", old);  // old.rar, old.r00, …
  // write_rar with this base gives a single archive, not a volume, despite its .part2 name.
  const auto lone = write_rar(tmp + "/lone.part2", content()).front();  // named like a volume, is none
  RarOptions r4;
  r4.format = RarOptions::Format::Rar4;
  const auto set4 = make_set(tmp + "/four", r4);
  // A set whose second volume was replaced by an unrelated plain archive:
  // its headers do not make it a volume, so the set ends before it.
  const auto cut = make_set(tmp + "/cut");
  // cut[1] keeps its volume name but now holds a plain archive, so the expected set for cut is
  // cut[0] alone.
  fs::copy_file(plain, cut[1], fs::copy_options::overwrite_existing);

  struct Want {
    std::string path;
    std::vector<std::string> volumes;
  };
  struct Case {
    const char* label;
    std::vector<std::string> given;
    std::vector<Want> want;
  };
  // Every case that names any film volume expects this same single item.
  const Want film_item{film[0], film};
  const std::vector<Case> cases = {
      {"whole set", film, {film_item}},
      {"shuffled", {film[2], film[0], film[3], film[1]}, {film_item}},
      {"a later volume alone", {film[2]}, {film_item}},
      // A file named twice is one item, as a set named through two volumes is.
      {"mixed with ordinary archives", {plain, film[1], plain, film[3], film[0]}, {{plain, {plain}}, film_item}},
      {"old-style RAR4 set", {oldset[0]}, {{oldset[0], oldset}}},
      {"RAR4 set with new names, a later volume", {set4[1], set4[0]}, {{set4[0], set4}}},
      {"a lone x.part2.rar that is no volume", {lone}, {{lone, {lone}}}},
      {"a plain archive where the second volume should be", {cut[0]}, {{cut[0], {cut[0]}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto got = group_volume_sets(c.given);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].path, c.want[i].path);
      EXPECT_EQ(got[i].volumes, c.want[i].volumes);
    }
  }
}

// film[3] is given but lies beyond the removed film[2], so it drops out of the set; then, with
// film[0] removed too, path still names the absent first volume, first_volume_missing is set and
// named keeps the path the caller gave.
TEST_F(EngineTest, VolumeSetsAMissingVolumeEndsTheSetAndAMissingFirstIsStillNamed) {
  const std::string tmp = root.string();
  const auto film = make_set(tmp + "/film");
  ASSERT_GE(film.size(), 4u);
  std::filesystem::remove(film[2]);
  auto got = group_volume_sets({film[3], film[1]});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, film[0]);
  EXPECT_EQ(got[0].volumes, (std::vector<std::string>{film[0], film[1]}));

  std::filesystem::remove(film[0]);
  got = group_volume_sets({film[1]});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, film[0]) << "the conversion then names the missing first volume";
  EXPECT_TRUE(got[0].first_volume_missing);
  EXPECT_EQ(got[0].named, film[1]);
}

// Duplicates are found by the file they reach, not by spelling: "..", a link to the file and a
// link to a folder all collapse, and the item keeps the spelling named first, as the link case
// shows.
TEST_F(EngineTest, VolumeSetsTheSameFileNamedTwiceIsOneItem) {
  const std::string tmp = root.string();
  const auto plain = write_rar(tmp + "/plain", content()).front();
  const auto other = write_rar(tmp + "/other", content()).front();
  const auto film = make_set(tmp + "/film");
  fs::create_directories(root / "sub");
  fs::create_symlink(plain, root / "link.rar");
  // root/sub/up points back at root, so sub/up/plain.rar and sub/up/film.part1.rar reach the same
  // files as plain and film[0].
  fs::create_directory_symlink(root, root / "sub" / "up");
  const std::string dotted = tmp + "/sub/../plain.rar";
  const std::string through_link = tmp + "/sub/up/plain.rar";
  const std::string missing = tmp + "/missing.rar";
  struct Case {
    const char* label;
    std::vector<std::string> given;
    std::vector<std::string> items;  // the items' paths, as first named
  } cases[] = {
      {"twice as it is", {plain, plain}, {plain}},
      {"with .. in the path", {plain, dotted}, {plain}},
      {"through a link to the file", {(root / "link.rar").string(), plain}, {(root / "link.rar").string()}},
      {"through a link to its folder", {through_link, other, plain}, {through_link, other}},
      {"a missing file twice", {missing, tmp + "/sub/../missing.rar"}, {missing}},
      {"a set's first volume by two spellings", {film[0], tmp + "/sub/up/film.part1.rar"}, {film[0]}},
      {"different files stay apart", {plain, other}, {plain, other}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> got;
    for (const auto& item : group_volume_sets(c.given)) got.push_back(item.path);
    EXPECT_EQ(got, c.items);
  }

  // A batch converts such a file once, disposes of it once and counts no error.
  set("after_convert", "trash");
  make_engine();
  run({plain, dotted, through_link});
  const std::string log = view.joined();
  EXPECT_NE(log.find("[1/1] plain.rar を変換中..."), std::string::npos) << log;
  EXPECT_EQ(log.find("エラー"), std::string::npos) << log;
  // find equals rfind only when "⚠" occurs at most once, leaving room for the scanner's single
  // warning and nothing else.
  EXPECT_EQ(log.find("⚠"), log.rfind("⚠")) << "no warning but the scanner's\n" << log;
  EXPECT_EQ(view.status, "✅ 全ての変換が完了しました");
  EXPECT_FALSE(fs::exists(plain));
  EXPECT_TRUE(fs::exists(root / "plain.zip"));
  EXPECT_FALSE(fs::exists(root / "plain (2).zip"));
}

namespace {

/// Volumes laid out for one batch row: a set, an old-style set, plain ones.
struct SetFixture {
  // film is a new-style set, old an old-style RAR4 set (old.rar, old.r00, …), plain holds
  // plain.rar and other.rar, and lone is the non-volume named like a .part2.
  std::vector<std::string> film, old, plain;
  std::string lone;
};

// Each call builds everything inside dir, so every case gets its own untouched copies of the same
// file names.
SetFixture make_fixture(const std::string& dir) {
  SetFixture f;
  f.film = make_set(dir + "/film");
  RarOptions old;
  old.format = RarOptions::Format::Rar4;
  old.old_volume_names = true;
  f.old = make_set(dir + "/old", old);
  f.plain = {write_rar(dir + "/plain", content()).front(), write_rar(dir + "/other", content()).front()};
  f.lone = write_rar(dir + "/lone.part2", content()).front();
  return f;
}

// Matches by file name only, so a same-named file left in the trash folder from an earlier case
// would count; the per-case cleanup below prevents that.
bool in_trash(const fs::path& trash, const std::string& path) {
  return fs::exists(trash / fs::path(path).filename());
}

}  // namespace

// A batch counts, converts and disposes of a set as one item, whichever of
// its volumes were given; a failed set touches none of its volumes.
TEST_F(EngineTest, VolumeSetsInABatchCountConvertAndDisposeAsOneItem) {
  // given, damage and disposed take the fixture because its paths differ per case folder; disposed
  // lists what must vanish from its folder, and nothing else present may vanish.
  struct Case {
    const char* label;
    const char* mode;
    std::function<std::vector<std::string>(const SetFixture&)> given;
    std::function<void(const SetFixture&)> damage;  // before the run
    std::vector<std::string> headers;               // the items' header lines
    int errors;
    std::function<std::vector<std::string>(const SetFixture&)> disposed;  // gone from their folder
    std::vector<std::string> extra_lines = {};  // lines that must appear
  };
  auto none = [](const SetFixture&) {};
  auto nothing = [](const SetFixture&) { return std::vector<std::string>{}; };
  auto film = [](const SetFixture& f) { return f.film; };
  const std::vector<Case> cases = {
      {"whole set, trash", "trash", film, none, {"[1/1] film.part1.rar"}, 0, film, {"  → ゴミ箱へ移動しました"}},
      {"whole set, keep", "keep", film, none, {"[1/1] film.part1.rar"}, 0, nothing},
      {"whole set, delete", "delete", film, none, {"[1/1] film.part1.rar"}, 0, film, {"  → 完全に削除しました"}},
      {"shuffled", "trash", [](const SetFixture& f) { return std::vector<std::string>{f.film[3], f.film[1], f.film[0], f.film[2]}; },
       none, {"[1/1] film.part1.rar"}, 0, film},
      {"a later volume alone", "trash", [](const SetFixture& f) { return std::vector<std::string>{f.film[2]}; }, none,
       {"[1/1] film.part1.rar"}, 0, film},
      {"mixed with ordinary archives", "trash",
       [](const SetFixture& f) { return std::vector<std::string>{f.plain[0], f.film[1], f.plain[1], f.film[3]}; }, none,
       {"[1/3] plain.rar", "[2/3] film.part1.rar", "[3/3] other.rar"}, 0,
       [](const SetFixture& f) {
         // In the mixed case film and both plain archives are disposed of, but old and lone, never
         // given, must stay.
         auto v = f.film;
         v.insert(v.end(), f.plain.begin(), f.plain.end());
         return v;
       }},
      {"a missing volume", "trash", film, [](const SetFixture& f) { fs::remove(f.film[2]); },
       {"[1/1] film.part1.rar"}, 1, nothing, {"  解凍エラー: 分割書庫の一部が見つかりません: film.part3.rar"}},
      {"a plain archive where a later volume should be", "trash", [](const SetFixture& f) { return std::vector<std::string>{f.film[0]}; },
       [](const SetFixture& f) { fs::copy_file(f.plain[1], f.film[1], fs::copy_options::overwrite_existing); },
       {"[1/1] film.part1.rar"}, 1, nothing, {"  解凍エラー: 分割書庫の一部が見つかりません: film.part2.rar"}},
      {"a damaged later volume", "trash", film,
       [](const SetFixture& f) {
         // One bit flipped 100 bytes before the end of film.part3 damages stored data and not the
         // headers, so grouping still builds the full set while extraction fails and counts one
         // error.
         std::string b = read_file(f.film[2]);
         b[b.size() - 100] = static_cast<char>(b[b.size() - 100] ^ 0x01);  // stored data near the end
         write_file(f.film[2], b);
       },
       {"[1/1] film.part1.rar"}, 1, nothing},
      {"old-style RAR4 set", "trash", [](const SetFixture& f) { return std::vector<std::string>{f.old[0]}; }, none,
       {"[1/1] old.rar"}, 0, [](const SetFixture& f) { return f.old; }},
      {"a lone x.part2.rar that is no volume", "trash", [](const SetFixture& f) { return std::vector<std::string>{f.lone}; },
       none, {"[1/1] lone.part2.rar"}, 0, [](const SetFixture& f) { return std::vector<std::string>{f.lone}; }},
      // The header names what the user gave; the error, what is missing.
      {"later volumes without the first", "trash",
       [](const SetFixture& f) { return std::vector<std::string>{f.film[1], f.film[2]}; },
       [](const SetFixture& f) { fs::remove(f.film[0]); }, {"[1/1] film.part2.rar"}, 1, nothing,
       {"  解凍エラー: 最初のボリュームがありません: film.part1.rar"}},
      {"an old-style later volume without the first", "trash",
       [](const SetFixture& f) { return std::vector<std::string>{f.old[1]}; },
       [](const SetFixture& f) { fs::remove(f.old[0]); }, {"[1/1] old.r00"}, 1, nothing,
       {"  解凍エラー: 最初のボリュームがありません: old.rar"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The case's index, taken from its address within cases, names its folder, e.g. case0, case1.
    const fs::path dir = root / ("case" + std::to_string(&c - cases.data()));
    fs::create_directories(dir);
    const SetFixture f = make_fixture(dir.string());
    ASSERT_GE(f.film.size(), 4u);
    ASSERT_GE(f.old.size(), 3u);
    c.damage(f);
    // present is taken after damage, so a volume the case itself removed is not reported as
    // wrongly gone.
    std::vector<std::string> all = f.film;
    all.insert(all.end(), f.old.begin(), f.old.end());
    all.insert(all.end(), f.plain.begin(), f.plain.end());
    all.push_back(f.lone);
    std::vector<std::string> present;  // after the damage, before the run
    for (const auto& p : all)
      if (fs::exists(p)) present.push_back(p);
    set("after_convert", c.mode);
    view.lines.clear();
    make_engine();
    run(c.given(f));

    // A header line starts with "\n["; cutting the newline and everything from " を変換中" leaves e.g.
    // "[1/1] film.part1.rar".
    std::vector<std::string> headers;
    for (const auto& l : view.snapshot())
      if (l.text.rfind("\n[", 0) == 0) headers.push_back(l.text.substr(1, l.text.find(" を変換中") - 1));
    EXPECT_EQ(headers, c.headers) << view.joined();
    // The counter ends at N/N for failed items too: a failure still completes its item.
    EXPECT_EQ(view.counter, std::to_string(c.headers.size()) + "/" + std::to_string(c.headers.size()));
    const std::string summary = std::to_string(c.errors) + "件のエラーがありました";
    // The error summary must appear exactly when errors is nonzero, with the count in its text.
    EXPECT_EQ(view.joined().find(summary) != std::string::npos, c.errors > 0) << view.joined();
    for (const auto& line : c.extra_lines) EXPECT_NE(view.joined().find(line), std::string::npos) << line << "\n" << view.joined();

    // Two checks: any present file that vanished must be listed in gone, and each listed one must
    // be absent and be in the trash exactly when the mode is trash.
    const auto gone = c.disposed(f);
    for (const auto& p : present) {
      if (!fs::exists(p) && std::find(gone.begin(), gone.end(), p) == gone.end()) {
        ADD_FAILURE() << p << " is gone but should have stayed";
      }
      if (std::find(gone.begin(), gone.end(), p) != gone.end()) {
        EXPECT_FALSE(fs::exists(p)) << p << " should have been disposed of";
        EXPECT_EQ(in_trash(trash_files(), p), std::string(c.mode) == "trash") << p;
      }
    }
    // The zip is named from the header's file: "[1/1] film.part1.rar" gives stem film.part1, cut
    // to film, so film.zip; old.rar gives old.zip and lone.part2.rar gives lone.part2.zip.
    if (c.errors == 0) {
      // Named after the archive, a set's after the set.
      std::string stem = fs::path(c.headers[0].substr(c.headers[0].find("] ") + 2)).stem().string();
      if (stem.size() > 6 && stem.compare(stem.size() - 6, 6, ".part1") == 0) stem.resize(stem.size() - 6);
      const std::string zip = (dir / (stem + ".zip")).string();
      EXPECT_TRUE(fs::exists(zip)) << zip;
    }
    // Shutting down and removing the trash's parent folder keeps one case's trashed names from
    // satisfying the next case's in_trash checks.
    engine->shutdown(std::chrono::seconds(5));
    fs::remove_all(trash_files().parent_path());
  }
}

// One volume that cannot be disposed of: one failure line naming it, the
// others go, and the run does not close by itself.
TEST_F(EngineTest, VolumeSetsAVolumeThatStaysIsNamedAndTheOthersGo) {
  // With auto_close set, the run would close by itself; the failed disposal of one volume must
  // keep the window open.
  const SetFixture f = make_fixture(root.string());
  set("after_convert", "trash");
  set("auto_close", true);
  const std::string vanish = f.film[2];
  // An archiver that takes one volume away while packing, so that its
  // disposal fails for real.
  const std::string z = script("7z_takes_a_volume", "if [ \"$1\" = a ]; then rm -f '" + vanish + "'; fi\nexec '" +
                                                         std::string(ARKVANE_7Z) + "' \"$@\"\n");
  make_engine(z);
  run(f.film);
  const std::string log = view.joined();
  const size_t failure = log.find("  ⚠ ゴミ箱移動失敗: ");
  ASSERT_NE(failure, std::string::npos) << log;
  // The first failure line, up to its newline, must name film.part3.rar.
  EXPECT_NE(log.substr(failure, log.find('\n', failure) - failure).find("film.part3.rar"), std::string::npos) << log;
  // A second failure line would mean another volume failed too, or the one volume was reported
  // twice.
  EXPECT_EQ(log.find("  ⚠ ゴミ箱移動失敗: ", failure + 1), std::string::npos) << "one line, for the one volume\n" << log;
  EXPECT_NE(log.find("  → ゴミ箱へ移動しました\n"), std::string::npos) << log;
  for (const auto& v : f.film)
    if (v != vanish) {
      EXPECT_TRUE(in_trash(trash_files(), v)) << v;
    }
  // -1 is the value that close_after_ms must keep here even though auto_close is on.
  EXPECT_EQ(view.close_after_ms, -1) << "a volume still on disk keeps the window open";
}
