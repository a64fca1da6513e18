// Settings read from config.json at start-up take effect in the batch run.
#include "rar_writer.h"
#include "settings/settings_store.h"
#include "ui_test_support.h"

namespace arkvane::testing {
namespace {

using namespace std::chrono_literals;

// The config asks for a custom output folder whose name holds a space and non-ASCII text, keeps
// the sources and closes the window on its own, so each of those three settings is checked against
// what the run actually does.
TEST_F(AppTest, SettingsFileDecidesOutputFolderDisposalAndAutomaticClose) {
  const fs::path out = root / "出力 先";
  write_file(program / "config.json",
             "{\r\n  \"output_mode\": \"custom_folder\",\r\n  \"output_folder\": \"" + out.string() +
                 "\",\r\n  \"after_convert\": \"keep\",\r\n  \"auto_close\": true\r\n}");
  // The exact bytes are taken before the run so that the last check can prove the store read a
  // valid file without writing it back.
  const std::string before = [&] {
    std::ifstream in(program / "config.json", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  auto a = write_rar((root / "a").string(), {{RarEntry::Kind::File, "x.txt", "x"}}).front();
  auto b = write_rar((root / "b").string(), {{RarEntry::Kind::File, "y.txt", "y"}}).front();
  options.args = {a, b};
  start();
  ASSERT_TRUE(run_finished());
  EXPECT_TRUE(fs::exists(out / "a.zip")) << log_text();
  EXPECT_TRUE(fs::exists(out / "b.zip"));
  EXPECT_TRUE(fs::exists(a));  // kept
  EXPECT_TRUE(fs::exists(b));
  // With "keep" no disposal line is logged; the other tests show disposal lines beginning with
  // this arrow.
  EXPECT_EQ(log_text().find("→"), std::string::npos);
  EXPECT_NE(log_text().find("3秒後にウィンドウを閉じます...\n"), std::string::npos);
  // The window is still there before the three seconds are up, and gone after.
  auto t0 = std::chrono::steady_clock::now();
  // The 10 s limit lets a window that never closes fail here, while the 2 s to 5 s bounds below
  // bracket the announced three seconds.
  ASSERT_TRUE(pump_until([&] { return !tk->main_window_exists(); }, 10s));
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GT(waited, 2s);
  EXPECT_LT(waited, 5s);
  // A good settings file is read, never rewritten.
  std::ifstream in(program / "config.json", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
}

// Each case puts something unusable at config.json, or nothing at all, and start() must still hold
// the full default record in memory. The flags say whether defaults replaced the file and what
// config.json.broken should then contain.
TEST_F(AppTest, AnythingAtTheSettingsPathStillStartsWithACompleteRecord) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool rewritten;      // the defaults were written over it
    std::string kept;    // what config.json.broken then holds, if anything
  } cases[] = {
      {"folder", [&] { fs::create_directories(program / "config.json" / "x"); }, false, ""},
      {"binary", [&] { write_file(program / "config.json", std::string("\xff\xfe\0{", 4)); }, true,
       std::string("\xff\xfe\0{", 4)},
      {"byte-order mark", [&] { write_file(program / "config.json", "\xEF\xBB\xBF{}"); }, true,
       "\xEF\xBB\xBF{}"},
      {"missing", [&] { fs::remove_all(program / "config.json"); }, true, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one program folder, so both paths are cleared before each arrange() to keep
    // one case's leftovers out of the next.
    fs::remove_all(program / "config.json");
    fs::remove_all(program / "config.json.broken");
    c.arrange();
    start();
    {
      // settings.record is read under settings.lock, as every other reader of the record in these
      // tests does.
      std::lock_guard lock(app->settings.lock);
      EXPECT_EQ(app->settings.record, make_default_settings());
    }
    if (c.rewritten) {
      EXPECT_EQ(load_settings((program / "config.json").string()), make_default_settings());
      std::ifstream in(program / "config.json", std::ios::binary);
      std::string text(std::istreambuf_iterator<char>(in), {});
      // rfind at position 0 is a prefix test: the rewritten file uses CR LF and puts after_convert
      // first.
      EXPECT_EQ(text.rfind("{\r\n  \"after_convert\": \"trash\",", 0), 0u) << text;
    } else {
      // A folder at the settings path is left in place, not replaced by a file.
      EXPECT_TRUE(fs::is_directory(program / "config.json"));
    }
    // The missing and folder cases leave no .broken file, while the binary and byte-order-mark
    // cases keep their exact bytes there.
    if (c.kept.empty()) {
      EXPECT_FALSE(fs::exists(program / "config.json.broken"));
    } else {
      std::ifstream in(program / "config.json.broken", std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.kept);
    }
    // Each case tears down in this order, window, then app, then Tk, so the next start() begins
    // from nothing.
    app->destroy_window();
    app.reset();
    tk.reset();
  }
}

}  // namespace
}  // namespace arkvane::testing
