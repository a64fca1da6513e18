// Tk's own dialogs as the program opens them: the question box and the
// folder chooser speak Japanese, the chooser opens where the ZIPs would go,
// and the window carries the class its launcher names.
#include <algorithm>
#include <sstream>

#include "desktop/freedesktop_launcher.h"
#include "ui_test_support.h"
#include "x11_window_class.h"

namespace arkvane::testing {
namespace {

using namespace std::chrono_literals;
using namespace ui;

/// The Latin letters of `text` other than the one at character index
/// `underline` (the accelerator, as in "はい(Y)").
std::string latin_letters_besides(const std::string& text, int underline) {
  std::string found;
  int index = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;  // inside a character
    if (std::isalpha(c) && index != underline) found += static_cast<char>(c);
    ++index;
  }
  return found;
}

struct DialogText {
  std::string widget, text;
  int underline;
};

class DialogsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    options.message_box = nullptr;  // the real dialogs
  }

  /// Runs `look` on the window thread once the dialog `path` is on the
  /// screen, from inside the dialog's own wait; `look` must close it.
  void when_shown(const std::string& path, std::function<void()> look) {
    tk->command("::dialogs_test_look", [this, path, look](const std::vector<std::string>&) {
      if (call({"winfo", "exists", path}) == "1" && call({"winfo", "viewable", path}) == "1") {
        call({"update", "idletasks"});
        look();
      } else {
        call({"after", 20, "::dialogs_test_look"});
      }
    });
    call({"after", 20, "::dialogs_test_look"});
  }

  /// Every text that a person reads on the dialog `path` (its title
  /// included), leaving out what shows data: folder names and paths.
  std::vector<DialogText> texts_of(const std::string& path) {
    std::vector<DialogText> out{{path + " (title)", call({"wm", "title", path}), -1}};
    std::vector<std::string> pending{path};
    while (!pending.empty()) {
      const std::string w = pending.back();
      pending.pop_back();
      for (const auto& child : words_of(call({"winfo", "children", w}))) pending.push_back(child);
      const std::string cls = call({"winfo", "class", w});
      if (cls == "TMenubutton" || cls == "Menu" || cls == "TEntry" || cls == "Canvas") continue;
      std::string text;
      try {
        text = call({w, "cget", "-text"});
      } catch (const TclError&) {
        continue;  // a frame or another widget without text
      }
      int underline = -1;
      try {
        underline = std::stoi(call({w, "cget", "-underline"}));
      } catch (const std::exception&) {
      }
      out.push_back({w, text, underline});
    }
    return out;
  }

  void expect_japanese(const std::vector<DialogText>& texts) {
    for (const auto& t : texts)
      EXPECT_EQ(latin_letters_besides(t.text, t.underline), "") << t.widget << ": " << t.text;
  }

  std::string text_of(const std::vector<DialogText>& texts, const std::string& widget) {
    for (const auto& t : texts)
      if (t.widget == widget) return t.text;
    return "<none>";
  }
};

TEST_F(DialogsTest, QuestionAndErrorBoxesSpeakJapaneseWhateverTheLocale) {
  // Tk loads the catalogue of the environment's language at start-up.
  for (const char* locale : {"C", "de_DE.UTF-8", "en_GB.UTF-8"}) {
    SCOPED_TRACE(locale);
    setenv("LC_ALL", locale, 1);
    start();
    std::vector<DialogText> texts;
    const std::string box = ".__tk__messagebox";
    when_shown(box, [&] {
      texts = texts_of(box);
      call({box + ".no", "invoke"});
    });
    EXPECT_EQ(app->message_box("yesno", "確認", "変換処理中です。中断して閉じますか?"), "no");
    expect_japanese(texts);
    EXPECT_EQ(text_of(texts, box + ".yes"), "はい(Y)");
    EXPECT_EQ(text_of(texts, box + ".no"), "いいえ(N)");
    EXPECT_EQ(text_of(texts, box + ".msg"), "変換処理中です。中断して閉じますか?");
    EXPECT_EQ(text_of(texts, box + " (title)"), "確認");

    texts.clear();
    when_shown(box, [&] {
      texts = texts_of(box);
      call({box + ".ok", "invoke"});
    });
    EXPECT_EQ(app->message_box("error", "エラー", "readme.txtが見つかりません。"), "ok");
    EXPECT_EQ(text_of(texts, box + ".ok"), "了解(O)");
    for (const auto& t : texts) {
      if (t.widget == box + ".msg") continue;  // the program's own message
      EXPECT_EQ(latin_letters_besides(t.text, t.underline), "") << t.widget << ": " << t.text;
    }
    app->destroy_window();
    app.reset();
    tk.reset();
  }
  unsetenv("LC_ALL");
}

TEST_F(DialogsTest, FolderChooserSpeaksJapaneseAndOpensWhereTheZipsWouldGo) {
  fs::create_directories(root / "ZIP出力" / "既存");
  fs::create_directories(root / "cwd");
  const auto cwd = fs::current_path();
  fs::current_path(root / "cwd");  // where Tk's chooser opened before
  const std::string home = root.string();  // HOME of the test
  struct Case {
    std::string entry, opens_at;
  } cases[] = {
      {"~/ZIP出力", home + "/ZIP出力"},
      {"~/ZIP出力/既存", home + "/ZIP出力/既存"},
      {"ZIP出力", home + "/ZIP出力"},
      {"~/ZIP出力/まだない/深い", home + "/ZIP出力"},  // the nearest folder that exists
      {"~", home},
      {"", home},
      {(root / "消えた" / "x").string(), home},
      {"/", "/"},
  };
  start();
  call({"set", app->output_mode_var, "custom_folder"});
  const std::string dialog = ".__tk_choosedir";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    call({"set", app->output_folder_var, c.entry});
    std::vector<DialogText> texts;
    std::string opened_at;
    when_shown(dialog, [&] {
      texts = texts_of(dialog);
      opened_at = call({"set", "::tk::dialog::file::__tk_choosedir(selectPath)"});
      call({dialog + ".contents.f2.cancel", "invoke"});
    });
    app->browse_folder();
    EXPECT_EQ(opened_at, c.opens_at);
    EXPECT_EQ(call({"set", app->output_folder_var}), c.entry);  // cancelled: unchanged
    expect_japanese(texts);
    EXPECT_EQ(text_of(texts, dialog + " (title)"), "フォルダーの選択");
    EXPECT_EQ(text_of(texts, dialog + ".contents.f1.lab"), "フォルダー(D):");
    EXPECT_EQ(text_of(texts, dialog + ".contents.f2.lab"), "選択(S):");
    EXPECT_EQ(text_of(texts, dialog + ".contents.f2.hidden"), "隠しフォルダーを表示(H)");
    EXPECT_EQ(text_of(texts, dialog + ".contents.f2.ok"), "了解(O)");
    EXPECT_EQ(text_of(texts, dialog + ".contents.f2.cancel"), "キャンセル(C)");
  }
  // Accepting the folder it opened at puts that folder into the entry.
  call({"set", app->output_folder_var, "~/ZIP出力/まだない"});
  when_shown(dialog, [&] { call({dialog + ".contents.f2.ok", "invoke"}); });
  app->browse_folder();
  EXPECT_EQ(call({"set", app->output_folder_var}), home + "/ZIP出力");
  fs::current_path(cwd);
  EXPECT_TRUE(fs::is_empty(root / "cwd"));
}

TEST_F(AppTest, WindowClassIsArkvaneAsTheLauncherSays) {
  start();
  ASSERT_TRUE(pump_until([&] { return call({"winfo", "viewable", "."}) == "1"; }, 10s));
  EXPECT_EQ(call({"winfo", "class", "."}), "Arkvane");
  const auto wm_class = x11_window_class(std::stoul(call({"winfo", "id", "."}), nullptr, 0));
  ASSERT_TRUE(wm_class.has_value());
  EXPECT_EQ(wm_class->first, "arkvane");
  EXPECT_EQ(wm_class->second, "Arkvane");
  // The launcher the program places on the desktop names that class.
  const std::string launcher =
      FreedesktopLauncher::entry_text({"/opt/arkvane/arkvane", "/opt/arkvane"});
  EXPECT_NE(launcher.find("\nStartupWMClass=" + wm_class->second + "\n"), std::string::npos)
      << launcher;
}

}  // namespace
}  // namespace arkvane::testing
