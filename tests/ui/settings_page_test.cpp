// The settings page on the real window: what it shows, what "保存" stores and
// when the running batch sees it, and the desktop shortcut button.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

#include "desktop/desktop_shortcut.h"
#include "platform/installation.h"
#include "rar_writer.h"
#include "settings/settings_store.h"
#include "ui_test_support.h"

namespace arkvane::testing {
namespace {

using namespace ui;

// A save error on the page reads SAVE_FAILED_FIRST, then the store's own error text, then
// SAVE_FAILED_SECOND; two tests below build the expected text this way.
const std::string SAVE_FAILED_FIRST = "⚠ 設定の保存に失敗しました(";
const std::string SAVE_FAILED_SECOND = ")\n書き込み権限のある場所にアプリを置いているか確認してください。";

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/// The settings file as the store lays it out: CR LF, no line end at the end.
std::string settings_file(std::initializer_list<std::string> lines) {
  std::string text;
  // A separator is added before every line except the first, so {"{", "}"} gives "{\r\n}" with no
  // line end after the last line.
  for (const auto& line : lines) text += (text.empty() ? "" : "\r\n") + line;
  return text;
}

// This splits a Tcl list on whitespace, which is enough for widget path lists because widget paths
// hold no spaces.
std::vector<std::string> split_words(const std::string& list) {
  std::vector<std::string> words;
  std::istringstream in(list);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

/// Sets one environment variable while the object lives.
class EnvScope {
 public:
  // The previous value is saved so that the destructor can put it back, or unset the variable if
  // there was none.
  EnvScope(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvScope() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  // Copying is deleted so that the old value is restored exactly once.
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  // name_ keeps the caller's pointer, and every caller passes a string literal.
  const char* name_;
  std::optional<std::string> old_;
};

class SettingsPageTest : public AppTest {
 protected:
  void write_config(const std::string& text) { write_file(program / "config.json", text); }
  std::string config_on_disk() { return read_bytes(program / "config.json"); }

  /// A folder where the save's temporary file must go: creating it fails,
  /// also for root, and the store cannot remove a folder that holds a file.
  void block_saving() { write_file(program / "config.json.tmp" / "keep", "x"); }
  // Removing the folder lets the next save create its temporary file again.
  void unblock_saving() { fs::remove_all(program / "config.json.tmp"); }

  /// The widget below `parent` whose -text is `text`; empty when none.
  std::string with_text(const std::string& parent, const std::string& text) {
    // The search is depth-first, in winfo children order, and the first widget whose text matches
    // is returned.
    for (const auto& child : split_words(call({"winfo", "children", parent}))) {
      try {
        if (cget(child, "-text") == text) return child;
      } catch (const TclError&) {  // a frame has no text
      }
      if (auto inner = with_text(child, text); !inner.empty()) return inner;
    }
    return "";
  }
  // A missing widget records a failure but still returns "", so the Tcl call the caller makes next
  // also fails.
  std::string on_page(const std::string& text) {
    std::string w = with_text(app->page_settings, text);
    EXPECT_FALSE(w.empty()) << "no widget with the text " << text;
    return w;
  }

  void invoke(const std::string& text) {
    // invoke runs the widget's command the way a click would, and update() lets the page switch
    // and redraws that follow it take effect before the next check.
    call({on_page(text), "invoke"});
    update();
  }
  void save() { invoke("保存"); }
  void type_folder(const std::string& text) {
    // The entry is cleared before the insert so it holds exactly `text`. A disabled Tk entry
    // ignores both calls, which is why typing must happen while the entry is enabled.
    call({app->folder_entry, "delete", 0, "end"});
    call({app->folder_entry, "insert", 0, text});
  }

  /// The way a user gets there: gear button, then the menu row.
  void open_through_menu() {
    press(app->gear_button);
    // The menu row is looked up by its text on the menu page that the gear button opened.
    press(with_text(app->page_menu, "設定"));
    ASSERT_EQ(top_page(), app->page_settings);
  }

  // The four values exactly as the page holds them; the auto-close checkbutton's variable reads
  // "1" or "0".
  struct Shown {
    std::string after, mode, folder, auto_close;
    friend bool operator==(const Shown&, const Shown&) = default;
    friend std::ostream& operator<<(std::ostream& o, const Shown& s) {
      return o << "{" << s.after << ", " << s.mode << ", " << s.folder << ", " << s.auto_close
               << "}";
    }
  };
  Shown shown() {
    // The disposal choice and the output mode come from their Tcl variables, and the folder comes
    // from the entry itself.
    return {call({"set", app->after_var}), call({"set", app->output_mode_var}),
            call({app->folder_entry, "get"}), call({"set", app->auto_close_var})};
  }
  /// The texts of the radio buttons that show as selected.
  std::vector<std::string> selected_choices() {
    std::vector<std::string> texts;
    for (const char* t : {"ゴミ箱に移動する(推奨)", "元の場所に残す", "完全に削除する",
                          "元のRARと同じフォルダ(推奨)", "指定フォルダに保存する"}) {
      const std::string w = on_page(t);
      // A radio button shows as selected only when its -variable holds its -value, so a value that
      // matches no choice selects none of the five.
      if (call({"set", cget(w, "-variable")}) == cget(w, "-value")) texts.push_back(t);
    }
    return texts;
  }

  SettingsRecord record_in_use() {
    // A copy is returned so that comparisons made afterwards do not hold the lock.
    std::lock_guard lock(app->settings.lock);
    return app->settings.record;
  }

  std::string small_rar(const fs::path& folder, const std::string& name) {
    // The folder is created first, then one RAR named after `name` with a single small text entry.
    fs::create_directories(folder);
    return write_rar((folder / name).string(), {{RarEntry::Kind::File, name + ".txt", "content of " + name}})
        .front();
  }

  void restart() {
    // Order: destroy the window, let the app finish for up to 10 s, drop the app before Tk, clear
    // the recorded boxes, then start again with the files as they now are.
    app->destroy_window();
    app->finish(std::chrono::seconds(10));
    app.reset();
    tk.reset();
    boxes.clear();
    start();
  }
};

// A valid file in the store's layout that differs from every default: keep, custom folder
// /srv/out, auto close on.
const std::string KEEP_CUSTOM_SRV = settings_file({"{", R"(  "after_convert": "keep",)",
                                                   R"(  "output_mode": "custom_folder",)",
                                                   R"(  "output_folder": "/srv/out",)",
                                                   R"(  "auto_close": true)", "}"});

// This checks the page's packing order, each widget's options and packing, and then the margins as
// actually laid out on screen.
TEST_F(SettingsPageTest, LayoutColoursAndMargins) {
  start();
  app->show_page(app->page_settings);
  update();
  const std::string& p = app->page_settings;

  // The page from the top; frames are listed with what they hold.
  std::function<std::string(const std::string&)> describe = [&](const std::string& w) {
    // Entries read as "entry", 1-pixel-high frames as "―" (separators), other frames as their
    // children in braces, and anything else as its -text. That is why the last expected item, a
    // widget with empty text, is "".
    const std::string cls = call({"winfo", "class", w});
    if (cls == "Entry") return std::string("entry");
    if (cls == "Frame") {
      if (cget(w, "-height") == "1") return std::string("―");
      std::string inside;
      for (const auto& c : split_words(call({"winfo", "children", w})))
        inside += (inside.empty() ? "" : ",") + describe(c);
      return "{" + inside + "}";
    }
    return cget(w, "-text");
  };
  std::vector<std::string> order;
  // pack slaves lists the page's widgets in packing order, which here is top to bottom.
  for (const auto& w : split_words(call({"pack", "slaves", p}))) order.push_back(describe(w));
  EXPECT_EQ(order, (std::vector<std::string>{
                       "{←,設定}", "変換後のRARファイル", "ゴミ箱に移動する(推奨)", "元の場所に残す",
                       "完全に削除する", "―", "ZIPファイルの保存先", "元のRARと同じフォルダ(推奨)",
                       "指定フォルダに保存する", "{参照,entry}", "―",
                       "変換完了後、自動的にウィンドウを閉じる", "―", "ショートカット",
                       "デスクトップにショートカットを作成", "{}", "{保存,キャンセル}", ""}));

  const std::string font10 = "{Yu Gothic UI} 10", font9 = "{Yu Gothic UI} 9";
  std::vector<std::string> separators;
  for (const auto& w : split_words(call({"pack", "slaves", p})))
    if (call({"winfo", "class", w}) == "Frame" && cget(w, "-height") == "1") separators.push_back(w);
  // Exactly three 1-pixel frames serve as separators; the margin checks below loop over them.
  ASSERT_EQ(separators.size(), 3u);
  // The folder row and the button row are found through the parents of widgets the app exposes.
  const std::string folder_row = call({"winfo", "parent", app->folder_entry});
  const std::string button_row = call({"winfo", "parent", on_page("保存")});

  struct Look {
    std::string widget;
    std::string option;  // "pack ..." for the packing
    std::string value;
  };
  std::vector<Look> looks;
  auto add = [&](const std::string& w, std::initializer_list<std::pair<const char*, std::string>> l) {
    // Each (option, value) pair becomes its own expected Look, so a single failure names both the
    // widget and the option.
    for (auto& [o, v] : l) looks.push_back({w, o, v});
  };
  // The three section headings differ only in vertical padding; only the first gets "2 4".
  for (auto [text, pady] : {std::pair{"変換後のRARファイル", "2 4"}, {"ZIPファイルの保存先", "0"},
                            {"ショートカット", "0"}})
    add(on_page(text), {{"-font", font10}, {"-foreground", TEXT_PRIMARY}, {"pack -anchor", "w"},
                        {"pack -padx", "20"}, {"pack -pady", pady}});
  // The radio buttons sit indented under their heading at 32 px, while the auto-close checkbutton
  // sits at the heading's 20 px.
  for (auto [text, padx] : {std::pair{"ゴミ箱に移動する(推奨)", "32"}, {"元の場所に残す", "32"},
                            {"完全に削除する", "32"}, {"元のRARと同じフォルダ(推奨)", "32"},
                            {"指定フォルダに保存する", "32"}, {"変換完了後、自動的にウィンドウを閉じる", "20"}})
    add(on_page(text), {{"-font", font9}, {"-foreground", TEXT_PRIMARY}, {"-selectcolor", BG_CARD},
                        {"-activebackground", BG_PAGE}, {"-activeforeground", TEXT_PRIMARY},
                        {"pack -anchor", "w"}, {"pack -padx", padx}, {"pack -pady", "0"}});
  for (const auto& s : separators)
    add(s, {{"-background", BORDER}, {"pack -fill", "x"}, {"pack -padx", "20"}, {"pack -pady", "10"}});
  add(folder_row, {{"pack -fill", "x"}, {"pack -padx", "32"}, {"pack -pady", "2 0"}});
  add(app->folder_entry,
      {{"-width", "30"}, {"-background", BG_CARD}, {"-foreground", TEXT_PRIMARY},
       {"-insertbackground", TEXT_PRIMARY}, {"-relief", "solid"}, {"-borderwidth", "1"},
       {"-highlightthickness", "1"}, {"-highlightbackground", BORDER}, {"-highlightcolor", BORDER},
       {"-font", "TkTextFont"}, {"pack -side", "left"}, {"pack -fill", "x"}, {"pack -expand", "1"}});
  // The browse, shortcut and cancel buttons share one secondary-button look. Save has its own
  // accent look below.
  for (const std::string& b : {app->browse_btn, on_page("デスクトップにショートカットを作成"),
                               on_page("キャンセル")})
    add(b, {{"-background", BG_CARD}, {"-foreground", TEXT_PRIMARY}, {"-relief", "solid"},
            {"-borderwidth", "1"}, {"-highlightthickness", "1"}, {"-highlightbackground", BORDER_STRONG},
            {"-cursor", "hand2"}, {"-font", "TkDefaultFont"}});
  add(app->browse_btn, {{"-width", "0"}, {"pack -side", "right"}, {"pack -padx", "6 0"}});
  add(on_page("デスクトップにショートカットを作成"),
      {{"pack -anchor", "w"}, {"pack -padx", "20"}, {"pack -pady", "4 2"}});
  const std::string message_line = call({"winfo", "parent", app->shortcut_status});
  add(message_line, {{"pack -fill", "x"}, {"pack -padx", "20"}});
  add(app->shortcut_status, {{"-text", ""}, {"-font", font9}, {"-foreground", ACCENT},
                             {"-wraplength", "380"}, {"-justify", "left"}, {"-background", BG_PAGE},
                             {"grid -sticky", "nw"}, {"grid -padx", "0"}});
  add(button_row, {{"pack -anchor", "center"}, {"pack -pady", "14 4"}});
  add(on_page("保存"), {{"-width", "12"}, {"-background", ACCENT}, {"-foreground", "#ffffff"},
                        {"-activebackground", ACCENT_HOVER}, {"-activeforeground", "#ffffff"},
                        {"-relief", "flat"}, {"-borderwidth", "0"}, {"-cursor", "hand2"},
                        {"-font", "TkDefaultFont"}, {"pack -side", "left"}, {"pack -padx", "6"}});
  add(on_page("キャンセル"), {{"-width", "12"}, {"pack -side", "left"}, {"pack -padx", "6"}});
  add(app->settings_status, {{"-text", ""}, {"-font", font9}, {"-foreground", ERROR},
                             {"-justify", "center"}, {"pack -anchor", "center"},
                             {"pack -pady", "0 6"}});
  // Every direct child other than buttons and separators must carry the page background. This adds
  // a second look to widgets already listed above.
  for (const auto& w : split_words(call({"winfo", "children", p}))) {
    const std::string cls = call({"winfo", "class", w});
    if (cls != "Button" && (cls != "Frame" || cget(w, "-height") != "1")) add(w, {{"-background", BG_PAGE}});
  }

  for (const auto& l : looks) {
    SCOPED_TRACE(l.widget + " " + l.option);
    // The text before the first space picks the manager. For example, "pack -padx" gives "pack"
    // and substr(5) gives "-padx"; "grid " is also five characters, so the same cut works for both
    // managers.
    const std::string manager = l.option.substr(0, l.option.find(' '));
    std::string actual =
        manager == "pack" || manager == "grid"
            ? call({"dict", "get", call({manager, "info", l.widget}), l.option.substr(5)})
            : cget(l.widget, l.option.c_str());
    EXPECT_EQ(actual, l.value);
  }

  // The margins as laid out on the screen.
  auto num = [&](const char* what, const std::string& w) { return std::stoi(call({"winfo", what, w})); };
  // Padding turns into on-screen size: with a 400 px page, the folder row at padx 32 starts at 32
  // and is 336 wide, and a separator at padx 20 is 360 wide.
  const int page_width = num("width", p);
  EXPECT_EQ(num("x", folder_row), 32);
  EXPECT_EQ(num("width", folder_row), page_width - 64);
  for (const auto& s : separators) {
    EXPECT_EQ(num("x", s), 20);
    EXPECT_EQ(num("width", s), page_width - 40);
    EXPECT_EQ(num("height", s), 1);
  }
  // The entry takes what the button leaves, 6 px left of it.
  EXPECT_EQ(num("x", app->folder_entry), 0);
  // The entry's right edge plus the button's 6 px left padding lands exactly on the button.
  EXPECT_EQ(num("x", app->folder_entry) + num("width", app->folder_entry) + 6, num("x", app->browse_btn));
  EXPECT_EQ(num("x", app->browse_btn) + num("width", app->browse_btn), num("width", folder_row));
  // With -expand the entry takes the room the button leaves, never less than it asked for.
  EXPECT_GE(num("width", app->folder_entry), num("reqwidth", app->folder_entry));
}

// Three ways of leaving the page are each checked for dropping unsaved edits and both status
// messages.
TEST_F(SettingsPageTest, EditsNotSavedAreGoneWhenThePageIsShownAgain) {
  // Whichever way the page is left, coming back shows the settings in use:
  // here those of a failed save, which differ from both the file and the
  // edits made afterwards.
  struct Case {
    const char* leave_by;
    // Each case leaves the page its own way and returns the page it expects to land on.
    std::function<std::string()> leave;  // gives the page it leads to
  } cases[] = {
      {"back arrow", [this] { press(on_page("←")); return app->page_menu; }},
      {"gear button", [this] { press(app->gear_button); return app->page_menu; }},
      {"キャンセル", [this] { invoke("キャンセル"); return app->page_main; }},
  };
  // The desktop folder is set below a regular file, so the shortcut press below fails and is sure
  // to leave text in shortcut_status.
  write_file(root / "plain file", "not a folder");
  write_file(root / "config" / "user-dirs.dirs",
             "XDG_DESKTOP_DIR=\"" + (root / "plain file" / "Desktop").string() + "\"\n");
  // Both variables are restored when the test ends, so later tests see the real environment again.
  EnvScope home("HOME", (root / "home").string());
  EnvScope config("XDG_CONFIG_HOME", (root / "config").string());
  for (auto& c : cases) {
    SCOPED_TRACE(c.leave_by);
    unblock_saving();
    write_config(KEEP_CUSTOM_SRV);
    block_saving();
    // The first case starts the app and later cases restart it, so each one reads KEEP_CUSTOM_SRV
    // fresh.
    if (app) restart(); else start();
    open_through_menu();
    EXPECT_EQ(shown(), (Shown{"keep", "custom_folder", "/srv/out", "1"}));

    invoke("完全に削除する");
    save();  // fails: the record in use holds "delete" from now on
    ASSERT_EQ(top_page(), app->page_settings);
    // A snapshot of the record after the failed save; leaving the page must not change it.
    const SettingsRecord in_use = record_in_use();

    type_folder("/edited");
    invoke("ゴミ箱に移動する(推奨)");
    invoke("元のRARと同じフォルダ(推奨)");
    // The checkbutton toggles auto_close from "1" to "0".
    invoke("変換完了後、自動的にウィンドウを閉じる");
    invoke("デスクトップにショートカットを作成");
    EXPECT_EQ(shown(), (Shown{"trash", "same_folder", "/edited", "0"}));
    EXPECT_NE(cget(app->settings_status, "-text"), "");
    EXPECT_NE(cget(app->shortcut_status, "-text"), "");

    // update() runs after leaving so that any reset the page performs has been applied before the
    // checks.
    const std::string left_to = c.leave();
    update();
    EXPECT_EQ(top_page(), left_to);
    EXPECT_EQ(record_in_use(), in_use);
    // Leaving the page writes nothing, so the file still holds "keep".
    EXPECT_EQ(config_on_disk(), KEEP_CUSTOM_SRV);

    open_through_menu();
    // The reshown page reflects the record in use ("delete"), not the file ("keep") and not the
    // discarded edits.
    EXPECT_EQ(shown(), (Shown{"delete", "custom_folder", "/srv/out", "1"}));
    EXPECT_EQ(selected_choices(), (std::vector<std::string>{"完全に削除する", "指定フォルダに保存する"}));
    // The custom mode enables the folder controls again after the edits had switched to
    // same_folder.
    EXPECT_EQ(cget(app->folder_entry, "-state"), "normal");
    EXPECT_EQ(cget(app->browse_btn, "-state"), "normal");
    EXPECT_EQ(cget(app->settings_status, "-text"), "");
    EXPECT_EQ(cget(app->shortcut_status, "-text"), "");
  }
}

TEST_F(SettingsPageTest, SameFolderDisablesTheFolderControlsYetKeepsAndSavesTheText) {
  write_config(KEEP_CUSTOM_SRV);
  int chooser_calls = 0;
  // Counting calls shows whether a disabled browse button could still open the chooser.
  options.choose_folder = [&] { ++chooser_calls; return std::string("/chosen"); };
  start();
  app->show_page(app->page_settings);
  update();
  EXPECT_EQ(cget(app->folder_entry, "-state"), "normal");
  EXPECT_EQ(cget(app->browse_btn, "-state"), "normal");

  type_folder("/typed/変換先");
  invoke("元のRARと同じフォルダ(推奨)");
  // Same folder disables both controls but keeps the entry's text.
  EXPECT_EQ(cget(app->folder_entry, "-state"), "disabled");
  EXPECT_EQ(cget(app->browse_btn, "-state"), "disabled");
  EXPECT_EQ(call({app->folder_entry, "get"}), "/typed/変換先");
  // Neither typing nor the chooser reaches the disabled controls.
  call({"focus", "-force", app->folder_entry});
  call({"event", "generate", app->folder_entry, "<KeyPress>", "-keysym", "x"});
  call({"event", "generate", app->folder_entry, "<KeyPress>", "-keysym", "BackSpace"});
  // Tk ignores invoke on a disabled button, so the chooser must not run.
  invoke("参照");
  EXPECT_EQ(call({app->folder_entry, "get"}), "/typed/変換先");
  EXPECT_EQ(chooser_calls, 0);

  // A successful save returns to the main page and writes the hidden folder text along with
  // same_folder.
  save();
  EXPECT_EQ(top_page(), app->page_main);
  EXPECT_EQ(config_on_disk(), settings_file({"{", R"(  "after_convert": "keep",)",
                                             R"(  "output_mode": "same_folder",)",
                                             R"(  "output_folder": "/typed/変換先",)",
                                             R"(  "auto_close": true)", "}"}));

  // Shown again: the reset's write of the mode sets the controls' state.
  app->show_page(app->page_settings);
  update();
  EXPECT_EQ(cget(app->folder_entry, "-state"), "disabled");
  EXPECT_EQ(call({app->folder_entry, "get"}), "/typed/変換先");
  // Switching back to the custom mode enables the controls, and the chooser now runs once.
  invoke("指定フォルダに保存する");
  EXPECT_EQ(cget(app->folder_entry, "-state"), "normal");
  EXPECT_EQ(cget(app->browse_btn, "-state"), "normal");
  invoke("参照");
  EXPECT_EQ(chooser_calls, 1);
}

// Two typed folders: an empty one, where the ZIP lands beside its RAR, and a missing folder ending
// in a separator, which the run creates and uses.
TEST_F(SettingsPageTest, CustomFolderIsSavedAsTypedAndTheConversionFollowsIt) {
  struct Case {
    const char* name;
    std::string typed;
    fs::path zip_folder;  // relative to root
  } cases[] = {
      {"empty: beside the RAR", "", "src"},
      {"missing, Japanese, ending in a separator", (root / "新しい フォルダ" / "下").string() + "/",
       "新しい フォルダ/下"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the previous source or config, so it begins from the defaults.
    fs::remove_all(root / "src");
    fs::remove(program / "config.json");
    const std::string rar = small_rar(root / "src", "a");
    if (app) restart(); else start();
    app->show_page(app->page_settings);
    // Keep is chosen so the check after the run can still see the source.
    invoke("元の場所に残す");
    invoke("指定フォルダに保存する");
    type_folder(c.typed);
    save();
    ASSERT_EQ(top_page(), app->page_main);
    EXPECT_EQ(cget(app->settings_status, "-text"), "");
    // The store reads back exactly the record the app uses.
    SettingsRecord stored = load_settings((program / "config.json").string());
    EXPECT_EQ(stored, record_in_use());
    ASSERT_NE(stored.get("output_folder"), nullptr);
    // The text is stored as typed, with the trailing separator and the empty string both kept.
    EXPECT_EQ(*stored.get("output_folder"), JsonValue(c.typed));
    EXPECT_EQ(*stored.get("output_mode"), JsonValue("custom_folder"));

    ASSERT_TRUE(app->start_batch({rar}));
    ASSERT_TRUE(run_finished());
    EXPECT_TRUE(fs::is_regular_file(root / c.zip_folder / "a.zip")) << log_text();
    EXPECT_TRUE(fs::exists(rar));
  }
}

TEST_F(SettingsPageTest, CancelledChooserKeepsTheEntryAndAChosenFolderFillsIt) {
  write_config(KEEP_CUSTOM_SRV);
  // The answers are a cancel (empty), then a chosen folder, then another cancel. expected[i] is
  // the entry after the i-th press: a cancel leaves whatever the entry held.
  std::vector<std::string> answers = {"", "/chosen/変換 先", ""};
  size_t asked = 0;
  // at() throws if the chooser is asked more than three times.
  options.choose_folder = [&] { return answers.at(asked++); };
  start();
  app->show_page(app->page_settings);
  type_folder("/typed");
  const char* expected[] = {"/typed", "/chosen/変換 先", "/chosen/変換 先"};
  for (size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    invoke("参照");
    EXPECT_EQ(asked, i + 1);
    EXPECT_EQ(call({app->folder_entry, "get"}), expected[i]);
  }
  save();
  EXPECT_EQ(*load_settings((program / "config.json").string()).get("output_folder"),
            JsonValue("/chosen/変換 先"));
}

// Each file is shown as best the page can, selects the radio buttons given, and after an untouched
// save comes back byte for byte. A value of another type shows as empty text, while "yes" for
// auto_close shows as "1".
TEST_F(SettingsPageTest, UnexpectedValuesAreShownAsBestTheyCanAndWrittenBackUntouched) {
  // Hand-edited files; each already in the store's own layout, so an
  // untouched save must give back the very same bytes.
  struct Case {
    const char* name;
    std::string file;
    Shown shown;
    std::vector<std::string> selected;
  } cases[] = {
      {"texts that match no choice",
       settings_file({"{", R"(  "after_convert": "archive",)", R"(  "output_mode": "Custom_Folder",)",
                      R"(  "output_folder": "/x",)", R"(  "auto_close": false)", "}"}),
       {"archive", "Custom_Folder", "/x", "0"}, {}},
      {"values of other types",
       settings_file({"{", R"(  "after_convert": 5,)", R"(  "output_mode": null,)",
                      R"(  "output_folder": [)", R"(    "a")", R"(  ],)", R"(  "auto_close": "yes",)",
                      R"(  "extra": {)", R"(    "k": 1.5)", R"(  })", "}"}),
       {"", "", "", "1"}, {}},
      {"false-like values",
       settings_file({"{", R"(  "after_convert": "keep",)", R"(  "output_mode": "custom_folder",)",
                      R"(  "output_folder": 0,)", R"(  "auto_close": 0)", "}"}),
       {"keep", "custom_folder", "", "0"}, {"元の場所に残す", "指定フォルダに保存する"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_config(c.file);
    if (app) restart(); else start();
    app->show_page(app->page_settings);
    update();
    EXPECT_EQ(shown(), c.shown);
    EXPECT_EQ(selected_choices(), c.selected);
    // The untouched save must reproduce the same bytes and return to the main page.
    save();
    EXPECT_EQ(top_page(), app->page_main);
    EXPECT_EQ(config_on_disk(), c.file);
    EXPECT_EQ(load_settings((program / "config.json").string()), record_in_use());
  }

  // Changed controls replace such values; other keys stay where they were.
  write_config(cases[1].file);
  restart();
  app->show_page(app->page_settings);
  invoke("元の場所に残す");
  invoke("指定フォルダに保存する");
  // Backslashes, a quote and a tab in the folder must come out JSON-escaped, as \\, \" and \t in
  // the expected file.
  type_folder("D:\\変換済み\\\"q\"\t");
  // auto_close showed "1" for "yes", so this press turns it off and false is written.
  invoke("変換完了後、自動的にウィンドウを閉じる");
  save();
  EXPECT_EQ(config_on_disk(),
            settings_file({"{", R"(  "after_convert": "keep",)", R"(  "output_mode": "custom_folder",)",
                           R"(  "output_folder": "D:\\変換済み\\\"q\"\t",)", R"(  "auto_close": false,)",
                           R"(  "extra": {)", R"(    "k": 1.5)", R"(  })", "}"}));
  EXPECT_EQ(load_settings((program / "config.json").string()), record_in_use());
}

// The save fails because config.json.tmp is a folder. The page stays open and shows the error, the
// file on disk is unchanged, and the record in use already holds "delete".
TEST_F(SettingsPageTest, FailedSaveStaysOnThePageAndItsValuesRunAnyway) {
  write_config(settings_file({"{", R"(  "after_convert": "keep",)", R"(  "output_mode": "same_folder",)",
                              R"(  "output_folder": "",)", R"(  "auto_close": false)", "}"}));
  const std::string before = config_on_disk();
  block_saving();
  start();
  open_through_menu();
  invoke("完全に削除する");
  save();

  EXPECT_EQ(top_page(), app->page_settings);
  // Saving the same record again while still blocked gives the store's own error text, to compare
  // against the page.
  SaveResult again = save_settings(record_in_use(), (program / "config.json").string());
  ASSERT_FALSE(again.ok);
  ASSERT_TRUE(again.error.has_value());
  EXPECT_NE(again.error->find((program / "config.json.tmp").string()), std::string::npos);
  EXPECT_EQ(cget(app->settings_status, "-text"), SAVE_FAILED_FIRST + *again.error + SAVE_FAILED_SECOND);
  // The system's reason in the user's words, with the path it concerns.
  EXPECT_EQ(*again.error, "一時ファイル '" + (program / "config.json.tmp").string() +
                              "' を置き換えられません: ファイルではなくフォルダです");
  EXPECT_EQ(cget(app->settings_status, "-foreground"), ERROR);
  // The reason names a long path; all of the message stays on the page.
  update();
  auto num = [&](const char* what, const std::string& w) { return std::stoi(call({"winfo", what, w})); };
  // The message stays at least 20 px inside the page on both sides, even though it names a long
  // path.
  EXPECT_GE(num("x", app->settings_status), 20);
  EXPECT_LE(num("x", app->settings_status) + num("reqwidth", app->settings_status),
            num("width", app->page_settings) - 20);
  EXPECT_EQ(config_on_disk(), before);
  // The failed save still updated the record in use.
  EXPECT_EQ(*record_in_use().get("after_convert"), JsonValue("delete"));

  // The next run already deletes its sources.
  const std::string rar = small_rar(root / "src", "a");
  // The next run reads "delete" from the record, so the source is removed.
  ASSERT_TRUE(app->start_batch({rar}));
  ASSERT_TRUE(run_finished());
  EXPECT_TRUE(fs::exists(root / "src" / "a.zip")) << log_text();
  EXPECT_FALSE(fs::exists(rar));
  EXPECT_NE(log_text().find("  → 完全に削除しました"), std::string::npos) << log_text();
  // A finished run does not move the window away from the settings page.
  EXPECT_EQ(top_page(), app->page_settings);

  // Saving once the place is writable again clears the message.
  unblock_saving();
  // Once the folder is gone, the save succeeds, clears the message, returns to the main page and
  // leaves no temporary file behind.
  save();
  EXPECT_EQ(cget(app->settings_status, "-text"), "");
  EXPECT_EQ(top_page(), app->page_main);
  EXPECT_EQ(config_on_disk(),
            settings_file({"{", R"(  "after_convert": "delete",)", R"(  "output_mode": "same_folder",)",
                           R"(  "output_folder": "",)", R"(  "auto_close": false)", "}"}));
  EXPECT_FALSE(fs::exists(program / "config.json.tmp"));
}

// The package's program folder is the system's: the settings go to the
// user's configuration folder, and when that cannot take them the page says
// so, naming it, while the program folder stays untouched.
TEST_F(SettingsPageTest, InstalledProgramKeepsItsSettingsInTheUsersFolderAndSaysWhenItCannot) {
  // With the package marker present, the settings path moves to XDG_CONFIG_HOME/arkvane, as
  // CONFIG_PATH shows below.
  write_file(program / std::string(platform::PACKAGE_MARKER), "laid out by the package\n");
  const fs::path config_home = root / "config home";
  EnvScope xdg("XDG_CONFIG_HOME", config_home.string());
  const fs::path folder = config_home / "arkvane";
  // The names are sorted so that the check at the end shows that nothing was added to or removed
  // from the program folder.
  auto program_folder = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(program)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> laid_out = program_folder();

  start();
  EXPECT_EQ(app->CONFIG_PATH, (folder / "config.json").string());
  // start() writes the defaults to the user's folder when no file is there yet.
  EXPECT_EQ(read_bytes(folder / "config.json"),
            settings_file({"{", R"(  "after_convert": "trash",)", R"(  "output_mode": "same_folder",)",
                           R"(  "output_folder": "",)", R"(  "auto_close": false)", "}"}));
  open_through_menu();
  invoke("元の場所に残す");
  save();
  EXPECT_EQ(top_page(), app->page_main);
  EXPECT_EQ(*load_settings((folder / "config.json").string()).get("after_convert"), JsonValue("keep"));

  fs::remove_all(folder);
  // A regular file where the folder should be makes creating the folder fail.
  write_file(folder, "a file in the way");
  open_through_menu();
  invoke("完全に削除する");
  save();
  EXPECT_EQ(top_page(), app->page_settings);
  EXPECT_EQ(cget(app->settings_status, "-text"),
            SAVE_FAILED_FIRST + "フォルダ '" + folder.string() + "' を作成できません: フォルダではありません" +
                SAVE_FAILED_SECOND);
  EXPECT_EQ(*record_in_use().get("after_convert"), JsonValue("delete"));
  EXPECT_EQ(read_bytes(folder), "a file in the way");
  // A failed save never falls back to the program folder.
  EXPECT_EQ(program_folder(), laid_out);
}

// Two desktops: one moved by user-dirs.dirs, where the launcher is made, and one below a regular
// file, where it cannot be.
TEST_F(SettingsPageTest, ShortcutButtonShowsTheOutcomeInItsColour) {
  write_file(root / "plain file", "not a folder");
  struct Case {
    const char* name;
    fs::path desktop;
    bool ok;
  } cases[] = {
      {"desktop moved by user-dirs", root / "home" / "デスクトップ", true},
      {"desktop below a regular file", root / "plain file" / "Desktop", false},
  };
  EnvScope home("HOME", (root / "home").string());
  EnvScope config("XDG_CONFIG_HOME", (root / "config").string());
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rewrites user-dirs.dirs, and the restart picks up the new desktop.
    write_file(root / "config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + c.desktop.string() + "\"\n");
    if (app) restart(); else start();
    app->show_page(app->page_settings);
    const SettingsRecord settings_before = record_in_use();
    invoke("デスクトップにショートカットを作成");

    const fs::path launcher = c.desktop / "Arkvane 変換ツール.desktop";
    const std::string message = cget(app->shortcut_status, "-text");
    if (c.ok) {
      EXPECT_EQ(message, "✓ 作成しました: " + launcher.string());
      EXPECT_EQ(cget(app->shortcut_status, "-foreground"), ACCENT);
      // The launcher starts the running program.
      const std::string text = read_bytes(launcher);
      // The Exec line quotes the path of this test program as /proc/self/exe resolves it and
      // passes files with %F.
      EXPECT_NE(text.find("Exec=\"" + fs::read_symlink("/proc/self/exe").string() + "\" %F\n"),
                std::string::npos) << text;
    } else {
      // rfind at position 0 checks that the message starts with the failure prefix.
      EXPECT_EQ(message.rfind("⚠ 作成に失敗しました: ", 0), 0u) << message;
      EXPECT_NE(message.find(c.desktop.string()), std::string::npos) << message;
      EXPECT_EQ(cget(app->shortcut_status, "-foreground"), ERROR);
      EXPECT_FALSE(fs::exists(launcher));
    }
    // The shortcut button changes neither the page, the save message, nor the settings.
    EXPECT_EQ(top_page(), app->page_settings);
    EXPECT_EQ(cget(app->settings_status, "-text"), "");
    EXPECT_EQ(record_in_use(), settings_before);
  }
}

// The shortcut's message takes the room held for it: Save and Cancel below
// stay where they are when it appears, whether it says the shortcut was
// made or why not. (The desktop is a short path here, so that each message
// is as long as a user's usually is: it wraps once.)
TEST_F(SettingsPageTest, SaveAndCancelStayPutWhenTheShortcutMessageAppears) {
  // A short home path under the temporary directory, made unique by the pid, so each message wraps
  // exactly once. Any leftover from an earlier run is removed first.
  const fs::path short_home = fs::temp_directory_path() / ("akv" + std::to_string(::getpid()));
  fs::remove_all(short_home);
  write_file(short_home / "file", "not a folder");
  struct Case {
    const char* name;
    fs::path desktop;
  } cases[] = {
      {"made", short_home / "デスクトップ"},
      {"failed", short_home / "file" / "Desktop"},
  };
  EnvScope home("HOME", short_home.string());
  EnvScope config("XDG_CONFIG_HOME", (root / "config").string());
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(root / "config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + c.desktop.string() + "\"\n");
    if (app) restart(); else start();
    app->show_page(app->page_settings);
    update();
    // rooty gives the screen y position, which changes if anything above a widget grows.
    auto y_of = [&](const std::string& w) { return std::stoi(call({"winfo", "rooty", w})); };
    const std::string save = on_page("保存"), cancel = on_page("キャンセル");
    const int save_y = y_of(save), cancel_y = y_of(cancel);

    invoke("デスクトップにショートカットを作成");
    const std::string message = cget(app->shortcut_status, "-text");
    ASSERT_NE(message, "");
    // A message that wraps once, as the label lays it out.
    const int line = std::stoi(call({"font", "metrics", cget(app->shortcut_status, "-font"), "-linespace"}));
    const int message_height = std::stoi(call({"winfo", "reqheight", app->shortcut_status}));
    ASSERT_GE(message_height, 2 * line) << message << ": not two lines";
    EXPECT_EQ(y_of(save), save_y) << message;
    EXPECT_EQ(y_of(cancel), cancel_y) << message;
    // Leaving the page clears the message; its room stays.
    app->show_page(app->page_main);
    app->show_page(app->page_settings);
    update();
    EXPECT_EQ(cget(app->shortcut_status, "-text"), "");
    EXPECT_EQ(y_of(save), save_y);
  }
  fs::remove_all(short_home);
}

TEST_F(SettingsPageTest, SaveDuringARunAppliesFromTheNextRead) {
  // The scanner stand-in holds the first conversion until the gate opens:
  // its output folder has been read by then, its disposal not yet.
  const fs::path gate = root / "gate", scanner = root / "bin" / "clamscan";
  write_file(scanner, "#!/bin/sh\nwhile [ ! -e '" + gate.string() + "' ]; do sleep 0.02; done\nexit 0\n");
  fs::permissions(scanner, fs::perms(0755));
  options.clamav_locations.bin_dirs = {(root / "bin").string()};
  const fs::path old_out = root / "old out", new_folder = root / "new out";
  write_config(settings_file({"{", R"(  "after_convert": "keep",)", R"(  "output_mode": "custom_folder",)",
                              R"(  "output_folder": ")" + old_out.string() + "\",",
                              R"(  "auto_close": false)", "}"}));
  std::vector<std::string> rars;
  for (const char* n : {"one", "two", "three"}) rars.push_back(small_rar(root / "src", n));
  start();
  ASSERT_TRUE(app->start_batch(rars));
  // The scan line shows that the first archive is now held by the scanner.
  ASSERT_TRUE(pump_until([&] { return log_text().find("ウイルスチェック中...") != std::string::npos; }));

  // Old: keep, into old_out, stay open. New: delete, beside the RAR (a
  // folder that a torn read of the mode would use), close at the end.
  app->show_page(app->page_settings);
  // The new values are delete, same folder, and auto close on. The folder is typed while the
  // custom mode still keeps the entry enabled.
  invoke("完全に削除する");
  type_folder(new_folder.string());  // while the entry still takes text
  invoke("元のRARと同じフォルダ(推奨)");
  invoke("変換完了後、自動的にウィンドウを閉じる");
  save();
  ASSERT_EQ(top_page(), app->page_main);
  // The save lands while none of the three is done.
  EXPECT_EQ(cget(app->progress_total_text, "-text"), "0/3");
  write_file(gate, "");
  ASSERT_TRUE(run_finished());

  const std::string log = log_text();
  // Only "one" goes to old_out, since its folder was read before the save. new_folder is never
  // created, because the saved mode is same_folder.
  EXPECT_TRUE(fs::is_regular_file(old_out / "one.zip")) << log;
  EXPECT_FALSE(fs::exists(root / "src" / "one.zip"));
  EXPECT_TRUE(fs::is_regular_file(root / "src" / "two.zip")) << log;
  EXPECT_TRUE(fs::is_regular_file(root / "src" / "three.zip")) << log;
  EXPECT_FALSE(fs::exists(new_folder));
  // All three sources are gone: the disposal of "one" was read after the save.
  for (const auto& rar : rars) EXPECT_FALSE(fs::exists(rar)) << rar;
  size_t deleted = 0;
  // Each find starts one past the last match, so every disposal line is counted once.
  for (size_t at = 0; (at = log.find("→ 完全に削除しました", at)) != std::string::npos; ++at) ++deleted;
  EXPECT_EQ(deleted, 3u) << log;
  // The new auto_close value shows in the closing message at the end of the run.
  EXPECT_NE(log.find("3秒後にウィンドウを閉じます..."), std::string::npos) << log;
}

TEST_F(SettingsPageTest, SavesDuringARunNeverMixOldAndNewValues) {
  // Saves flip between two sets of values while the worker converts and a
  // second reader samples the record under the settings lock. Only a mixed
  // read takes the custom mode with the folder `never`, or the folder of one
  // set with the disposal of the other.
  const fs::path out = root / "out", never = root / "never";
  // The starting file matches the first set: keep, custom folder, out.
  write_config(settings_file({"{", R"(  "after_convert": "keep",)", R"(  "output_mode": "custom_folder",)",
                              R"(  "output_folder": ")" + out.string() + "\",",
                              R"(  "auto_close": false)", "}"}));
  // Twenty-four archives keep the run going long enough for many saves.
  constexpr int ARCHIVES = 24;
  std::vector<std::string> rars;
  for (int i = 0; i < ARCHIVES; ++i) rars.push_back(small_rar(root / "src", "a" + std::to_string(i)));
  start();
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0}, mixed{0};
  // The reader copies nothing; it checks the record in place under the lock. A consistent record
  // has keep, custom and into_out all true (first set) or all false (second set). For example,
  // keep with same_folder counts as mixed.
  std::thread reader([&] {
    while (!stop) {
      std::lock_guard lock(app->settings.lock);
      const SettingsRecord& r = app->settings.record;
      const bool keep = *r.get("after_convert") == JsonValue("keep");
      const bool custom = *r.get("output_mode") == JsonValue("custom_folder");
      const bool into_out = *r.get("output_folder") == JsonValue(out.string());
      if (keep != custom || custom != into_out) ++mixed;
      ++reads;
    }
  });
  ASSERT_TRUE(app->start_batch(rars));
  int saves = 0;
  while (app->is_processing()) {
    // Save 0 writes the second set (delete, same_folder, never), and odd-numbered saves write the
    // first set.
    const bool first_set = saves % 2 == 1;
    call({"set", app->after_var, first_set ? "keep" : "delete"});
    call({"set", app->output_mode_var, first_set ? "custom_folder" : "same_folder"});
    // The folder is set through its Tcl variable, not the entry.
    call({"set", app->output_folder_var, (first_set ? out : never).string()});
    app->do_save();
    ++saves;
    // Pending events run between saves so that the run's progress reaches the window and
    // is_processing() can turn false.
    tk->update();
  }
  // stop is set before join() so that the reader's loop ends.
  stop = true;
  reader.join();
  ASSERT_TRUE(run_finished());
  EXPECT_GT(saves, 1);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(mixed, 0);
  EXPECT_FALSE(fs::exists(never));
  for (int i = 0; i < ARCHIVES; ++i) {
    const std::string zip = "a" + std::to_string(i) + ".zip";
    // Each ZIP exists in exactly one place, out for a first-set read or beside its source for a
    // second-set read, never in both and never in neither.
    EXPECT_NE(fs::is_regular_file(out / zip), fs::is_regular_file(root / "src" / zip)) << zip << "\n"
                                                                                     << log_text();
  }
}

}  // namespace
}  // namespace arkvane::testing
