// The gear button, the back and menu rows, the menu page and the readme.
#include "platform/opener.h"
#include "ui/app.h"
#include "ui/images.h"
#include "ui/path_exists.h"
#include "ui/resources.h"
#include "ui/theme.h"

namespace arkvane::ui {

std::optional<std::string> ArkvaneApp::_load_gear_icon() {
  // A third of gear.png at 96 DPI; on larger desktops the gear drawn for
  // that size, so that it is as sharp as at 96 DPI.
  const ShownImage shown = gear_image_for(ui_scale);
  auto full = load_png_image(tk_, resource_path({"assets", shown.file}));
  if (!full) return std::nullopt;
  if (shown.subsample == 1 && shown.zoom == 1) return full;
  std::optional<std::string> made;
  try {
    made = reduce_and_enlarge(tk_, *full, shown);
  } catch (const TclError&) {
  }
  // Only the reduced copy is shown; the full image would be held for nothing.
  tk_.call({"image", "delete", *full});
  return made;
}

void ArkvaneApp::_build_gear_button() {
  gear_image = _load_gear_icon();
  gear_button = sidebar + ".gear";
  if (gear_image) {
    tk_.call({"label", gear_button, "-image", *gear_image, "-background", SIDEBAR_BG,
              "-cursor", "hand2", "-borderwidth", 0, "-takefocus", 0});
  } else {
    tk_.call({"label", gear_button, "-text", "⚙", "-font", ui_font(15), "-foreground", ACCENT,
              "-background", SIDEBAR_BG, "-cursor", "hand2", "-borderwidth", 0, "-takefocus", 0});
  }
  tk_.call({"pack", gear_button, "-side", "bottom", "-pady", px(14)});
  on_press(gear_button, [this] { show_page(page_menu); });
}

void ArkvaneApp::_build_back_row(const std::string& parent, const std::string& title,
                                 const std::string& target_page) {
  const std::string row = parent + ".back";
  tk_.call({"frame", row, "-background", BG_PAGE});
  tk_.call({"pack", row, "-fill", "x", "-pady", px(14, 10)});
  tk_.call({"label", row + ".arrow", "-text", "←", "-font", ui_font(13), "-foreground",
            TEXT_SECONDARY, "-background", BG_PAGE, "-cursor", "hand2", "-takefocus", 0});
  tk_.call({"pack", row + ".arrow", "-side", "left", "-padx", px(16, 8)});
  on_press(row + ".arrow", [this, target_page] { show_page(target_page); });
  tk_.call({"label", row + ".title", "-text", title, "-font", ui_font(12, "bold"),
            "-foreground", TEXT_PRIMARY, "-background", BG_PAGE});
  tk_.call({"pack", row + ".title", "-side", "left"});
}

void ArkvaneApp::_build_menu_row(const std::string& parent, const std::string& text,
                                 std::function<void()> command) {
  const std::string row = parent + ".row" + std::to_string(++command_counter_);
  tk_.call({"frame", row, "-background", BG_PAGE, "-cursor", "hand2"});
  tk_.call({"pack", row, "-fill", "x", "-padx", px(20)});
  // The chevron is packed first so that the label takes what it leaves.
  tk_.call({"label", row + ".chevron", "-text", "›", "-font", ui_font(12), "-foreground",
            TEXT_SECONDARY, "-background", BG_PAGE, "-cursor", "hand2", "-takefocus", 0});
  tk_.call({"pack", row + ".chevron", "-side", "right", "-padx", px(4)});
  tk_.call({"label", row + ".label", "-text", text, "-font", ui_font(11), "-foreground",
            TEXT_PRIMARY, "-background", BG_PAGE, "-anchor", "w", "-justify", "left",
            "-cursor", "hand2", "-takefocus", 0, "-pady", px(10)});
  tk_.call({"pack", row + ".label", "-side", "left", "-fill", "x", "-expand", 1});
  const std::string separator = row + "_sep";
  tk_.call({"frame", separator, "-background", BORDER, "-height", 1});
  tk_.call({"pack", separator, "-fill", "x", "-padx", px(20)});
  // One Tcl command for the three widgets: a press on any of them runs
  // the action once (a press reaches only the widget under the pointer).
  std::string cmd = make_command(std::move(command));
  for (const auto& w : {row, row + ".label", row + ".chevron"})
    tk_.call({"bind", w, "<Button-1>", cmd});
}

void ArkvaneApp::_build_menu_page() {
  _build_back_row(page_menu, "メニュー", page_main);
  _build_menu_row(page_menu, "設定", [this] { show_page(page_settings); });
  _build_menu_row(page_menu, "readmeを表示", [this] { show_readme(); });
  _build_menu_row(page_menu, "バージョン情報", [this] { show_page(page_about); });
  _build_menu_row(page_menu, "終了", [this] { _on_close_request(); });
}

void ArkvaneApp::show_readme() {
  if (!path_exists(README_PATH)) {
    message_box("error", "エラー", "readme.txtが見つかりません。");
    return;
  }
  if (auto reason = platform::open_with_default_app(README_PATH))
    message_box("error", "エラー", "readme.txtを開けませんでした: " + *reason);
}

}  // namespace arkvane::ui
