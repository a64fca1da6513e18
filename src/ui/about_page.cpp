// The About page: name, version, libraries and the support link.
#include "platform/opener.h"
#include "ui/about_texts.h"
#include "ui/app.h"
#include "ui/images.h"
#include "ui/theme.h"

namespace arkvane::ui {
namespace {

#ifdef _WIN32
// Each build lists only its own system's libraries, picked at compile time.
constexpr const AboutLibraries& LIBRARIES = WINDOWS_LIBRARIES;
#else
constexpr const AboutLibraries& LIBRARIES = LINUX_LIBRARIES;
#endif

}  // namespace

void ArkvaneApp::_build_about_page() {
  // Every widget below is named as a child of the page path p, so it packs into that page.
  const std::string& p = page_about;
  _build_back_row(p, "バージョン情報", page_menu);

  // Title and version use pack's default centre anchor; the sections below anchor west.
  tk_.call({"label", p + ".title", "-text", APP_TITLE, "-font", ui_font(13, "bold"),
            "-foreground", TEXT_PRIMARY, "-background", BG_PAGE});
  tk_.call({"pack", p + ".title", "-pady", px(10, 4)});
  tk_.call({"label", p + ".version", "-text", std::string("Version: ") + APP_VERSION, "-font",
            ui_font(10), "-foreground", TEXT_SECONDARY, "-background", BG_PAGE});
  tk_.call({"pack", p + ".version"});

  tk_.call({"label", p + ".libs", "-text", "使用ライブラリ", "-font", ui_font(10, "bold"),
            "-foreground", TEXT_PRIMARY, "-background", BG_PAGE});
  tk_.call({"pack", p + ".libs", "-anchor", "w", "-padx", px(24), "-pady", px(24, 4)});
  int i = 0;
  // The pre-increment names the three lines .lib1, .lib2 and .lib3, so each widget path is
  // distinct.
  for (const char* name : {LIBRARIES.archiver, LIBRARIES.trash, LIBRARIES.drops}) {
    const std::string w = p + ".lib" + std::to_string(++i);
    tk_.call({"label", w, "-text", std::string("・") + name, "-font", ui_font(9), "-foreground",
              TEXT_SECONDARY, "-background", BG_PAGE});
    tk_.call({"pack", w, "-anchor", "w", "-padx", px(32)});
  }
  // Wider than the page at this font: it wraps inside the page's margins.
  tk_.call({"label", p + ".license", "-text", LICENSE_NOTE, "-font",
            ui_font(9), "-foreground", TEXT_SECONDARY, "-background", BG_PAGE, "-justify",
            "left", "-wraplength", content_width() - 2 * px(24)});
  // Packed with the same px(24) left padding that the wrap length subtracts on each side.
  tk_.call({"pack", p + ".license", "-anchor", "w", "-padx", px(24), "-pady", px(20, 0)});

  tk_.call({"label", p + ".support", "-text", "サポート", "-font", ui_font(10, "bold"),
            "-foreground", TEXT_PRIMARY, "-background", BG_PAGE});
  tk_.call({"pack", p + ".support", "-anchor", "w", "-padx", px(24), "-pady", px(20, 4)});
  const std::string link = p + ".link";
  // -takefocus 0 keeps the link out of keyboard traversal; it reacts only to the mouse press bound
  // below.
  tk_.call({"label", link, "-text", SUPPORT_URL, "-font", ui_font(9, "underline"),
            "-foreground", ACCENT, "-background", BG_PAGE, "-cursor", "hand2", "-takefocus", 0});
  tk_.call({"pack", link, "-anchor", "w", "-padx", px(32)});
  // The callback captures nothing, so it does not depend on this page or the app object; the shown
  // text and the opened URL come from the same constant.
  on_press(link, [] { platform::open_url(SUPPORT_URL); });  // failure: nothing is shown
}

}  // namespace arkvane::ui
