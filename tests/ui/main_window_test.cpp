// The window and the main page, read back from the real widgets.
#include <set>
#include <sstream>

#include "screen_pixels.h"
#include "ui_test_support.h"

namespace arkvane::testing {
namespace {

using namespace ui;

TEST_F(AppTest, WindowHasFixedSizeAndThreeColumns) {
  start();
  EXPECT_EQ(call({"wm", "title", "."}), "Arkvane 変換ツール");
  EXPECT_EQ(call({"wm", "resizable", "."}), "0 0");
  EXPECT_EQ(call({"winfo", "width", "."}), "520");
  EXPECT_EQ(call({"winfo", "height", "."}), "520");
  EXPECT_EQ(call({"winfo", "width", app->sidebar}), "44");
  EXPECT_EQ(call({"winfo", "width", ".border"}), "1");
  EXPECT_EQ(call({"winfo", "width", app->content}), "475");
  EXPECT_EQ(cget(".", "-background"), BG_PAGE);
  EXPECT_EQ(cget(app->sidebar, "-background"), SIDEBAR_BG);
  EXPECT_EQ(cget(".border", "-background"), BORDER);
  // A user's attempt to resize is refused by the window manager hints,
  // and a request for another size does not move the columns.
  call({"wm", "geometry", ".", "700x700"});
  call({"wm", "geometry", ".", "520x520"});
  update();
  EXPECT_EQ(call({"winfo", "width", app->sidebar}), "44");
  EXPECT_EQ(top_page(), app->page_main);
}

TEST_F(AppTest, HintLineFollowsDropSupport) {
  struct Case {
    bool try_dnd;
    const char* text;
  } cases[] = {
      {false, "デスクトップのショートカットにRARファイルをドロップして起動してください"},
      {true, "RARファイルをこのウィンドウにドラッグ&ドロップ\nしてください(ショートカット経由の起動にも対応)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.try_dnd);
    options.try_dnd = c.try_dnd;
    start();
    EXPECT_EQ(app->HAS_DND, c.try_dnd);  // tkdnd is installed here
    EXPECT_EQ(cget(app->hint_label, "-text"), c.text);
    EXPECT_EQ(cget(app->hint_label, "-justify"), "center");
    app->destroy_window();
    app.reset();
    tk.reset();
  }
}

TEST_F(AppTest, RunDisplayStartsIdle) {
  start();
  EXPECT_EQ(cget(app->current_label, "-text"), "待機中...");
  EXPECT_EQ(cget(app->progress_total_text, "-text"), "0/0");
  EXPECT_EQ(cget(app->progress_total, "-value"), "0");
  EXPECT_EQ(cget(app->cancel_button, "-state"), "disabled");
  EXPECT_EQ(cget(app->cancel_button, "-text"), "キャンセル");
  EXPECT_EQ(cget(app->cancel_button, "-foreground"), ERROR);
  EXPECT_EQ(cget(app->cancel_button, "-background"), ERROR_BG);
  EXPECT_EQ(log_text(), "");
  EXPECT_TRUE(boxes.empty());  // res/7z is there
}

TEST_F(AppTest, LogTagsColourTheirLinesAndUntaggedTextIsPrimary) {
  start();
  app->_log("plain");
  app->_log("ok", "success");
  app->_log("bad", "error");
  app->_log("careful", "warn");
  EXPECT_EQ(log_text(), "plain\nok\nbad\ncareful\n");
  EXPECT_EQ(cget(app->log, "-foreground"), TEXT_PRIMARY);
  EXPECT_EQ(call({app->log, "tag", "names", "1.0"}), "");
  struct Tag { const char* name; const char* colour; const char* index; } tags[] = {
      {"success", SUCCESS, "2.0"}, {"error", ERROR, "3.0"}, {"warn", WARN, "4.0"}};
  for (auto& t : tags) {
    EXPECT_EQ(call({app->log, "tag", "cget", t.name, "-foreground"}), t.colour);
    EXPECT_EQ(call({app->log, "tag", "names", t.index}), t.name);
    // The line break belongs to the tagged text too.
    EXPECT_EQ(call({app->log, "tag", "names", std::string(t.index) + " lineend"}), t.name);
  }
}

// The log's scroll bar is drawn in the window's colours, as the screen
// shows it: a thumb in BORDER_STRONG on the log's white, as long as the
// part of the log in view, darker under the pointer; no arrows, nothing of
// Tk's grey classic bar.
TEST_F(AppTest, TheLogsScrollBarIsDrawnInTheWindowsColours) {
  start();
  for (int i = 0; i < 200; ++i) app->_log("line " + std::to_string(i));
  call({app->log, "yview", "moveto", 0.4});
  const std::string bar = app->page_main + ".logframe.scroll";
  ASSERT_TRUE(pump_until([&] { return call({"winfo", "viewable", bar}) == "1"; }, std::chrono::seconds(10)));
  update();
  EXPECT_EQ(call({"winfo", "class", bar}), "TScrollbar");
  EXPECT_EQ(call({"winfo", "width", bar}), "11");
  // It lies inside the log's 1-px frame, as the log does.
  const std::string frame = call({"winfo", "parent", bar});
  EXPECT_EQ(std::stoi(call({"winfo", "x", bar})) + 11 + 1, std::stoi(call({"winfo", "width", frame})));

  // The rows of the thumb down the bar's middle, and every colour shown.
  struct Look {
    int first = -1, last = -1;
    std::set<uint32_t> colours;
  };
  auto look = [&](uint32_t thumb) {
    const ScreenPixels px = widget_pixels(*tk, bar);
    Look l;
    for (int y = 0; y < px.height; ++y)
      for (int x = 0; x < px.width; ++x) {
        l.colours.insert(px.at(x, y));
        if (x == px.width / 2 && px.at(x, y) == thumb) {
          if (l.first < 0) l.first = y;
          l.last = y;
        }
      }
    return l;
  };
  const Look still = look(colour(BORDER_STRONG));
  EXPECT_EQ(still.colours, (std::set<uint32_t>{colour(BG_CARD), colour(BORDER_STRONG)}));
  ASSERT_GE(still.first, 0) << "no thumb";
  // The thumb spans the part of the log the bar was told is in view, on the
  // length it has beyond the least a thumb takes (as long as the bar is
  // wide), less its 1-px edge in the log's white.
  const int height = std::stoi(call({"winfo", "height", bar})), least = 11;
  std::istringstream view(call({bar, "get"}));
  double top = 0, bottom = 0;
  view >> top >> bottom;
  EXPECT_GT(top, 0.3);
  EXPECT_NEAR(still.first, (height - least) * top + 1, 1.5);
  EXPECT_NEAR(still.last + 1, (height - least) * bottom + least - 1, 1.5);

  // Under the pointer.
  call({"event", "generate", bar, "<Motion>", "-warp", 1, "-x", 5, "-y", (still.first + still.last) / 2});
  ASSERT_TRUE(pump_until([&] { return look(colour(TEXT_SECONDARY)).first >= 0; }, std::chrono::seconds(5)))
      << "the thumb does not darken under the pointer";
  EXPECT_EQ(look(colour(TEXT_SECONDARY)).colours, (std::set<uint32_t>{colour(BG_CARD), colour(TEXT_SECONDARY)}));
}

TEST_F(AppTest, LogIsReadOnlyKeepsEveryLineAndShowsTheNewest) {
  start();
  for (int i = 0; i < 500; ++i) app->_log("line " + std::to_string(i));
  update();
  EXPECT_EQ(cget(app->log, "-state"), "disabled");
  call({app->log, "insert", "end", "typed"});  // ignored while read-only
  call({"focus", "-force", app->log});
  call({"event", "generate", app->log, "<KeyPress>", "-keysym", "x"});
  call({"event", "generate", app->log, "<KeyPress>", "-keysym", "BackSpace"});
  update();
  std::string text = log_text();
  EXPECT_EQ(text.find("typed"), std::string::npos);
  EXPECT_EQ(text.rfind("line 0\n", 0), 0u);
  EXPECT_NE(text.find("line 499\n"), std::string::npos);
  EXPECT_EQ(call({app->log, "count", "-lines", "1.0", "end"}), "501");
  std::string yview = call({app->log, "yview"});
  EXPECT_EQ(yview.substr(yview.find(' ') + 1), "1.0");
}

TEST_F(AppTest, ScriptCharactersInMessagesAreShownAndRunNothing) {
  start();
  auto marker = root / "ran";
  const std::string nasty = "[exec touch " + marker.string() + "] $::env(HOME) {a} \\ }{ \"q\"\nsecond";
  app->_log(nasty, "error");
  app->_log("[set x", "");
  EXPECT_EQ(log_text(), nasty + "\n[set x\n");
  app->engine();  // the status line is written the same way by the worker
  call({app->current_label, "configure", "-text", nasty});
  EXPECT_EQ(cget(app->current_label, "-text"), nasty);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(AppTest, LongStatusWrapsLeftAligned) {
  start();
  const std::string one = cget(app->current_label, "-text");
  int single = std::stoi(call({"winfo", "reqheight", app->current_label}));
  call({app->current_label, "configure", "-text", "変換中: " + std::string(120, 'x') + ".rar"});
  update();
  EXPECT_GT(std::stoi(call({"winfo", "reqheight", app->current_label})), single);
  EXPECT_LE(std::stoi(call({"winfo", "reqwidth", app->current_label})), 480 + 10);
  EXPECT_EQ(cget(app->current_label, "-justify"), "left");
  EXPECT_EQ(cget(app->current_label, "-wraplength"), "480");
}

TEST_F(AppTest, MissingOrBrokenImagesStillOpenTheWindow) {
  for (const char* content : {"", "not a png"}) {
    SCOPED_TRACE(content);
    auto assets = root / ("assets_" + std::to_string(std::string(content).size()));
    fs::create_directories(assets / "assets");
    if (*content) {
      write_file(assets / "assets" / "gear.png", content);
      write_file(assets / "assets" / "arkvane.png", content);
    }
    ui::set_resource_root_for_tests(assets.string());
    start();
    EXPECT_EQ(call({"winfo", "ismapped", "."}), "1");
    EXPECT_FALSE(app->_icon_img_ref.has_value());
    EXPECT_FALSE(app->gear_image.has_value());
    EXPECT_EQ(cget(app->gear_button, "-text"), "⚙");
    EXPECT_EQ(cget(app->gear_button, "-foreground"), ACCENT);
    press(app->gear_button);
    EXPECT_EQ(top_page(), app->page_menu);
    app->destroy_window();
    app.reset();
    tk.reset();
  }
}

TEST_F(AppTest, PackedImagesAreUsed) {
  start();
  ASSERT_TRUE(app->_icon_img_ref.has_value());
  ASSERT_TRUE(app->gear_image.has_value());
  // The gear is a third of gear.png in each direction.
  std::string full = call({"image", "create", "photo", "-format", "png", "-file",
                           (fs::path(ARKVANE_SOURCE_DIR) / "assets" / "gear.png").string()});
  int w = std::stoi(call({"image", "width", full}));
  int h = std::stoi(call({"image", "height", full}));
  EXPECT_EQ(std::stoi(call({"image", "width", *app->gear_image})), (w + 2) / 3);
  EXPECT_EQ(std::stoi(call({"image", "height", *app->gear_image})), (h + 2) / 3);
  // Every third pixel, beginning with the first, unchanged.
  for (int y = 0; y < h; y += 3)
    for (int x = 0; x < w; x += 3)
      ASSERT_EQ(call({*app->gear_image, "get", x / 3, y / 3}), call({full, "get", x, y}))
          << x << "," << y;
}

// A change handed to the window thread that fails (a widget already gone, a
// fault of ours) must end there, not unwind through Tcl's event loop; the
// changes after it still happen.
TEST_F(AppTest, FailingWorkPostedToTheWindowThreadIsContained) {
  start();
  auto poster = tk->poster();
  bool later_ran = false;
  poster->post([] { throw std::runtime_error("a fault of ours"); });
  poster->post([&] { call({".no.such.widget", "configure", "-text", "x"}); });
  poster->post([&] { later_ran = true; });
  EXPECT_NO_THROW(update());
  EXPECT_TRUE(later_ran);
  EXPECT_TRUE(tk->main_window_exists());
}

// Closed while the archiver box of start-up is up: start-up stops there,
// without an error, and the archives on the command line are not taken.
TEST_F(AppTest, WindowClosedDuringTheStartUpBoxEndsStartUpWithoutARun) {
  fs::remove(program / "res" / "7z");
  auto src = root / "a.rar";
  write_file(src, "x");
  options.args = {src.string()};
  options.message_box = [this](const std::string& k, const std::string& t, const std::string& m) {
    boxes.push_back({k, t, m});
    tk->call({"destroy", "."});
    return std::string("ok");
  };
  tk = std::make_unique<ui::TkHost>();
  ASSERT_NO_THROW(app = std::make_unique<ui::ArkvaneApp>(*tk, options));
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_FALSE(tk->main_window_exists());
  EXPECT_FALSE(app->is_processing());
  EXPECT_TRUE(app->finish(std::chrono::seconds(5)));
  EXPECT_TRUE(fs::exists(src));
}

TEST_F(AppTest, MissingArchiverIsReportedAtStartAndEveryConversionFails) {
  fs::remove(program / "res" / "7z");
  auto src = root / "a.rar";
  write_file(src, "x");
  options.args = {"note.txt", src.string()};
  start();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "エラー");
  EXPECT_EQ(boxes[0].text,
            "res/7z が見つかりません。\nアプリの配布フォルダが正しく展開されているか確認してください。");
  ASSERT_TRUE(run_finished());
  EXPECT_NE(log_text().find("  例外: "), std::string::npos) << log_text();
  EXPECT_TRUE(fs::exists(src));
}

}  // namespace
}  // namespace arkvane::testing

namespace arkvane::testing {
namespace {

TEST_F(AppTest, CharactersBeyondTheBasicPlaneSurviveTheTripThroughTk) {
  start();
  const std::string text = "🛑 📁 写真😀.rar";
  app->_log(text);
  EXPECT_EQ(log_text(), text + "\n");
  // Arguments of a command called from Tk (a drop, a chosen folder) too.
  std::string seen;
  tk->command("::arkvane_test_echo", [&](const std::vector<std::string>& args) { seen = args.at(0); });
  call({"::arkvane_test_echo", text});
  EXPECT_EQ(seen, text);
  call({"set", app->output_folder_var, "/tmp/😀"});
  EXPECT_EQ(call({"set", app->output_folder_var}), "/tmp/😀");
}

}  // namespace
}  // namespace arkvane::testing
