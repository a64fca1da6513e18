// Batch runs on the real archiver and real files.
#include <cstdlib>
#include <thread>

#include "engine/run_summary.h"
#include "engine_test_support.h"

namespace arkvane::testing {
namespace {

using Line = RecordingView::Line;
using namespace std::chrono_literals;

// The middle source is plain text under a .rar name, so only its extraction fails. The log is
// checked in three parts: the first nine lines as one vector, then the reason line on its own,
// then the tail as one vector.
TEST_F(EngineTest, RunWithDamagedSecondArchiveLogsEachBlockAndCountsOneError) {
  set("auto_close", true);  // a run with failures never closes the window
  set("after_convert", "keep");
  auto a = make_rar("one.rar");
  auto b = (root / "two.rar").string();
  write_file(b, "this is not a RAR archive");
  auto c = make_rar("three.rar");
  // The engine is made only after all three files exist and both settings are in place.
  make_engine();
  run({a, b, c});

  // Work on a copy of the lines, so the iterator arithmetic below sees one fixed sequence.
  auto lines = view.snapshot();
  auto saved = [&](const std::string& n) { return "  保存先: " + (root / n).string(); };
  std::vector<Line> expected_head = {
      {"\n[1/3] one.rar を変換中...", ""},
      {"  解凍中...", ""},
      {"  ウイルスチェック中...", ""},
      {"  ⚠ ウイルスチェックをスキップしました(ClamAVが見つかりません)", "warn"},
      {"  ZIP作成中...", ""},
      {saved("one.zip"), ""},
      {"  ✓ 完了", "success"},
      {"\n[2/3] two.rar を変換中...", ""},
      {"  解凍中...", ""},
  };
  // This guards the slicing below. With fewer than ten lines, lines.begin() + 9 and lines[9] would
  // run past the end. The + 1 is the reason line between head and tail.
  ASSERT_GE(lines.size(), expected_head.size() + 1) << view.joined();
  EXPECT_EQ(std::vector<Line>(lines.begin(), lines.begin() + expected_head.size()), expected_head)
      << view.joined();
  // The archiver's reason follows the marker, in the user's words.
  const Line& error = lines[expected_head.size()];
  // The reason line sits at index 9. It comes straight after the extraction marker of the second
  // source and is tagged error.
  EXPECT_EQ(error, (Line{"  解凍エラー: RAR形式ではありません", "error"}));
  std::vector<Line> expected_tail = {
      {"  ✗ エラー: スキップしました", "error"},
      {"\n[3/3] three.rar を変換中...", ""},
      {"  解凍中...", ""},
      {"  ウイルスチェック中...", ""},
      {"  ⚠ ウイルスチェックをスキップしました(ClamAVが見つかりません)", "warn"},
      {"  ZIP作成中...", ""},
      {saved("three.zip"), ""},
      {"  ✓ 完了", "success"},
      {"\n--- 全処理完了 ---", ""},
      {"⚠ 1件のエラーがありました。内容を確認してください。", "error"},
  };
  // The tail starts at index 10, the nine head lines plus the reason line, and must run to the
  // very end of the log.
  EXPECT_EQ(std::vector<Line>(lines.begin() + expected_head.size() + 1, lines.end()), expected_tail)
      << view.joined();
  // The counter and the bar reach 3 of 3 even though one source failed, so every attempted source
  // counts toward progress.
  EXPECT_EQ(view.counter, "3/3");
  EXPECT_EQ(view.progress, 3);
  EXPECT_EQ(view.maximum, 3);
  EXPECT_EQ(view.status, "⚠ 変換が完了しました(エラー 1件)");
  // Cancel is disabled once the run is over.
  EXPECT_FALSE(view.cancel_enabled);
  // auto_close is on, yet no close is scheduled, because the run had an error.
  EXPECT_EQ(view.close_after_ms, -1);
  EXPECT_TRUE(fs::exists(b));  // a failed source is never touched
  // The failed extraction leaves no working folder behind.
  EXPECT_EQ(leftover_working_folders(), 0);
}

// Each after_convert value gets its own source and a fresh engine. "Trash" with a capital letter
// acts like keep: no disposal line appears, the source stays, and nothing reaches the trash.
TEST_F(EngineTest, DisposalFollowsAfterConvert) {
  struct Case {
    const char* after;
    const char* line;        // the disposal line, or nullptr
    bool source_stays;
    bool in_trash;
  } cases[] = {
      {"trash", "  → ゴミ箱へ移動しました", false, true},
      {"delete", "  → 完全に削除しました", false, false},
      {"keep", nullptr, true, false},
      {"Trash", nullptr, true, false},  // compared exactly
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    // Remove the whole trash, the parent of its files folder, so the in_trash check sees only this
    // case's source.
    fs::remove_all(trash_files().parent_path());
    set("after_convert", c.after);
    set("auto_close", true);
    // The mode is part of the name, so the cases never share a source or a ZIP. The 100000-byte
    // entry in a subfolder checks that nested paths and larger content survive repacking.
    auto src = make_rar(std::string("disp_") + c.after + ".rar",
                        {{"a.txt", "alpha\n"}, {"dir/b.txt", std::string(100000, 'b')}});
    make_engine();
    // Clear what the previous case left in the view. close_after_ms goes back to -1 so that 3000
    // can only come from this run.
    view.lines.clear();
    view.close_after_ms = -1;
    run({src});
    auto lines = view.snapshot();
    // The disposal line, when there is one, must follow the success marker directly.
    auto done = std::find(lines.begin(), lines.end(), Line{"  ✓ 完了", "success"});
    ASSERT_NE(done, lines.end()) << view.joined();
    if (c.line) {
      ASSERT_NE(done + 1, lines.end());
      EXPECT_EQ(*(done + 1), (Line{c.line, ""}));
    } else {
      // With no disposal line, the closing line follows the success marker at once.
      EXPECT_EQ((done + 1)->text, "\n--- 全処理完了 ---");
    }
    // With auto_close on and no errors, the log ends with the close notice, and the delay of 3000
    // ms matches its three seconds.
    EXPECT_EQ(lines.back(), (Line{"3秒後にウィンドウを閉じます...", ""}));
    EXPECT_EQ(view.close_after_ms, 3000);
    EXPECT_EQ(fs::exists(src), c.source_stays);
    // A trashed source lands in the trash's files folder under its own file name.
    EXPECT_EQ(fs::exists(trash_files() / fs::path(src).filename()), c.in_trash);
    // By default the ZIP is written beside the source, with .rar replaced by .zip. zip_content
    // unpacks it and maps each entry name to its content.
    auto zip = fs::path(src).replace_extension(".zip").string();
    auto content = zip_content(zip, root / "unzip");
    EXPECT_EQ(content["a.txt"], "alpha\n");
    EXPECT_EQ(content["dir/b.txt"], std::string(100000, 'b'));
  }
}

// One engine serves all cases, and the view's lines and status are cleared between them. The good
// and bad helpers run while the array is being built, so every file exists before make_engine.
TEST_F(EngineTest, StatusLineSaysWhetherTheRunHadErrors) {
  set("after_convert", "keep");
  set("auto_close", false);
  auto good = [&](const std::string& n) { return make_rar(n + ".rar"); };
  // A bad source is plain text under a .rar name, so its extraction fails.
  auto bad = [&](const std::string& n) {
    auto p = (root / (n + ".rar")).string();
    write_file(p, "not an archive");
    return p;
  };
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    bool cancel_at_second;  // Cancel once the second archive has begun
    std::string status;
    std::string last_line;
  } cases[] = {
      {"no failure", {good("g1"), good("g2")}, false, "✅ 全ての変換が完了しました",
       "\n--- 全処理完了 ---"},
      {"one of three", {good("g3"), bad("b1"), good("g4")}, false,
       "⚠ 変換が完了しました(エラー 1件)", "⚠ 1件のエラーがありました。内容を確認してください。"},
      {"all", {bad("b2"), bad("b3")}, false, "⚠ 変換が完了しました(エラー 2件)",
       "⚠ 2件のエラーがありました。内容を確認してください。"},
      {"failure, then Cancel", {bad("b4"), good("g5")}, true, "処理を中断しました",
       "\n--- 処理を中断しました ---"},
  };
  make_engine();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    view.lines.clear();
    view.status.clear();
    // on_log is called for each logged line during the run. rfind(..., 0) == 0 is a prefix test,
    // so Cancel fires as the header of the second source is logged.
    view.on_log = [&](const std::string& line) {
      // Here a cancel comes after a failure. The expected status is then the interruption line,
      // not an error count.
      if (c.cancel_at_second && line.rfind("\n[2/", 0) == 0) engine->on_cancel();
    };
    run(c.paths);
    // Drop the hook before the next case, since it refers to this case's c.
    view.on_log = nullptr;
    EXPECT_EQ(view.status, c.status) << view.joined();
    // The last line tells the cases apart: the plain closing line, the error count line, or the
    // interruption line.
    EXPECT_EQ(view.snapshot().back().text, c.last_line) << view.joined();
  }
}

TEST_F(EngineTest, FailedDisposalIsReportedAndStopsTheAutomaticClose) {
  // Each case makes the disposal of the first source fail for real; a
  // second source, when there is one, is disposed of fine. The run has no
  // error of its own, but the status line counts what stayed, the log says
  // why in the user's words, and the window stays open so that the user
  // sees which source is still there. (GLib reads the trash's place once
  // per process, so the faults here do not depend on the trash.)
  auto immutable = [](const std::string& first) {
    // Root moves and deletes past permissions, not past the immutable flag.
    if (std::system(("chattr +i '" + first + "' 2>/dev/null").c_str()) != 0)
      ADD_FAILURE() << "chattr +i does not work here";
    return std::string(ARKVANE_7Z);
  };
  // Clearing the flag lets the file be removed again once the case is done.
  auto mutable_again = [](const std::string& first) {
    std::system(("chattr -i '" + first + "'").c_str());
  };
  // source_gone is used by two cases, and the counter gives each stub script its own name.
  int stubs = 0;
  // When the first argument is a, the stub removes the first source, then runs the real archiver
  // with the same arguments. Packing succeeds, but the source is gone by the time it is disposed
  // of.
  auto source_gone = [&](const std::string& first) {
    // An archiver that takes the source away while packing.
    return script("7z_gone_" + std::to_string(++stubs),
                  "if [ \"$1\" = a ]; then rm -f '" + first + "'; fi\nexec '" +
                      std::string(ARKVANE_7Z) + "' \"$@\"\n");
  };
  auto real_archiver = [](const std::string&) { return std::string(ARKVANE_7Z); };
  // Undo step for cases that leave nothing to restore.
  auto nothing = [](const std::string&) {};
  // GIO keeps no trash on a tmpfs mounted for the system, as /dev/shm is.
  const fs::path shm = fs::path("/dev/shm") / ("arkvane_engine_test_" + std::to_string(::getpid()));
  // The destructor removes the folder when the test ends, including when an ASSERT returns early.
  struct RemoveShm {
    fs::path p;
    ~RemoveShm() { fs::remove_all(p); }
  } remove_shm{shm};
  // stat -f -c %T prints the filesystem type, and grep -qx exits 0 only on an exact tmpfs match.
  // The tmpfs cases depend on this.
  ASSERT_EQ(std::system("stat -f -c %T /dev/shm | grep -qx tmpfs"), 0) << "/dev/shm is no tmpfs here";
  struct Case {
    const char* name;
    const char* mode;
    int sources;
    bool first_on_tmpfs;
    bool damaged_archive_too;  // a further source that fails to convert
    std::function<std::string(const std::string& first)> arrange;  // returns the archiver
    std::function<void(const std::string& first)> undo;
    std::string reason;  // what the failure line gives after the prefix
    std::string status;
  } cases[] = {
      {"source that cannot be moved", "trash", 1, false, false, immutable, mutable_again,
       "アクセスする権限がありません: '", "⚠ 変換が完了しました(元ファイルを移動できませんでした 1件)"},
      {"source gone before the trash", "trash", 1, false, false, source_gone, nothing, "見つかりません: '",
       "⚠ 変換が完了しました(元ファイルを移動できませんでした 1件)"},
      {"source gone before the deletion", "delete", 1, false, false, source_gone, nothing,
       "見つかりません: '", "⚠ 変換が完了しました(元ファイルを削除できませんでした 1件)"},
      {"source that cannot be deleted", "delete", 2, false, false, immutable, mutable_again,
       "アクセスする権限がありません: '", "⚠ 変換が完了しました(元ファイルを削除できませんでした 1件)"},
      {"source on a tmpfs", "trash", 2, true, false, real_archiver, nothing,
       "この場所(ドライブやマウント先)にはゴミ箱がありません: '",
       "⚠ 変換が完了しました(元ファイルを移動できませんでした 1件)"},
      {"source on a tmpfs and a damaged archive", "trash", 1, true, true, real_archiver, nothing,
       "この場所(ドライブやマウント先)にはゴミ箱がありません: '",
       "⚠ 変換が完了しました(エラー 1件、元ファイルを移動できませんでした 1件)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The index of the case, from its position in the array, goes into every file name so no two
    // cases share files.
    const int k = static_cast<int>(&c - cases);
    std::vector<std::string> sources;
    for (int i = 0; i < c.sources; ++i)
      sources.push_back(make_rar("disp" + std::to_string(k) + "_" + std::to_string(i) + ".rar"));
    // Copy and then remove rather than rename, because a rename cannot cross filesystems, and root
    // and the tmpfs need not share one.
    if (c.first_on_tmpfs) {
      fs::create_directories(shm);
      const fs::path moved = shm / fs::path(sources[0]).filename();
      fs::copy_file(sources[0], moved);
      fs::remove(sources[0]);
      sources[0] = moved.string();
    }
    // The damaged archive goes only into the batch. sources holds just the files whose disposal is
    // checked.
    std::vector<std::string> batch = sources;
    if (c.damaged_archive_too) {
      batch.push_back((root / ("damaged" + std::to_string(k) + ".rar")).string());
      write_file(batch.back(), "not a RAR archive");
    }
    set("after_convert", c.mode);
    set("auto_close", true);
    // arrange runs first, so the immutable flag or the stub is in place before the engine is made
    // and run.
    make_engine(c.arrange(sources[0]));
    view.lines.clear();
    view.close_after_ms = -1;
    run(batch);
    // Undo right after the run, before any ASSERT can end the case early and leave the flag set.
    c.undo(sources[0]);
    auto lines = view.snapshot();
    const std::string prefix =
        std::string(c.mode) == "trash" ? "  ⚠ ゴミ箱移動失敗: " : "  ⚠ 削除失敗: ";
    auto failed = std::find_if(lines.begin(), lines.end(),
                               [&](auto& l) { return l.text.rfind(prefix, 0) == 0; });
    ASSERT_NE(failed, lines.end()) << view.joined();
    EXPECT_EQ(failed->tag, "error");
    // After the prefix comes the reason, then the full source path in single quotes.
    EXPECT_EQ(failed->text, prefix + c.reason + sources[0] + "'") << view.joined();
    // The failure line follows the success marker directly, so the conversion itself went through.
    EXPECT_EQ(*(failed - 1), (Line{"  ✓ 完了", "success"}));
    if (c.first_on_tmpfs) {
      EXPECT_TRUE(fs::exists(sources[0])) << "the source on the tmpfs stays where it was";
    }
    // A failed disposal does not stop the disposal of the next source.
    if (c.sources == 2) {
      EXPECT_FALSE(fs::exists(sources[1])) << "the second disposal went through\n" << view.joined();
    }
    if (c.damaged_archive_too) {
      EXPECT_EQ(lines.back(), (Line{"⚠ 1件のエラーがありました。内容を確認してください。", "error"}));
    } else {
      EXPECT_EQ(lines.back(), (Line{"\n--- 全処理完了 ---", ""})) << view.joined();
    }
    EXPECT_EQ(view.status, c.status);
    // auto_close is on and there was no conversion error, yet the window stays open.
    EXPECT_EQ(view.close_after_ms, -1);
  }
}

// Every case converts successfully and the status is always the full-success line. Only the kind
// of warning decides whether the window closes.
TEST_F(EngineTest, WarningsAboutTheContentKeepTheWindowOpen) {
  // The real archiver's own warnings, whatever key it gives each: a ZIP that
  // holds an entry under another name, or lacks one, needs a look before
  // the window goes; an entry that could not be verified does not, nor
  // does the scanner that is not there.
  using Kind = RarEntry::Kind;
  struct Case {
    const char* name;
    std::vector<RarEntry> entries;
    bool stays_open;
  } cases[] = {
      {"nothing to say", {{Kind::File, "a.txt", "alpha"}}, false},
      {"no checksum recorded", {{Kind::File, "a.txt", "alpha", false, 0, false, false, true}}, false},
      {"two entries of one name", {{Kind::File, "a.txt", "first"}, {Kind::File, "a.txt", "second"}}, true},
      {"a name that would leave the folder", {{Kind::File, "../out.txt", "x"}}, true},
      {"a named pipe", {{Kind::File, "a.txt", "alpha"}, {Kind::Fifo, "pipe", ""}}, true},
  };
  set("after_convert", "keep");
  set("auto_close", true);
  make_engine();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int k = static_cast<int>(&c - cases);
    // write_rar returns the paths of the written volumes, and the first is the one converted.
    const std::string src = write_rar((root / ("content" + std::to_string(k))).string(), c.entries).front();
    view.lines.clear();
    view.close_after_ms = -1;
    run({src});
    const std::string log = view.joined();
    ASSERT_NE(log.find("  ✓ 完了"), std::string::npos) << log;
    // Count warn lines other than the scanner's, which begin with the virus-check prefix.
    int archiver_warnings = 0;
    for (const auto& l : view.snapshot())
      if (l.tag == "warn" && l.text.rfind("  ⚠ ウイルスチェック", 0) != 0) ++archiver_warnings;
    // Every case except the first must make the archiver warn, including the one that still lets
    // the window close.
    EXPECT_EQ(archiver_warnings > 0, std::string(c.name) != "nothing to say") << log;
    EXPECT_EQ(view.status, "✅ 全ての変換が完了しました");
    EXPECT_EQ(view.close_after_ms, c.stays_open ? -1 : 3000) << log;
    // The close notice is logged exactly when a close is scheduled.
    EXPECT_EQ(log.find("3秒後にウィンドウを閉じます...") == std::string::npos, c.stays_open) << log;
  }
}

// The three counts are errors, sources that could not be moved, and sources that could not be
// deleted. Each nonzero count is named in that fixed order, joined by 、, and all zeros give the
// full-success line.
TEST(RunSummary, StatusLineNamesEachCountThatIsNotZero) {
  struct Case {
    RunCounts counts;
    std::string status;
  } cases[] = {
      {{0, 0, 0}, "✅ 全ての変換が完了しました"},
      {{2, 0, 0}, "⚠ 変換が完了しました(エラー 2件)"},
      {{0, 3, 0}, "⚠ 変換が完了しました(元ファイルを移動できませんでした 3件)"},
      {{0, 0, 1}, "⚠ 変換が完了しました(元ファイルを削除できませんでした 1件)"},
      {{1, 2, 0}, "⚠ 変換が完了しました(エラー 1件、元ファイルを移動できませんでした 2件)"},
      {{4, 1, 5},
       "⚠ 変換が完了しました(エラー 4件、元ファイルを移動できませんでした 1件、元ファイルを削除できませんでした 5件)"},
  };
  for (const auto& c : cases) EXPECT_EQ(finished_status(c.counts), c.status);
}

TEST_F(EngineTest, ZipPathsFollowTheSourceAndTheOutputSettings) {
  set("after_convert", "keep");
  // A bare file name resolves against the current folder.
  make_rar("bare.rar");
  // Run from inside root, then restore the old folder straight after the run.
  auto cwd = fs::current_path();
  fs::current_path(root);
  make_engine();
  run({"bare.rar"});
  fs::current_path(cwd);
  EXPECT_TRUE(fs::exists(root / "bare.zip")) << view.joined();
  // The log names the ZIP as a relative path, in the same form the source was given.
  EXPECT_NE(view.joined().find("  保存先: bare.zip\n"), std::string::npos) << view.joined();

  // Only the last extension is replaced; a set is opened from its first
  // volume and its ZIP is named after the set.
  std::vector<RarEntry> big{{RarEntry::Kind::File, "big.bin", std::string(300000, 'z')}};
  // A volume size of 100000 splits the 300000-byte entry over several volumes. The ASSERT makes
  // sure a set was really written.
  auto volumes = write_rar((root / "x").string(), big, {.volume_data_size = 100000});
  ASSERT_GT(volumes.size(), 1u);
  EXPECT_EQ(fs::path(volumes[0]).filename(), "x.part1.rar");
  run({volumes[0]});
  // No ZIP is named after the first volume. The set's name is used instead.
  EXPECT_FALSE(fs::exists(root / "x.part1.zip"));
  EXPECT_EQ(zip_content((root / "x.zip").string(), root / "u")["big.bin"],
            std::string(300000, 'z'))
      << view.joined();

  // Custom folder: made with its parents; an empty one means beside the source.
  auto src = make_rar("c.rar");
  set("output_mode", "custom_folder");
  set("output_folder", (root / "out" / "深い").string());
  run({src});
  EXPECT_TRUE(fs::exists(root / "out" / "深い" / "c.zip")) << view.joined();
  set("output_folder", "");
  // Remove any earlier c.zip so the next check can pass only because of this run.
  fs::remove(root / "c.zip");
  run({src});
  EXPECT_TRUE(fs::exists(root / "c.zip"));
  set("output_mode", "Custom_Folder");  // compared exactly
  set("output_folder", (root / "elsewhere").string());
  run({src});
  // The mode does not match custom_folder exactly, so the folder setting is ignored and the folder
  // is never made.
  EXPECT_FALSE(fs::exists(root / "elsewhere"));
}

// Each case breaks one setup step. The error line must be tagged error and carry text past its
// prefix, and the skip line must follow it. The source must stay and no working folder may be
// left.
TEST_F(EngineTest, SetupFailuresEndTheConversionWithTheirLine) {
  // A plain file, so no folder can be created below it.
  write_file(root / "file", "x");
  auto src = make_rar("s.rar");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string prefix;
    std::string whole = {};  // the whole line, where it is fixed
  } cases[] = {
      {"output folder below a file",
       [&] {
         set("output_mode", "custom_folder");
         set("output_folder", (root / "file" / "out").string());
         make_engine();
       },
       "  出力フォルダの作成に失敗: ",
       // The system's reason in the user's words.
       "  出力フォルダの作成に失敗: フォルダではありません: '" + (root / "file" / "out").string() + "'"},
      {"output folder that is not a text",
       [&] {
         set("output_mode", "custom_folder");
         set("output_folder", 5);
         make_engine();
       },
       "  出力フォルダの作成に失敗: "},
      {"working folder below a file",
       [&] {
         set("output_mode", "same_folder");
         // The engine is built directly so that the last field of its config can name the plain
         // file.
         engine = std::make_unique<ConversionEngine>(
             view, settings,
             EngineConfig{ARKVANE_7Z, std::nullopt, 20s, (root / "file").string()});
       },
       "  例外: "},
      {"archiver missing",
       [&] { make_engine((root / "res" / "7z").string()); },
       "  例外: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    view.lines.clear();
    run({src});
    auto lines = view.snapshot();
    auto hit = std::find_if(lines.begin(), lines.end(),
                            [&](auto& l) { return l.text.rfind(c.prefix, 0) == 0; });
    ASSERT_NE(hit, lines.end()) << view.joined();
    EXPECT_EQ(hit->tag, "error");
    // The prefix alone is not enough; some reason has to follow it.
    EXPECT_GT(hit->text.size(), c.prefix.size());
    if (!c.whole.empty()) {
      EXPECT_EQ(hit->text, c.whole);
    }
    EXPECT_EQ(*(hit + 1), (Line{"  ✗ エラー: スキップしました", "error"}));
    EXPECT_TRUE(fs::exists(src));
    EXPECT_EQ(leftover_working_folders(), 0);
  }
}

// Four kinds of bad source: a path that does not exist, a folder named .rar, an archive with an
// encrypted entry, and an archive cut in half. Deletion is on, so each failure must also leave its
// source alone.
TEST_F(EngineTest, BadSourcesFailOneByOneAndTheRunGoesOn) {
  set("after_convert", "delete");
  fs::create_directories(root / "folder.rar");
  auto encrypted = (root / "enc.rar").string();
  {
    std::vector<RarEntry> e{{RarEntry::Kind::File, "secret.txt", "s", true}};
    // write_rar decides the real path, which replaces the one set above.
    encrypted = write_rar((root / "enc").string(), e).front();
  }
  auto truncated = make_rar("trunc.rar", {{"a.txt", std::string(50000, 'a')}});
  // Halve the archive so its data ends partway through.
  fs::resize_file(truncated, fs::file_size(truncated) / 2);
  std::vector<std::string> bad{(root / "missing.rar").string(), (root / "folder.rar").string(),
                               encrypted, truncated};
  make_engine();
  run(bad);
  auto lines = view.snapshot();
  int errors = 0;
  for (auto& l : lines)
    if (l.text.rfind("  解凍エラー: ", 0) == 0) {
      ++errors;
      EXPECT_GT(l.text.size(), std::string("  解凍エラー: ").size()) << "no reason given";
    }
  // Each of the four bad sources gives exactly one extraction error line.
  EXPECT_EQ(errors, 4) << view.joined();
  // The archiver names the reason: in its own words until it speaks the
  // ENCRYPTED key, in Japanese from then on.
  EXPECT_TRUE(view.joined().find("encrypted") != std::string::npos ||
              view.joined().find("パスワード付きのため展開できません") != std::string::npos)
      << view.joined();
  EXPECT_EQ(lines.back(), (Line{"⚠ 4件のエラーがありました。内容を確認してください。", "error"}));
  for (auto& p : bad) {
    // The missing source never existed, so only the other three are checked.
    if (p.find("missing") == std::string::npos) {
      EXPECT_TRUE(fs::exists(p)) << p;
    }
  }
  EXPECT_EQ(leftover_working_folders(), 0);
}

TEST_F(EngineTest, OddFileNamesConvertAndAreLoggedAsTheyAre) {
  set("after_convert", "keep");
  // Names with shell characters, spaces, Japanese text, a newline and double quotes. Each must
  // reach the log unchanged and produce its ZIP.
  std::vector<std::string> names = {"[x] $HOME {y}.rar", "テスト ファイル.rar", "new\nline.rar",
                                    "\"quoted\".rar"};
  std::vector<std::string> paths;
  for (auto& n : names) paths.push_back(make_rar(n));
  // Quotes around a path are taken away before the conversion.
  paths.push_back("\"" + make_rar("wrapped.rar") + "\"\"");
  make_engine();
  run(paths);
  auto log = view.joined();
  for (auto& n : names) {
    EXPECT_NE(log.find("] " + n + " を変換中..."), std::string::npos) << n << "\n" << log;
    // Drop the four characters of .rar and add .zip. For example, テスト ファイル.rar becomes テスト
    // ファイル.zip.
    auto zip = root / (n.substr(0, n.size() - 4) + ".zip");
    EXPECT_TRUE(fs::exists(zip)) << zip;
  }
  EXPECT_NE(log.find("] wrapped.rar を変換中..."), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(root / "wrapped.zip"));
  // Not one line of the run mentions an error.
  EXPECT_EQ(log.find("エラー"), std::string::npos) << log;
}

TEST_F(EngineTest, ArchiverFloodingBothPipesDoesNotHangTheRun) {
  set("after_convert", "keep");
  auto src = make_rar("f.rar");
  // Before running the real archiver, the stub writes 8,000,000 bytes to stdout and as many to
  // stderr. If only one pipe were drained, the child would block once the other pipe filled, and
  // the run would never end.
  auto stub = script("7z",
                     "head -c 8000000 /dev/zero | tr '\\0' o\n"
                     "head -c 8000000 /dev/zero | tr '\\0' e >&2\n"
                     "exec '" + std::string(ARKVANE_7Z) + "' \"$@\"\n");
  make_engine(stub);
  run({src});
  EXPECT_TRUE(fs::exists(root / "f.zip")) << view.joined();
}

TEST_F(EngineTest, PackingFailureKeepsTheSourceAndCleansUp) {
  // A disk that fills while packing, as the archiver reports it.
  auto src = make_rar("full.rar");
  // For the a command, the stub creates or empties its fourth argument, prints a disk-full message
  // on stderr and exits 2. Every other command goes to the real archiver.
  auto stub = script("7z",
                     WITHOUT_PROGRESS_SWITCH +
                     "if [ \"$1\" = a ]; then : > \"$4\"; echo 'E_FAIL: No space left on device' >&2;"
                     " exit 2; fi\nexec '" + std::string(ARKVANE_7Z) + "' \"$@\"\n");
  make_engine(stub);
  run({src});
  auto log = view.joined();
  // The archiver's stderr text appears after the packing-error prefix.
  EXPECT_NE(log.find("  ZIP圧縮エラー: E_FAIL: No space left on device <error>"), std::string::npos)
      << log;
  EXPECT_TRUE(fs::exists(src));
  EXPECT_EQ(leftover_working_folders(), 0);
}

TEST_F(EngineTest, LinkLeavingTheWorkingFolderIsNeverPacked) {
  set("after_convert", "keep");
  write_file(root / "secret.txt", "SECRET-BYTES");
  // The link points to an absolute path outside the working folder, at a file whose bytes can be
  // searched for.
  std::vector<RarEntry> entries{
      {RarEntry::Kind::File, "a.txt", "alpha"},
      {RarEntry::Kind::Symlink, "key", (root / "secret.txt").string()},
  };
  auto src = write_rar((root / "link").string(), entries).front();
  make_engine();
  run({src});
  auto log = view.joined();
  // Packing must fail, and the log must name the link entry.
  EXPECT_NE(log.find("  ZIP圧縮エラー: "), std::string::npos) << log;
  EXPECT_NE(log.find("key"), std::string::npos) << log;
  // If a ZIP is left behind at all, it must not hold the target's bytes.
  if (fs::exists(root / "link.zip")) {
    EXPECT_EQ(read_file(root / "link.zip").find("SECRET-BYTES"), std::string::npos);
  }
  EXPECT_TRUE(fs::exists(src));
}

}  // namespace
}  // namespace arkvane::testing
