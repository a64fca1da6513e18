// The window built in this process under wine, with the program folder's
// Tcl/Tk (the runner puts that folder on the DLL path): the fonts that
// really draw its texts, and its pages reached by real clicks (SendInput).
#include <algorithm>
#include <set>

#include "ui/app.h"
#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/tk_host.h"
#include "wine_test_support.h"

namespace arkvane::wintest {
namespace {

std::vector<std::string> words_of(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = s.find(' ', i);
    if (j == std::string::npos) j = s.size();
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

/// The code points of a UTF-8 text outside ASCII (all in the BMP here).
std::vector<wchar_t> wide_characters(const std::string& utf8) {
  std::vector<wchar_t> out;
  for (wchar_t c : widen(utf8))
    if (c > 0x7F && c != L'\n') out.push_back(c);
  return out;
}

/// Whether the installed font `family` has a glyph of its own for `c`.
/// GDI substitutes a missing family silently, so the face it really
/// selected must be the one asked for.
bool family_has_glyph(const std::wstring& family, wchar_t c) {
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = CreateFontW(-16, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH, family.c_str());
  HGDIOBJ old = SelectObject(dc, font);
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, face);
  WORD glyph = 0xFFFF;
  const bool same_face = _wcsicmp(face, family.c_str()) == 0;
  if (same_face) GetGlyphIndicesW(dc, &c, 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS);
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
  return same_face && glyph != 0xFFFF;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = folder_from_env(L"ARKVANE_TEST_SCRATCH");
    ASSERT_FALSE(scratch.empty()) << "run under tests/windows/run_under_wine.sh";
    program = scratch / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(program / "res");
    // Present (no start-up box), except where a test takes it away.
    if (::testing::UnitTest::GetInstance()->current_test_info()->name() !=
        std::string("AMissingArchiverIsNamedAsTheWindowsFolderHasIt"))
      write_file(program / "res" / "7z.exe", "");
    write_file(program / "readme.txt", "readme\r\n");
    options.base_dir = narrow(program.wstring());
    options.try_dnd = true;
    // Stands for Tk's folder chooser, answering as it does: '/' between folders.
    options.choose_folder = [this] { return chooser_answer; };
    options.message_box = [this](const std::string& kind, const std::string&, const std::string& text) {
      boxes.push_back(kind + ": " + text);
      return std::string("ok");
    };
    tk = std::make_unique<ui::TkHost>();
    app = std::make_unique<ui::ArkvaneApp>(*tk, options);
    pump(300ms);
  }
  void TearDown() override {
    if (app) {
      app->destroy_window();
      app->finish(10s);
    }
    app.reset();
    tk.reset();
  }

  /// Lets the window thread serve its events for a while.
  void pump(std::chrono::milliseconds time) {
    auto end = std::chrono::steady_clock::now() + time;
    do {
      tk->update();
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < end);
  }
  template <class F>
  bool pump_until(F done, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pump(20ms);
    }
    return true;
  }

  std::string call(std::initializer_list<ui::Word> words) { return tk->call(words); }
  std::string top_page() {
    auto pages = words_of(call({"winfo", "children", app->pages_container}));
    return pages.empty() ? "" : pages.back();
  }
  /// Every widget of the window, "." first.
  std::vector<std::string> widgets() {
    std::vector<std::string> all{"."};
    for (size_t i = 0; i < all.size(); ++i)
      for (auto& child : words_of(call({"winfo", "children", all[i]}))) all.push_back(child);
    return all;
  }
  /// The middle of a widget on the screen.
  POINT centre_of(const std::string& widget) {
    const int x = std::stoi(call({"winfo", "rootx", widget}));
    const int y = std::stoi(call({"winfo", "rooty", widget}));
    const int w = std::stoi(call({"winfo", "width", widget}));
    const int h = std::stoi(call({"winfo", "height", widget}));
    return POINT{x + w / 2, y + h / 2};
  }
  void real_click(const std::string& widget) {
    const POINT at = centre_of(widget);
    mouse_to(at);
    pump(80ms);
    mouse_button(true);
    pump(40ms);
    mouse_button(false);
    pump(150ms);
  }
  /// The menu page's row whose label reads `text`.
  std::string menu_row_label(const std::string& text) {
    for (const auto& w : widgets())
      if (w.rfind(app->page_menu + ".row", 0) == 0 && w.size() > 6 &&
          w.substr(w.size() - 6) == ".label" && call({w, "cget", "-text"}) == text)
        return w;
    return "";
  }

  fs::path scratch, program;
  std::string chooser_answer;
  ui::AppOptions options;
  std::vector<std::string> boxes;
  std::unique_ptr<ui::TkHost> tk;
  std::unique_ptr<ui::ArkvaneApp> app;
};

TEST_F(WindowTest, TheFontsTkDrawsWithHaveAGlyphForEveryCharacterOfEveryText) {
  // The checker itself tells a missing glyph: no font here draws a
  // private-use character, and an unknown family is no font at all.
  ASSERT_FALSE(family_has_glyph(L"Tahoma", L'\xE000'));
  ASSERT_FALSE(family_has_glyph(L"No Such Family 123", L'A'));

  // The log's lines are the engine's; some of each kind stand for them.
  for (const char* line : {"RARファイル以外はドロップできません。", "  ✓ 完了",
                           "  ✗ エラー: スキップしました", "✅ 全ての変換が完了しました",
                           "  → ゴミ箱へ移動しました",
                           "  🛑 ウイルスを検出しました。このファイルの変換を中止します。",
                           "  ⚠ ウイルスチェックをスキップしました(Defenderが見つかりません)",
                           "⚠ 変換が完了しました(エラー 1件、元ファイルを移動できませんでした 1件)",
                           "RARファイル以外の1件は変換せずにそのままにしました。",
                           "  解凍エラー: 最初のボリュームがありません: 映画.part1.rar"})
    app->_log(line);
  std::vector<std::pair<std::string, std::string>> texts;  // font, text
  texts.emplace_back(call({app->log, "cget", "-font"}), call({app->log, "get", "1.0", "end"}));
  for (const auto& w : widgets()) {
    std::string text, font;
    try {
      text = call({w, "cget", "-text"});
      font = call({w, "cget", "-font"});
    } catch (const ui::TclError&) {
      continue;  // frames, bars and the like hold no text
    }
    if (!text.empty()) texts.emplace_back(font, text);
  }
  ASSERT_GT(texts.size(), 20u);

  std::set<std::string> families;
  int checked = 0;
  for (const auto& [font, text] : texts) {
    // The family the font itself resolved to: for the window's own font it
    // must hold the Japanese script itself, not borrow it glyph by glyph.
    const std::string base = call({"font", "actual", font, "-family"});
    const bool ui_text = font.find(ui::ui_font_family()) != std::string::npos;
    for (wchar_t c : wide_characters(text)) {
      // The two emoji markers need a colour emoji font, which Windows has
      // (Segoe UI Emoji) and wine does not; the one beyond the BMP is not a
      // single Tcl character either.
      if (c == L'\x2705' || (c >= 0xD800 && c <= 0xDFFF)) continue;
      const std::string ch = narrow(std::wstring(1, c));
      const std::string family = call({"font", "actual", font, "-family", "--", ch});
      families.insert(family);
      EXPECT_TRUE(family_has_glyph(widen(family), c))
          << "U+" << std::hex << static_cast<int>(c) << " of \"" << text << "\" in " << font
          << " is drawn with " << family << ", which has no glyph for it";
      const bool japanese = (c >= 0x3000 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF) ||
                            (c >= 0xFF00 && c <= 0xFFEF);
      if (ui_text && japanese) {
        EXPECT_TRUE(family_has_glyph(widen(base), c))
            << "U+" << std::hex << static_cast<int>(c) << ": " << font << " resolved to " << base;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
  // What the fonts asked for resolve to here, for the record.
  std::string resolved;
  for (const std::string& f : {ui::ui_font_family(), std::string(ui::FONT_UI), std::string(ui::FONT_LOG)})
    resolved += f + " -> " + call({"font", "actual", ui::Word("{" + f + "} 9"), "-family"}) + "; ";
  std::string used;
  for (const auto& f : families) used += f + "; ";
  RecordProperty("fonts_asked", resolved);
  RecordProperty("fonts_drawing", used);
  std::printf("fonts asked: %s\nfonts drawing the texts: %s\n", resolved.c_str(), used.c_str());
}

TEST_F(WindowTest, RealClicksReachTheMenuTheSettingsAndTheAboutPageAndBack) {
  ASSERT_TRUE(app->HAS_DND) << "OLE drag and drop should be ready on the window thread";
  call({"wm", "geometry", ".", "+200+150"});
  call({"raise", "."});
  call({"focus", "-force", "."});
  pump(500ms);
  ASSERT_EQ(top_page(), app->page_main);

  real_click(app->gear_button);
  ASSERT_TRUE(pump_until([&] { return top_page() == app->page_menu; })) << top_page();

  const std::string settings_row = menu_row_label("設定");
  ASSERT_FALSE(settings_row.empty());
  real_click(settings_row);
  ASSERT_TRUE(pump_until([&] { return top_page() == app->page_settings; })) << top_page();
  real_click(app->page_settings + ".back.arrow");
  ASSERT_TRUE(pump_until([&] { return top_page() == app->page_menu; })) << top_page();

  const std::string about_row = menu_row_label("バージョン情報");
  ASSERT_FALSE(about_row.empty());
  real_click(about_row);
  ASSERT_TRUE(pump_until([&] { return top_page() == app->page_about; })) << top_page();
  EXPECT_EQ(call({app->page_about + ".version", "cget", "-text"}), "Version: 1.0.1");
  const fs::path output = folder_from_env(L"ARKVANE_TEST_OUTPUT");
  if (!output.empty()) {
    pump(300ms);
    const int x = std::stoi(call({"winfo", "rootx", "."})), y = std::stoi(call({"winfo", "rooty", "."}));
    const RECT window{x, y, x + std::stoi(call({"winfo", "width", "."})),
                      y + std::stoi(call({"winfo", "height", "."}))};
    EXPECT_TRUE(save_screen_bmp(window, output / L"arkvane_about_page.bmp"));
  }
  // A press beside the link and the arrow changes nothing.
  real_click(app->page_about + ".title");
  pump(300ms);
  EXPECT_EQ(top_page(), app->page_about);

  real_click(app->page_about + ".back.arrow");
  ASSERT_TRUE(pump_until([&] { return top_page() == app->page_menu; }));
  real_click(app->page_menu + ".back.arrow");
  ASSERT_TRUE(pump_until([&] { return top_page() == app->page_main; }));
  EXPECT_TRUE(boxes.empty()) << boxes.front();
}

/// The pixels a widget covers on the screen.
std::vector<uint32_t> widget_rgb(ui::TkHost& tk, const std::string& w, int* width = nullptr) {
  auto num = [&](const char* what) { return std::stoi(tk.call({"winfo", what, w})); };
  const int x = num("rootx"), y = num("rooty");
  if (width) *width = num("width");
  return screen_rgb(RECT{x, y, x + num("width"), y + num("height")});
}

// The gear on the screen, pixel for pixel, is the one drawn for the
// desktop's scale, as Windows gives it (GetDeviceCaps): the runner sets
// wine's to 96, 120 or 144 DPI (ARKVANE_WINE_DPI) for separate runs.
TEST_F(WindowTest, TheGearOnTheScreenIsTheGearDrawnForTheDesktopsScale) {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  if (const wchar_t* want = _wgetenv(L"ARKVANE_EXPECT_DPI")) {
    ASSERT_EQ(dpi, _wtoi(want)) << "wine did not take the desktop's scale";
  }
  const struct {
    int dpi;
    const char* file;
    int subsample;
  } drawn_for[] = {{96, "gear.png", 3}, {120, "gear_125.png", 1}, {144, "gear_150.png", 1}, {192, "gear_200.png", 1}};
  const auto* d = std::find_if(std::begin(drawn_for), std::end(drawn_for), [&](const auto& c) { return c.dpi == dpi; });
  ASSERT_NE(d, std::end(drawn_for)) << "no drawn gear named for " << dpi << " DPI here";
  std::printf("desktop: %d DPI, gear drawn as %s\n", dpi, d->file);

  call({"wm", "geometry", ".", "+40+40"});
  std::string image = call({"image", "create", "photo", "-format", "png", "-file",
                            std::string(ARKVANE_SOURCE_DIR) + "/assets/" + d->file});
  if (d->subsample > 1) {
    const std::string reduced = call({"image", "create", "photo"});
    call({reduced, "copy", image, "-subsample", d->subsample, d->subsample});
    image = reduced;
  }
  EXPECT_EQ(std::stoi(call({"image", "width", image})), 24 * dpi / 96);
  // The drawn image in a label like the gear's, on the same colour, in a
  // window of its own at the screen's right edge, clear of the program's.
  call({"toplevel", ".drawn", "-background", ui::SIDEBAR_BG});
  call({"wm", "overrideredirect", ".drawn", 1});
  const int right_edge = std::stoi(call({"winfo", "screenwidth", "."})) - 120;
  call({"wm", "geometry", ".drawn", "+" + std::to_string(right_edge) + "+40"});
  call({"label", ".drawn.gear", "-image", image, "-background", ui::SIDEBAR_BG, "-borderwidth", 0});
  call({"pack", ".drawn.gear"});
  ASSERT_TRUE(pump_until([&] { return call({"winfo", "viewable", ".drawn.gear"}) == "1"; }));
  pump(500ms);
  ASSERT_LT(std::stoi(call({"winfo", "rootx", "."})) + std::stoi(call({"winfo", "width", "."})),
            std::stoi(call({"winfo", "rootx", ".drawn"})))
      << "the windows overlap";

  int width = 0;
  const auto shown = widget_rgb(*tk, app->gear_button, &width);
  const auto want = widget_rgb(*tk, ".drawn.gear");
  ASSERT_FALSE(want.empty());
  ASSERT_EQ(shown.size(), want.size());
  int differ = 0, accent = 0;
  std::string first;
  for (size_t i = 0; i < want.size(); ++i) {
    if (shown[i] == 0x3B82F6) ++accent;  // ACCENT
    if (shown[i] != want[i] && differ++ == 0) {
      char text[96];
      std::snprintf(text, sizeof text, "%d,%d: #%06x instead of #%06x", static_cast<int>(i) % width,
                    static_cast<int>(i) / width, shown[i], want[i]);
      first = text;
    }
  }
  EXPECT_EQ(differ, 0) << "pixels unlike " << d->file << ", the first at " << first;
  EXPECT_GT(accent, static_cast<int>(want.size()) / 4) << "no gear to be seen";
}

// Tk's folder chooser answers with '/' between folders; the entry shows
// the folder as Windows writes it.
TEST_F(WindowTest, TheChosenFolderIsShownWithBackslashes) {
  chooser_answer = "C:/Users/ユーザー/変換先 フォルダ";
  app->show_page(app->page_settings);
  call({"set", app->output_mode_var, "custom_folder"});
  pump(100ms);
  call({app->browse_btn, "invoke"});
  pump(100ms);
  EXPECT_EQ(call({"set", app->output_folder_var}), "C:\\Users\\ユーザー\\変換先 フォルダ");
  EXPECT_EQ(call({app->folder_entry, "get"}), "C:\\Users\\ユーザー\\変換先 フォルダ");
  // Cancelled: the entry keeps what it had.
  chooser_answer = "";
  call({app->browse_btn, "invoke"});
  EXPECT_EQ(call({app->folder_entry, "get"}), "C:\\Users\\ユーザー\\変換先 フォルダ");
}

TEST_F(WindowTest, AMissingArchiverIsNamedAsTheWindowsFolderHasIt) {
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0],
            "error: res\\7z.exe が見つかりません。\n"
            "アプリの配布フォルダが正しく展開されているか確認してください。");
  EXPECT_EQ(app->SEVENZIP_PATH, narrow((program / "res" / "7z.exe").wstring()));
}

}  // namespace
}  // namespace arkvane::wintest
