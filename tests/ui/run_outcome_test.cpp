// How a run ends, as the window shows it: the status line counts sources
// that stayed, warnings about the content keep the window open, a set's ZIP
// is named after the set.
#include <unistd.h>

#include <cstdlib>

#include "rar_writer.h"
#include "ui_test_support.h"

namespace arkvane::testing {
namespace {

using namespace std::chrono_literals;
using Kind = RarEntry::Kind;

class RunOutcomeTest : public AppTest {
 protected:
  void write_config(const std::string& after_convert, bool auto_close) {
    write_file(program / "config.json",
               "{\r\n  \"after_convert\": \"" + after_convert +
                   "\",\r\n  \"output_mode\": \"same_folder\",\r\n  \"output_folder\": \"\",\r\n"
                   "  \"auto_close\": " + (auto_close ? "true" : "false") + "\r\n}");
  }

  /// Whether the window is still there a good while after the closing
  /// timer would have gone off.
  bool window_outlives_the_closing_time() {
    pump_until([&] { return !tk->main_window_exists(); }, 4s);
    return tk->main_window_exists();
  }

  std::string status() { return cget(app->current_label, "-text"); }
};

TEST_F(RunOutcomeTest, ASourceThatCannotGoToTheTrashIsCountedAndSaysWhy) {
  // GIO keeps no trash on a tmpfs mounted for the system, as /dev/shm is:
  // the real trash refuses the source there.
  ASSERT_EQ(std::system("stat -f -c %T /dev/shm | grep -qx tmpfs"), 0) << "/dev/shm is no tmpfs here";
  const fs::path shm = fs::path("/dev/shm") / ("arkvane_ui_test_" + std::to_string(::getpid()));
  struct RemoveShm {
    fs::path p;
    ~RemoveShm() { fs::remove_all(p); }
  } remove_shm{shm};
  fs::create_directories(shm);
  const auto stays = write_rar((shm / "一時 置き場").string(), {{Kind::File, "x.txt", "x"}}).front();
  const auto goes = write_rar((root / "goes").string(), {{Kind::File, "y.txt", "y"}}).front();
  write_config("trash", true);
  options.args = {stays, goes};
  start();
  ASSERT_TRUE(run_finished());

  const std::string log = log_text();
  EXPECT_NE(log.find("  ⚠ ゴミ箱移動失敗: この場所(ドライブやマウント先)にはゴミ箱がありません: '" + stays + "'\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Trashing"), std::string::npos) << log;  // not GIO's English
  EXPECT_EQ(status(), "⚠ 変換が完了しました(元ファイルを移動できませんでした 1件)");
  EXPECT_TRUE(fs::exists(stays));
  EXPECT_TRUE(fs::exists(shm / "一時 置き場.zip"));
  EXPECT_FALSE(fs::exists(goes));
  EXPECT_TRUE(fs::exists(root / "xdg" / "Trash" / "files" / "goes.rar"));
  EXPECT_EQ(log.find("3秒後にウィンドウを閉じます..."), std::string::npos) << log;
  EXPECT_TRUE(window_outlives_the_closing_time());
}

TEST_F(RunOutcomeTest, WarningsAboutTheContentKeepTheWindowOpen) {
  struct Case {
    const char* name;
    std::vector<RarEntry> entries;
    bool closes;
  } cases[] = {
      // The ZIP holds one of the two under another name, or the later alone:
      // either way the user should look.
      {"two entries of one name", {{Kind::File, "a.txt", "first"}, {Kind::File, "a.txt", "second"}}, false},
      // Not verified, yet whole: no reason to stay.
      {"no checksum recorded", {{Kind::File, "a.txt", "alpha", false, 0, false, false, true}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto src =
        write_rar((root / ("content " + std::to_string(&c - cases))).string(), c.entries).front();
    write_config("keep", true);
    options.args = {src};
    start();
    ASSERT_TRUE(run_finished());
    const std::string log = log_text();
    EXPECT_NE(log.find("  ✓ 完了"), std::string::npos) << log;
    EXPECT_EQ(status(), "✅ 全ての変換が完了しました");
    EXPECT_EQ(log.find("3秒後にウィンドウを閉じます...") == std::string::npos, !c.closes) << log;
    EXPECT_EQ(window_outlives_the_closing_time(), !c.closes);
    if (tk->main_window_exists()) app->destroy_window();
    app->finish();
    app.reset();
    tk.reset();
  }
}

TEST_F(RunOutcomeTest, ASetsZipIsNamedAfterTheSet) {
  RarOptions o;
  o.volume_data_size = 20000;
  o.part_digits = 2;
  const auto film = write_rar((root / "映画").string(), {{Kind::File, "m.bin", std::string(70000, 'm')}}, o);
  ASSERT_GE(film.size(), 3u);
  EXPECT_EQ(fs::path(film[0]).filename(), "映画.part01.rar");
  write_config("keep", false);
  options.args = {film[1], film[0]};  // in any order, by any volume
  start();
  ASSERT_TRUE(run_finished());
  const std::string log = log_text();
  EXPECT_NE(log.find("[1/1] 映画.part01.rar を変換中...\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  保存先: " + (root / "映画.zip").string() + "\n"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(root / "映画.zip"));
  EXPECT_FALSE(fs::exists(root / "映画.part01.zip"));
}

}  // namespace
}  // namespace arkvane::testing
