// The name of the new ZIP: an existing file is never written to.
#include "engine_test_support.h"
#include "engine/zip_name.h"

namespace arkvane::testing {
namespace {

using Line = RecordingView::Line;

// The number goes before the last extension only, so ".part1" stays in the stem of "x.part1.zip".
// Number 1 gives back the name unchanged, and a name with no folder gets none added.
TEST(ZipName, NumbersGoBeforeTheExtension) {
  EXPECT_EQ(numbered_zip_path("/d/photos.zip", 1), "/d/photos.zip");
  EXPECT_EQ(numbered_zip_path("/d/photos.zip", 2), "/d/photos (2).zip");
  EXPECT_EQ(numbered_zip_path("/d/x.part1.zip", 999), "/d/x.part1 (999).zip");
  EXPECT_EQ(numbered_zip_path("bare.zip", 3), "bare (3).zip");
}

// The last extension goes whatever its case. A ".part" plus digits before it goes too, but only
// for a volume set. Those digits may be any number of digits in either case. "film.part.rar" and
// "film.party1.rar" keep their whole stem. ".part1.rar" keeps ".part1" because nothing else would
// be left.
TEST(ZipName, ASetsZipIsNamedAfterTheSet) {
  struct Case {
    const char* archive;
    bool volume_set;
    const char* stem;
  } cases[] = {
      {"photos.rar", false, "photos"},
      {"photos.RAR", false, "photos"},
      {"a.b.rar", false, "a.b"},
      {"film.part1.rar", true, "film"},
      {"film.part01.rar", true, "film"},
      {"film.PART0001.RAR", true, "film"},
      {"film.part7.rar", true, "film"},  // a set opened from a later volume
      {"film.rar", true, "film"},        // the old naming, film.rar + film.r00 ...
      {"film.part1.rar", false, "film.part1"},  // only a set loses its volume number
      {"notes.part2.rar", false, "notes.part2"},
      {"film.part.rar", true, "film.part"},  // no number, no volume name
      {"film.party1.rar", true, "film.party1"},
      {".part1.rar", true, ".part1"},  // nothing would be left of the name
      {"映画 第1巻.part2.rar", true, "映画 第1巻"},
      {"noextension", false, "noextension"},
  };
  // The archive name streamed on failure shows which case failed, since this loop sets no trace.
  for (const auto& c : cases) EXPECT_EQ(zip_stem_for(c.archive, c.volume_set), c.stem) << c.archive;
}

TEST_F(EngineTest, ZipGoesToTheFirstFreeName) {
  set("after_convert", "keep");
  struct Case {
    const char* name;
    // Runs after the RAR is made and before the engine starts, putting in place whatever already
    // holds names in the folder.
    std::function<void(const fs::path& dir)> arrange;
    std::string stub;            // shell lines run for "a" before the real archiver
    std::string saved;           // the ZIP's file name, or "" when the conversion fails
    std::vector<std::string> packed_to;  // names handed to the packer, in order
  } cases[] = {
      {"nothing there", [](const fs::path&) {}, "", "photos.zip", {"photos.zip"}},
      {"a ZIP of that name",
       [](const fs::path& d) { write_file(d / "photos.zip", "theirs"); },
       "", "photos (2).zip", {"photos (2).zip"}},
      {"the first two names",
       [](const fs::path& d) {
         write_file(d / "photos.zip", "theirs");
         write_file(d / "photos (2).zip", "theirs");
       },
       "", "photos (3).zip", {"photos (3).zip"}},
      {"a folder and a dangling link",
       [](const fs::path& d) {
         // A folder and a dangling link both count as taken names. The link points at "nowhere",
         // which must still not exist after the run.
         fs::create_directories(d / "photos.zip");
         fs::create_symlink(d / "nowhere", d / "photos (2).zip");
       },
       "", "photos (3).zip", {"photos (3).zip"}},
      {"taken between the look and the packer's move",
       [](const fs::path&) {},
       "case \"$4\" in */photos.zip) printf theirs > \"$4\";"
       " echo \"ERROR: EXISTS: : the ZIP exists: $4\" >&2; exit 2;; esac\n",
       "photos (2).zip", {"photos.zip", "photos (2).zip"}},
      {"every name taken",
       [](const fs::path& d) {
         // With "photos.zip" and numbers 2 to 999 all present, no name is free. The engine must
         // report the error without calling the packer, which leaves the record empty.
         write_file(d / "photos.zip", "theirs");
         for (int n = 2; n <= 999; ++n)
           write_file(d / ("photos (" + std::to_string(n) + ").zip"), "theirs");
       },
       "", "", {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // &c - cases is the case's index, so cases get folders c0 to c5 and stubs with distinct names.
    // No case can see another's files.
    const fs::path dir = root / ("c" + std::to_string(&c - cases));
    fs::create_directories(dir);
    auto src = make_rar(fs::relative(dir / "photos.rar", root).string(),
                        {{"a.txt", "alpha\n"}, {"写真/b.jpg", std::string(5000, 'b')}});
    c.arrange(dir);
    const fs::path calls = dir / "packed_to";
    // For every "a" call the stub appends its fourth argument, the ZIP path the engine asked for,
    // to the record. It then runs the case's lines and hands over to the real 7z with the same
    // arguments.
    auto stub = script("7z_" + std::to_string(&c - cases),
                       WITHOUT_PROGRESS_SWITCH +
                           "if [ \"$1\" = a ]; then printf '%s\\n' \"$4\" >> '" + calls.string() +
                           "'\n" + c.stub + "fi\nexec '" + ARKVANE_7Z + "' \"$@\"\n");
    make_engine(stub);
    // The checks below read only this run's lines.
    view.lines.clear();
    run({src});

    std::string expected_calls;
    // Full paths in calling order. In the race case the first name was refused by the packer, so
    // the engine tried "photos (2).zip" next.
    for (auto& n : c.packed_to) expected_calls += (dir / n).string() + "\n";
    EXPECT_EQ(read_file(calls), expected_calls) << view.joined();
    if (!c.saved.empty()) {
      EXPECT_NE(view.joined().find("  保存先: " + (dir / c.saved).string() + "\n"),
                std::string::npos)
          << view.joined();
      auto content = zip_content((dir / c.saved).string(), root / "unzip");
      EXPECT_EQ(content["a.txt"], "alpha\n");
      EXPECT_EQ(content["写真/b.jpg"], std::string(5000, 'b'));
    } else {
      auto lines = view.snapshot();
      auto hit = std::find(lines.begin(), lines.end(),
                           Line{std::string("  ZIP圧縮エラー: ") + NO_FREE_ZIP_NAME, "error"});
      ASSERT_NE(hit, lines.end()) << view.joined();
      // The skip line must come directly after the error line.
      EXPECT_EQ(*(hit + 1), (Line{"  ✗ エラー: スキップしました", "error"}));
      EXPECT_FALSE(fs::exists(dir / "photos (1000).zip"));
    }
    // What was there before is as it was.
    for (auto& e : fs::directory_iterator(dir)) {
      // Every file that was there before must still read "theirs". The new ZIP, the source and the
      // record are left out, and links and folders are not read.
      const std::string n = e.path().filename().string();
      if (n == c.saved || n == "photos.rar" || n == "packed_to") continue;
      if (e.is_symlink() || e.is_directory()) continue;
      EXPECT_EQ(read_file(e.path()), "theirs") << n;
    }
    if (fs::is_symlink(dir / "photos (2).zip")) {
      EXPECT_FALSE(fs::exists(dir / "nowhere"));  // nothing written through the link
    }
    EXPECT_TRUE(fs::exists(src));
    // No working folder is left, whether the ZIP was saved or the conversion failed.
    EXPECT_EQ(leftover_working_folders(), 0);
  }
}

// The stub refuses every name with the EXISTS error and appends one newline per call. 999 bytes
// therefore means numbers 1 to 999 were each tried once and no more.
TEST_F(EngineTest, PackerThatFindsEveryNameTakenIsTriedAtMost999Times) {
  auto src = make_rar("busy.rar");
  const fs::path calls = root / "calls";
  auto stub = script("7z", WITHOUT_PROGRESS_SWITCH +
                               "if [ \"$1\" = a ]; then echo >> '" + calls.string() +
                               "'; echo \"ERROR: EXISTS: : the ZIP exists: $4\" >&2; exit 2; fi\n"
                               "exec '" + ARKVANE_7Z + "' \"$@\"\n");
  make_engine(stub);
  run({src});
  EXPECT_EQ(read_file(calls).size(), 999u);
  auto lines = view.snapshot();
  // The error must be the very next line after the packing line.
  auto packing = std::find(lines.begin(), lines.end(), Line{"  ZIP作成中...", ""});
  ASSERT_NE(packing + 1, lines.end()) << view.joined();
  EXPECT_EQ(*(packing + 1), (Line{std::string("  ZIP圧縮エラー: ") + NO_FREE_ZIP_NAME, "error"}))
      << view.joined();
  // The packer's EXISTS error text never reaches the view.
  EXPECT_EQ(view.joined().find("EXISTS"), std::string::npos);  // the key is never shown
  EXPECT_TRUE(fs::exists(src));
}

}  // namespace
}  // namespace arkvane::testing
