// The window on desktops that draw larger than 96 DPI: through the screen's
// own resolution, or through Xft.dpi in the X resources while the screen
// still says 96. Each case runs on an X server of its own, so that its
// resolution and resources are the test's.
//
// With ARKVANE_SCREENSHOT_DIR set, each page is also saved there as a PNG
// for a person to look at.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "screen_pixels.h"
#include "ui/display_scale.h"
#include "ui/images.h"
#include "ui/resources.h"
#include "ui_test_support.h"
#include "xvfb_server.h"

#include <X11/Xatom.h>  // after GoogleTest (screen_pixels.h)

namespace arkvane::testing {
namespace {

using namespace std::chrono_literals;
using namespace ui;

struct DpiCase {
  const char* name;
  int screen_dpi;               // what the X server reports (Xvfb -dpi)
  std::optional<int> xft_dpi;   // Xft.dpi in RESOURCE_MANAGER, as `xrdb -merge` puts it
  double dpi;                   // what the window must draw at
  double scale;                 // its pixel sizes against 96 DPI
  const char* gear;             // the drawn gear it shows: a file of assets/,
  int gear_subsample;           // shown at 1 / this of its size
  int title_icon;               // the window icon's size for the title bar
};

// Names the case in test listings (instead of its bytes).
void PrintTo(const DpiCase& c, std::ostream* os) { *os << c.name; }

const DpiCase kCases[] = {
    {"Screen96", 96, std::nullopt, 96, 1.0, "gear.png", 3, 16},
    {"Screen120", 120, std::nullopt, 120, 1.25, "gear_125.png", 1, 20},
    {"Screen144", 144, std::nullopt, 144, 1.5, "gear_150.png", 1, 24},
    {"Screen192", 192, std::nullopt, 192, 2.0, "gear_200.png", 1, 32},
    {"Xft120OnA96Screen", 96, 120, 120, 1.25, "gear_125.png", 1, 20},
    {"Xft144OnA96Screen", 96, 144, 144, 1.5, "gear_150.png", 1, 24},
    {"Xft192OnA96Screen", 96, 192, 192, 2.0, "gear_200.png", 1, 32},
    // Xft.dpi wins whichever way it points.
    {"Xft96OnA144Screen", 144, 96, 96, 1.0, "gear.png", 3, 16},
    // Xvfb's own default: text 4 % larger, laid out as 100 %.
    {"Screen100", 100, std::nullopt, 100, 1.0, "gear.png", 3, 16},
};

class HighDpiTest : public AppTest, public ::testing::WithParamInterface<DpiCase> {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (HasFatalFailure()) return;
    // Tk keeps its connection to a display until the process ends and dies
    // of a server that goes before: the server is never ended here (it ends
    // with the process), and each case (one process under ctest) has its own.
    const DpiCase& c = GetParam();
    server = new test::XvfbServer("1600x1200x24", {"-dpi", std::to_string(c.screen_dpi)});
    if (c.xft_dpi) server->set_resources("Xft.dpi:\t" + std::to_string(*c.xft_dpi) + "\n");
    saved_display = getenv("DISPLAY");
    setenv("DISPLAY", server->display().c_str(), 1);
  }
  void TearDown() override {
    AppTest::TearDown();
    setenv("DISPLAY", saved_display.c_str(), 1);
  }

  int num(const char* what, const std::string& w) { return std::stoi(call({"winfo", what, w})); }
  int scaled(int pixels) { return static_cast<int>(std::lround(pixels * GetParam().scale)); }

  /// Every widget below `w`, depth first.
  void descendants(const std::string& w, std::vector<std::string>& out) {
    for (const auto& child : words_of(call({"winfo", "children", w}))) {
      out.push_back(child);
      descendants(child, out);
    }
  }

  /// Whether every widget of `page` is on the screen, inside the window, and
  /// given at least the room its text asks for.
  void expect_all_shown(const std::string& page) {
    const int left = num("rootx", "."), top = num("rooty", ".");
    const int right = left + num("width", "."), bottom = top + num("height", ".");
    std::vector<std::string> widgets{app->sidebar, app->gear_button};
    descendants(page, widgets);
    for (const auto& w : widgets) {
      SCOPED_TRACE(w);
      EXPECT_EQ(call({"winfo", "ismapped", w}), "1");
      const int x = num("rootx", w), y = num("rooty", w);
      EXPECT_GE(x, left);
      EXPECT_GE(y, top);
      EXPECT_LE(x + num("width", w), right);
      EXPECT_LE(y + num("height", w), bottom);
      const std::string cls = call({"winfo", "class", w});
      if (cls == "Label" || cls == "Button" || cls == "Checkbutton" || cls == "Radiobutton") {
        EXPECT_GE(num("width", w), num("reqwidth", w)) << cget(w, "-text");
        EXPECT_GE(num("height", w), num("reqheight", w)) << cget(w, "-text");
      }
    }
  }

  void save_screenshot(const std::string& page_name) {
    const char* dir = getenv("ARKVANE_SCREENSHOT_DIR");
    if (!dir || !*dir) return;
    const std::string file = std::string(dir) + "/" + GetParam().name + "_" + page_name + ".png";
    const std::string command = "import -display " + server->display() + " -window root -crop " +
                                call({"winfo", "width", "."}) + "x" + call({"winfo", "height", "."}) +
                                "+" + call({"winfo", "rootx", "."}) + "+" +
                                call({"winfo", "rooty", "."}) + " " + file;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }

  test::XvfbServer* server = nullptr;
  std::string saved_display;
};

TEST_P(HighDpiTest, EveryPageShowsAllItsWidgetsInsideTheWindow) {
  const DpiCase& c = GetParam();
  start();
  ASSERT_TRUE(pump_until([&] { return call({"winfo", "viewable", app->log}) == "1"; }, 10s));
  // Tk keeps the scaling as a whole number of millimetres for the screen.
  EXPECT_NEAR(std::stod(call({"tk", "scaling"})), c.dpi / 72.0, c.dpi / 72.0 * 0.005);
  EXPECT_DOUBLE_EQ(app->ui_scale, c.scale);
  // The window and its columns grow with the desktop; at 96 DPI they are
  // exactly the 520 x 520 of the layout.
  EXPECT_EQ(num("width", "."), scaled(WINDOW_SIZE));
  EXPECT_EQ(num("height", "."), scaled(WINDOW_SIZE));
  EXPECT_EQ(num("width", app->sidebar), scaled(SIDEBAR_WIDTH));
  EXPECT_EQ(num("width", ".border"), 1);
  EXPECT_EQ(num("width", app->content), scaled(WINDOW_SIZE) - scaled(SIDEBAR_WIDTH) - 1);
  EXPECT_EQ(cget(app->current_label, "-wraplength"), std::to_string(scaled(480)));
  EXPECT_EQ(cget(app->progress_total, "-length"), std::to_string(scaled(380)));
  EXPECT_EQ(num("width", app->page_main + ".logframe.scroll"), scaled(11));
  // The gear is a third of its image at 96 DPI and grows with the rest.
  ASSERT_TRUE(app->gear_image.has_value());
  EXPECT_EQ(std::stoi(call({"image", "width", *app->gear_image})), scaled(72 / 3));

  // A long name in the status line shortens to the larger room, too.
  app->show_status("変換中: " + std::string(200, 'n') + ".rar");
  // Enough of a log for its scroll bar to have a thumb.
  for (int i = 1; i <= 30; ++i) {
    app->_log("[" + std::to_string(i) + "/30] 写真" + std::to_string(i) + ".rar を変換中...");
    app->_log("  ✓ 完了", i % 7 ? "success" : "warn");
  }
  const std::pair<std::string, const char*> pages[] = {{app->page_main, "main"},
                                                       {app->page_menu, "menu"},
                                                       {app->page_settings, "settings"},
                                                       {app->page_about, "about"}};
  for (const auto& [page, name] : pages) {
    SCOPED_TRACE(name);
    app->show_page(page);
    update();
    EXPECT_EQ(top_page(), page);
    expect_all_shown(page);
    save_screenshot(name);
  }
  // The settings page's save message, the widest text it shows, stays
  // inside the page's margins too.
  app->show_page(app->page_settings);
  call({app->settings_status, "configure", "-text",
        "⚠ 設定の保存に失敗しました(/home/ユーザー/アプリ/config.json.tmp: Permission denied)\n"
        "書き込み権限のある場所にアプリを置いているか確認してください。"});
  update();
  expect_all_shown(app->page_settings);
}

// The gear on the screen, pixel for pixel, is the drawn image meant for
// this scale, shown as it is (gear.png at 100 %: every third pixel), not an
// image enlarged or reduced by a fraction.
TEST_P(HighDpiTest, TheGearOnTheScreenIsTheGearDrawnForThisScale) {
  const DpiCase& c = GetParam();
  start();
  ASSERT_TRUE(pump_until([&] { return call({"winfo", "viewable", app->gear_button}) == "1"; }, 10s));

  const std::string file = (fs::path(ARKVANE_SOURCE_DIR) / "assets" / c.gear).string();
  std::string drawn = call({"image", "create", "photo", "-format", "png", "-file", file});
  if (c.gear_subsample > 1) {
    const std::string reduced = call({"image", "create", "photo"});
    call({reduced, "copy", drawn, "-subsample", c.gear_subsample, c.gear_subsample});
    drawn = reduced;
  }
  ASSERT_EQ(std::stoi(call({"image", "width", drawn})), scaled(24)) << c.gear;
  // The drawn image shown by a label like the gear's, on the same colour,
  // in a window of its own beside the program's.
  call({"toplevel", ".drawn", "-background", SIDEBAR_BG});
  call({"wm", "overrideredirect", ".drawn", 1});
  call({"wm", "geometry", ".drawn", "+" + std::to_string(num("rootx", ".") + num("width", ".") + 20) + "+20"});
  call({"label", ".drawn.gear", "-image", drawn, "-background", SIDEBAR_BG, "-borderwidth", 0});
  call({"pack", ".drawn.gear"});
  ASSERT_TRUE(pump_until([&] { return call({"winfo", "viewable", ".drawn.gear"}) == "1"; }, 10s));
  update();

  const ScreenPixels shown = widget_pixels(*tk, app->gear_button);
  const ScreenPixels want = widget_pixels(*tk, ".drawn.gear");
  ASSERT_EQ(shown.width, want.width);
  ASSERT_EQ(shown.height, want.height);
  int differ = 0, accent = 0;
  std::string first;
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x) {
      if (shown.at(x, y) == colour(ACCENT)) ++accent;
      if (shown.at(x, y) != want.at(x, y) && differ++ == 0)
        first = std::to_string(x) + "," + std::to_string(y) + ": " + colour_text(shown.at(x, y)) +
                " instead of " + colour_text(want.at(x, y));
    }
  EXPECT_EQ(differ, 0) << "pixels unlike " << c.gear << ", the first at " << first;
  // A gear, not an empty label: its solid body is most of the image.
  EXPECT_GT(accent, want.width * want.height / 4);
}

// The window icon the window manager gets (_NET_WM_ICON): every drawn size,
// pixel for pixel, the one for the title bar at this scale first.
TEST_P(HighDpiTest, TheWindowIconHoldsTheDrawnSizesTheTitleBarsFirst) {
  const DpiCase& c = GetParam();
  start();
  ASSERT_TRUE(pump_until([&] { return call({"winfo", "viewable", "."}) == "1"; }, 10s));
  Display* display = Tk_Display(Tk_MainWindow(tk->interp()));
  // Tk sets the icon on the window that wraps "." (its parent on X11).
  Window root_window = 0, wrapper = 0, *children = nullptr;
  unsigned n_children = 0;
  ASSERT_TRUE(XQueryTree(display, std::stoul(call({"winfo", "id", "."}), nullptr, 16), &root_window, &wrapper,
                         &children, &n_children));
  if (children) XFree(children);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(display, wrapper, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 22,
                               False, XA_CARDINAL, &type, &format, &count, &left, &data),
            Success);
  ASSERT_NE(data, nullptr) << "no window icon";
  // Format 32 comes as longs: width, height, then ARGB pixels, per image.
  std::vector<unsigned long> icon(reinterpret_cast<unsigned long*>(data),
                                  reinterpret_cast<unsigned long*>(data) + count);
  XFree(data);
  std::vector<int> sizes;
  for (size_t at = 0; at + 2 <= icon.size();) {
    const int w = static_cast<int>(icon[at]), h = static_cast<int>(icon[at + 1]);
    ASSERT_EQ(w, h);
    ASSERT_LE(at + 2 + static_cast<size_t>(w) * h, icon.size());
    sizes.push_back(w);
    SCOPED_TRACE(w);
    const std::string file = w == 256 ? "arkvane.png" : "arkvane_" + std::to_string(w) + ".png";
    const std::string drawn = call({"image", "create", "photo", "-format", "png", "-file",
                                    (fs::path(ARKVANE_SOURCE_DIR) / "assets" / file).string()});
    ASSERT_EQ(std::stoi(call({"image", "width", drawn})), w);
    // Every opaque pixel (every fourth of the large ones) as drawn.
    const int step = w > 64 ? 4 : 1;
    int compared = 0;
    for (int y = 0; y < h; y += step)
      for (int x = 0; x < w; x += step) {
        const unsigned long argb = icon[at + 2 + static_cast<size_t>(y) * w + x] & 0xFFFFFFFF;
        if (argb >> 24 != 0xFF) continue;
        std::istringstream rgb(call({drawn, "get", x, y}));
        unsigned r = 0, g = 0, b = 0;
        rgb >> r >> g >> b;
        ASSERT_EQ(argb & 0xFFFFFF, r << 16 | g << 8 | b) << x << "," << y;
        ++compared;
      }
    EXPECT_GT(compared, w * h / (4 * step * step));
    call({"image", "delete", drawn});
    at += 2 + static_cast<size_t>(w) * h;
  }
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.front(), c.title_icon);
  std::vector<int> sorted = sizes;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int> want{20, 24, 28, 32, 40, 48, 64, 128, 256};
  if (c.title_icon == 16) want.insert(want.begin(), 16);
  EXPECT_EQ(sorted, want);
}

// Tk 8.6 draws radio buttons and check boxes from 96-DPI bitmaps; on a
// larger desktop the window draws them itself, as large as the text. What
// the screen shows at the left of each button: the indicator's extent (its
// sunken edge, whatever is not the page's colour) and, when selected, its
// mark (pixels as dark as the text).
TEST_P(HighDpiTest, RadioButtonsAndTheCheckBoxGrowWithTheDesktop) {
  const DpiCase& c = GetParam();
  start();
  app->show_page(app->page_settings);  // shows the settings in use: the page's own choice is made after
  call({"set", app->after_var, "keep"});
  call({"set", app->auto_close_var, 1});
  ASSERT_TRUE(pump_until([&] { return call({"winfo", "viewable", app->folder_entry}) == "1"; }, 10s));
  update();
  save_screenshot("settings_chosen");

  struct Button {
    std::string widget;
    int size_96;  // the indicator's width and height on screen at 96 DPI
    bool selected;
  } buttons[] = {
      {app->page_settings + ".after_trash", 10, false},
      {app->page_settings + ".after_keep", 10, true},
      {app->page_settings + ".auto_close", 11, true},
  };
  const uint32_t page = colour(BG_PAGE);
  auto off_page = [&](uint32_t p) {
    for (int shift : {0, 8, 16})
      if (std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((page >> shift) & 0xFF)) > 6)
        return true;
    return false;
  };
  auto dark = [](uint32_t p) { return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 0x60; };
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.widget);
    const ScreenPixels px = widget_pixels(*tk, b.widget);
    // The indicator: the first run of columns, from the left, that hold
    // anything but the page's colour.
    int left = -1, right = -1, top = px.height, bottom = -1;
    for (int x = 0; x < px.width && (right < 0 || right == x - 1); ++x) {
      bool any = false;
      for (int y = 0; y < px.height; ++y)
        if (off_page(px.at(x, y))) {
          any = true;
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
      if (any) {
        if (left < 0) left = x;
        right = x;
      } else if (left >= 0) {
        break;
      }
    }
    ASSERT_GE(left, 0) << "no indicator";
    const int want = static_cast<int>(std::lround(b.size_96 * c.scale));
    EXPECT_NEAR(right - left + 1, want, 1);
    EXPECT_NEAR(bottom - top + 1, want, 1);
    // Centred on the button's height, as Tk places its own.
    EXPECT_NEAR(top + bottom, px.height - 1, 2);
    int marks = 0;
    for (int y = top; y <= bottom; ++y)
      for (int x = left; x <= right; ++x) marks += dark(px.at(x, y));
    if (b.selected)
      EXPECT_GE(marks, static_cast<int>(std::lround(4 * c.scale * c.scale))) << "no mark in the indicator";
    else
      EXPECT_EQ(marks, 0) << "a mark in an indicator not selected";
  }
}

INSTANTIATE_TEST_SUITE_P(Desktops, HighDpiTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DpiCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(DesktopDpi, XftDpiIsReadAsXrdbListsIt) {
  struct Case {
    const char* resources;
    std::optional<double> dpi;
  } cases[] = {
      {"Xft.dpi:\t144\n", 144},
      {"Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 192},
      {"Xft.dpi: 120.5", 120.5},
      {"*dpi:\t168\n", 168},               // a wildcard matches as in Xft
      {"Xft.dpi:\t144\nXft.dpi:\t96\n", 96},  // the last one set wins
      {"Xft.antialias:\t1\n", std::nullopt},
      {"Xterm.dpi:\t144\n", std::nullopt},
      {"Xft.dpi:\tlarge\n", std::nullopt},
      {"Xft.dpi:\t144dpi\n", std::nullopt},
      {"Xft.dpi:\t0\n", std::nullopt},
      {"Xft.dpi:\t-96\n", std::nullopt},
      {"Xft.dpi:\n", std::nullopt},
      {"", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(xft_dpi(c.resources), c.dpi) << (c.resources ? c.resources : "(none)");
}

TEST(DesktopDpi, TheGearIsADrawnSizeShownWithoutFractions) {
  const struct {
    double scale;
    ShownImage shown;
  } cases[] = {
      {1.0, {"gear.png", 3, 1, 24}},      {1.25, {"gear_125.png", 1, 1, 30}},
      {1.5, {"gear_150.png", 1, 1, 36}},  {1.75, {"gear_175.png", 1, 1, 42}},
      {2.0, {"gear_200.png", 1, 1, 48}},
      // No drawn size, and no whole multiple of one, is 54: the largest below.
      {2.25, {"gear_200.png", 1, 1, 48}},
      {2.5, {"gear_125.png", 1, 2, 60}},  {3.0, {"gear.png", 1, 1, 72}},
      {3.5, {"gear_175.png", 1, 2, 84}},  {4.0, {"gear_200.png", 1, 2, 96}},
  };
  for (const auto& c : cases) {
    const ShownImage got = gear_image_for(c.scale);
    EXPECT_EQ(got, c.shown) << c.scale << ": " << got.file << " /" << got.subsample << " x" << got.zoom;
  }
  // Whatever a scale asks for is packed.
  for (double scale = 1.0; scale <= 6.0; scale += 0.25) {
    const ShownImage got = gear_image_for(scale);
    EXPECT_TRUE(read_resource(resource_path({"assets", got.file}))) << scale << ": " << got.file;
    for (const auto& file : window_icon_files_for(scale))
      EXPECT_TRUE(read_resource(resource_path({"assets", file}))) << scale << ": " << file;
  }
}

TEST(DesktopDpi, TheTitleBarsIconComesFirstAndTheOthersAllFollow) {
  const std::vector<std::string> others{"arkvane_20.png", "arkvane_24.png", "arkvane_28.png",
                                        "arkvane_32.png", "arkvane_40.png", "arkvane_48.png",
                                        "arkvane_64.png", "arkvane_128.png", "arkvane.png"};
  auto without = [&](const std::string& file) {
    std::vector<std::string> v;
    for (const auto& o : others)
      if (o != file) v.push_back(o);
    return v;
  };
  auto starting = [](const std::string& first, std::vector<std::string> rest) {
    rest.insert(rest.begin(), first);
    return rest;
  };
  const std::pair<double, std::vector<std::string>> cases[] = {
      {1.0, starting("arkvane_16.png", others)},
      {1.25, starting("arkvane_20.png", without("arkvane_20.png"))},
      {1.5, starting("arkvane_24.png", without("arkvane_24.png"))},
      {1.75, starting("arkvane_28.png", without("arkvane_28.png"))},
      {2.0, starting("arkvane_32.png", without("arkvane_32.png"))},
      {3.0, starting("arkvane_48.png", without("arkvane_48.png"))},
  };
  for (const auto& [scale, files] : cases) EXPECT_EQ(window_icon_files_for(scale), files) << scale;
}

TEST(DesktopDpi, PixelSizesGrowInQuarterSteps) {
  const std::pair<double, double> cases[] = {
      {72, 1.0},  {96, 1.0},   {100, 1.0},  {100.8, 1.0}, {101, 1.25},  {120, 1.25},
      {125, 1.5}, {144, 1.5},  {150, 1.75}, {168, 1.75},  {192, 2.0},   {288, 3.0},
  };
  for (const auto& [dpi, scale] : cases) EXPECT_DOUBLE_EQ(layout_scale(dpi), scale) << dpi;
}

}  // namespace
}  // namespace arkvane::testing
