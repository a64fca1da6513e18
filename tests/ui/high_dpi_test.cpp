// The window on desktops that draw larger than 96 DPI: through the screen's
// own resolution, or through Xft.dpi in the X resources while the screen
// still says 96. Each case runs on an X server of its own, so that its
// resolution and resources are the test's.
//
// With ARKVANE_SCREENSHOT_DIR set, each page is also saved there as a PNG
// for a person to look at.
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "ui/display_scale.h"
#include "ui_test_support.h"
#include "xvfb_server.h"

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
};

// Names the case in test listings (instead of its bytes).
void PrintTo(const DpiCase& c, std::ostream* os) { *os << c.name; }

const DpiCase kCases[] = {
    {"Screen96", 96, std::nullopt, 96, 1.0},
    {"Screen144", 144, std::nullopt, 144, 1.5},
    {"Screen192", 192, std::nullopt, 192, 2.0},
    {"Xft144OnA96Screen", 96, 144, 144, 1.5},
    {"Xft192OnA96Screen", 96, 192, 192, 2.0},
    // Xft.dpi wins whichever way it points.
    {"Xft96OnA144Screen", 144, 96, 96, 1.0},
    // Xvfb's own default: text 4 % larger, laid out as 100 %.
    {"Screen100", 100, std::nullopt, 100, 1.0},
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
  // The gear is a third of its image at 96 DPI and grows with the rest.
  ASSERT_TRUE(app->gear_image.has_value());
  EXPECT_EQ(std::stoi(call({"image", "width", *app->gear_image})), scaled(72 / 3));

  // A long name in the status line shortens to the larger room, too.
  app->show_status("変換中: " + std::string(200, 'n') + ".rar");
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

TEST(DesktopDpi, PixelSizesGrowInQuarterSteps) {
  const std::pair<double, double> cases[] = {
      {72, 1.0},  {96, 1.0},   {100, 1.0},  {100.8, 1.0}, {101, 1.25},  {120, 1.25},
      {125, 1.5}, {144, 1.5},  {150, 1.75}, {168, 1.75},  {192, 2.0},   {288, 3.0},
  };
  for (const auto& [dpi, scale] : cases) EXPECT_DOUBLE_EQ(layout_scale(dpi), scale) << dpi;
}

}  // namespace
}  // namespace arkvane::testing
