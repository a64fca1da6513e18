// The settings page: the four settings, the shortcut button, Save and Cancel.
//
// Values of another type than the page edits (a number where a text is
// expected, a text for auto_close...) can come from a hand-edited file. The
// page shows them as best it can (no radio button selected, an empty entry,
// the check box by the truth rule) and "保存" writes such a value back
// unchanged unless its control was changed.
#include <algorithm>

#include "desktop/desktop_shortcut.h"
#include "engine/output_folder.h"
#include "settings/settings_location.h"
#include "settings/settings_store.h"
#include "ui/app.h"
#include "ui/images.h"
#include "ui/indicator_images.h"
#include "ui/theme.h"

namespace arkvane::ui {
namespace {

struct Shown {
  std::string text;      // what the control holds
  bool from_text;        // the stored value was a text (or missing)
};

Shown shown_text(const SettingsRecord& r, std::string_view key, const char* missing) {
  const JsonValue* v = r.get(key);
  if (!v) return {missing, true};
  if (const std::string* t = v->as_text()) return {*t, true};
  return {"", false};
}

}  // namespace

void ArkvaneApp::_build_settings_page() {
  const std::string& p = page_settings;
  after_var = "::arkvane_after_var";
  output_mode_var = "::arkvane_output_mode_var";
  output_folder_var = "::arkvane_output_folder_var";
  auto_close_var = "::arkvane_auto_close_var";
  _build_back_row(p, "設定", page_menu);

  auto heading = [&](const std::string& name, const char* text, Word pady) {
    tk_.call({"label", p + name, "-text", text, "-font", ui_font(10), "-foreground", TEXT_PRIMARY,
              "-background", BG_PAGE});
    tk_.call({"pack", p + name, "-anchor", "w", "-padx", px(20), "-pady", pady});
  };
  auto choice = [&](const std::string& name, const char* text, const std::string& var,
                    const char* value) {
    tk_.call({"radiobutton", p + name, "-text", text, "-variable", var, "-value", value,
              "-font", ui_font(9), "-foreground", TEXT_PRIMARY, "-background", BG_PAGE,
              "-activebackground", BG_PAGE, "-activeforeground", TEXT_PRIMARY, "-selectcolor",
              BG_CARD, "-highlightthickness", 0, "-borderwidth", 0, "-anchor", "w"});
    _scale_indicator(p + name, true);
    tk_.call({"pack", p + name, "-anchor", "w", "-padx", px(32)});
  };
  int separators = 0;
  auto separator = [&] {
    const std::string s = p + ".sep" + std::to_string(++separators);
    tk_.call({"frame", s, "-background", BORDER, "-height", 1});
    tk_.call({"pack", s, "-fill", "x", "-padx", px(20), "-pady", px(10)});
  };
  auto neutral_button = [&](const std::string& w, const char* text, std::function<void()> action) {
    tk_.call({"button", w, "-text", text, "-background", BG_CARD, "-foreground", TEXT_PRIMARY,
              "-activebackground", BG_CARD, "-activeforeground", TEXT_PRIMARY, "-relief", "solid",
              "-borderwidth", 1, "-highlightthickness", 1, "-highlightbackground", BORDER_STRONG,
              "-cursor", "hand2", "-command", make_command(std::move(action))});
  };

  heading(".after_heading", "変換後のRARファイル", px(2, 4));
  choice(".after_trash", "ゴミ箱に移動する(推奨)", after_var, "trash");
  choice(".after_keep", "元の場所に残す", after_var, "keep");
  choice(".after_delete", "完全に削除する", after_var, "delete");
  separator();

  heading(".output_heading", "ZIPファイルの保存先", Word(0));
  choice(".output_same", "元のRARと同じフォルダ(推奨)", output_mode_var, "same_folder");
  choice(".output_custom", "指定フォルダに保存する", output_mode_var, "custom_folder");

  const std::string row = p + ".folder";
  tk_.call({"frame", row, "-background", BG_PAGE});
  tk_.call({"pack", row, "-fill", "x", "-padx", px(32), "-pady", px(2, 0)});
  browse_btn = row + ".browse";
  neutral_button(browse_btn, "参照", [this] { browse_folder(); });
  tk_.call({"pack", browse_btn, "-side", "right", "-padx", px(6, 0)});
  folder_entry = row + ".entry";
  tk_.call({"entry", folder_entry, "-textvariable", output_folder_var, "-width", 30,
            "-background", BG_CARD, "-foreground", TEXT_PRIMARY, "-insertbackground",
            TEXT_PRIMARY, "-relief", "solid", "-borderwidth", 1, "-highlightthickness", 1,
            "-highlightbackground", BORDER, "-highlightcolor", BORDER});
  tk_.call({"pack", folder_entry, "-side", "left", "-fill", "x", "-expand", 1});
  _sync_settings_vars_values();
  tk_.call({"trace", "add", "variable", output_mode_var, "write",
            make_command([this] { update_folder_state(); })});
  update_folder_state();
  separator();

  const std::string check = p + ".auto_close";
  tk_.call({"checkbutton", check, "-text", "変換完了後、自動的にウィンドウを閉じる", "-variable",
            auto_close_var, "-onvalue", 1, "-offvalue", 0, "-font", ui_font(9), "-foreground",
            TEXT_PRIMARY, "-background", BG_PAGE, "-activebackground", BG_PAGE,
            "-activeforeground", TEXT_PRIMARY, "-selectcolor", BG_CARD, "-highlightthickness", 0,
            "-borderwidth", 0});
  _scale_indicator(check, false);
  tk_.call({"pack", check, "-anchor", "w", "-padx", px(20)});
  separator();

  heading(".shortcut_heading", "ショートカット", Word(0));
  const std::string shortcut = p + ".shortcut";
  neutral_button(shortcut, "デスクトップにショートカットを作成", [this] { make_shortcut(); });
  tk_.call({"pack", shortcut, "-anchor", "w", "-padx", px(20), "-pady", px(4, 2)});
  // The message's room is held while it is empty, so that Save and Cancel
  // below stay where they are when a message appears: two lines, since the
  // message names the shortcut's full path (or the reason with it), which
  // mostly wraps once.
  const std::string message_line = p + ".shortcut_line";
  tk_.call({"frame", message_line, "-background", BG_PAGE});
  tk_.call({"pack", message_line, "-fill", "x", "-padx", px(20)});
  shortcut_status = message_line + ".status";
  tk_.call({"label", shortcut_status, "-text", "✓ ショートカット\n⚠ ショートカット", "-font",
            ui_font(9), "-foreground", ACCENT, "-background", BG_PAGE, "-wraplength", px(380),
            "-justify", "left"});
  tk_.call({"grid", shortcut_status, "-row", 0, "-column", 0, "-sticky", "nw"});
  tk_.call({"grid", "rowconfigure", message_line, 0, "-minsize",
            tk_.call({"winfo", "reqheight", shortcut_status})});
  tk_.call({shortcut_status, "configure", "-text", ""});

  const std::string buttons = p + ".buttons";
  tk_.call({"frame", buttons, "-background", BG_PAGE});
  tk_.call({"pack", buttons, "-pady", px(14, 4)});
  tk_.call({"button", buttons + ".save", "-text", "保存", "-width", 12, "-background", ACCENT,
            "-foreground", SAVE_TEXT, "-activebackground", ACCENT_HOVER, "-activeforeground",
            SAVE_TEXT, "-relief", "flat", "-borderwidth", 0, "-highlightthickness", 0, "-cursor",
            "hand2", "-command", make_command([this] { do_save(); })});
  tk_.call({"pack", buttons + ".save", "-side", "left", "-padx", px(6)});
  neutral_button(buttons + ".cancel", "キャンセル", [this] { show_page(page_main); });
  tk_.call({buttons + ".cancel", "configure", "-width", 12});
  tk_.call({"pack", buttons + ".cancel", "-side", "left", "-padx", px(6)});
  settings_status = p + ".settings_status";
  // The failure line carries the system's reason with the full path of the
  // temporary file; unwrapped it runs past both edges of the page and its
  // beginning and its reason are cut off. Wrapped, every line is whole and
  // the lines stay centred on each other, inside the separators' margins.
  const int message_width = content_width() - 2 * px(28);
  tk_.call({"label", settings_status, "-text", "", "-font", ui_font(9), "-foreground", ERROR,
            "-background", BG_PAGE, "-justify", "center", "-wraplength", message_width});
  tk_.call({"pack", settings_status, "-pady", px(0, 6)});
}

void ArkvaneApp::_scale_indicator(const std::string& button, bool radio) {
  if (ui_scale <= 1.0) return;  // Tk's own indicator is drawn for 96 DPI
  std::optional<IndicatorImages>& images = radio ? radio_indicators_ : check_indicators_;
  if (!images) {
    // Drawn once per kind: every button of a kind has the same font.
    const std::string font = tk_.call({button, "cget", "-font"});
    const int line = std::stoi(tk_.call({"font", "metrics", font, "-displayof", button, "-linespace"}));
    const int digit = std::stoi(tk_.call({"font", "measure", font, "-displayof", button, "0"}));
    const int pad_x = std::stoi(tk_.call({"winfo", "pixels", button, tk_.call({button, "cget", "-padx"})}));
    images = make_indicator_images(tk_, radio, ui_scale, indicator_room(radio, line, digit), pad_x,
                                   line, BG_PAGE, BG_CARD, TEXT_PRIMARY);
  }
  // In place of the indicator, the drawn one as the button's image; the
  // selected look is the image alone, not a coloured button.
  tk_.call({button, "configure", "-indicatoron", 0, "-image", images->off, "-selectimage",
            images->on, "-compound", "left", "-selectcolor", BG_PAGE});
}

void ArkvaneApp::_sync_settings_vars_values() {
  SettingsRecord snapshot;
  {
    std::lock_guard lock(settings.lock);
    snapshot = settings.record;
  }
  auto after = shown_text(snapshot, "after_convert", "trash");
  auto mode = shown_text(snapshot, "output_mode", "same_folder");
  auto folder = shown_text(snapshot, "output_folder", "");
  const JsonValue* ac = snapshot.get("auto_close");
  bool auto_close = ac && is_truthy(*ac);
  shown_ = {after.text, mode.text, folder.text, auto_close};
  tk_.call({"set", after_var, after.text});
  tk_.call({"set", output_mode_var, mode.text});
  tk_.call({"set", output_folder_var, folder.text});
  tk_.call({"set", auto_close_var, auto_close ? 1 : 0});
}

void ArkvaneApp::_sync_settings_vars() {
  _sync_settings_vars_values();  // the write of output_mode_var sets the folder controls
  tk_.call({shortcut_status, "configure", "-text", ""});
  tk_.call({settings_status, "configure", "-text", ""});
}

void ArkvaneApp::update_folder_state() {
  const bool custom = tk_.call({"set", output_mode_var}) == "custom_folder";
  const char* state = custom ? "normal" : "disabled";
  tk_.call({folder_entry, "configure", "-state", state});
  tk_.call({browse_btn, "configure", "-state", state});
}

void ArkvaneApp::browse_folder() {
  // The chooser opens where the conversion would put the ZIPs (or the
  // nearest folder that exists), not in the program's working folder.
  const std::string start = existing_folder_for(tk_.call({"set", output_folder_var}));
  std::string chosen = options_.choose_folder
                           ? options_.choose_folder()
                           : tk_.call({"tk_chooseDirectory", "-parent", ".", "-initialdir", start});
#ifdef _WIN32
  // Tk's chooser answers with '/' between folders; the entry shows the
  // folder as Explorer and the log write it.
  std::replace(chosen.begin(), chosen.end(), '/', '\\');
#endif
  if (!chosen.empty()) tk_.call({"set", output_folder_var, chosen});
}

void ArkvaneApp::make_shortcut() {
  ShortcutResult result = create_desktop_shortcut();
  tk_.call({shortcut_status, "configure", "-text", result.message, "-foreground",
            result.ok ? ACCENT : ERROR});
}

void ArkvaneApp::do_save() {
  const std::string after = tk_.call({"set", after_var});
  const std::string mode = tk_.call({"set", output_mode_var});
  const std::string folder = tk_.call({"set", output_folder_var});
  const bool auto_close = tk_.call({"set", auto_close_var}) == "1";
  SettingsRecord to_save;
  {
    std::lock_guard lock(settings.lock);
    SettingsRecord& r = settings.record;
    // A control left as it was shown keeps a stored value of another type.
    auto put_text = [&](const char* key, const std::string& now, const std::string& shown) {
      const JsonValue* old = r.get(key);
      if (old && !old->as_text() && now == shown) return;
      r.set(key, JsonValue(now));
    };
    put_text("after_convert", after, shown_.after);
    put_text("output_mode", mode, shown_.mode);
    put_text("output_folder", folder, shown_.folder);
    const JsonValue* old = r.get("auto_close");
    if (!(old && !old->as_bool() && auto_close == shown_.auto_close))
      r.set("auto_close", JsonValue(auto_close));
    to_save = r;
  }
  SaveResult saved = save_settings_for(to_save, BASE_DIR);
  if (!saved.ok) {
    tk_.call({settings_status, "configure", "-text",
              "⚠ 設定の保存に失敗しました(" + saved.error.value_or("") + ")\n"
              "書き込み権限のある場所にアプリを置いているか確認してください。"});
    return;
  }
  tk_.call({settings_status, "configure", "-text", ""});
  show_page(page_main);
}

}  // namespace arkvane::ui
