// The status line stays one line: a text too wide for the room between the
// page's margins is shortened in its middle, and nothing below it moves.
#include <algorithm>

#include "rar_writer.h"
#include "ui_test_support.h"

namespace arkvane::testing {
namespace {

using namespace std::chrono_literals;
using namespace ui;

/// Whether `s` is whole UTF-8 (no character cut in two).
bool is_whole_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3
                                   : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::string repeat(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

class StatusLineTest : public AppTest {
 protected:
  int num(const char* what, const std::string& w) { return std::stoi(call({"winfo", what, w})); }
  /// The width of `text` in the status line's font.
  int width_of(const std::string& text) {
    return std::stoi(tk->call({"font", "measure", cget(app->current_label, "-font"), "-displayof",
                               app->current_label, text}));
  }
  /// The room the label's text has: the page less its 20-px margins and the
  /// label's own padding and border.
  int room() {
    const int page = num("width", app->page_main);
    const int frame =
        num("reqwidth", app->current_label) - width_of(cget(app->current_label, "-text"));
    return page - 2 * 20 - frame;
  }
  std::string progress_row() { return app->page_main + ".progress"; }

  /// Checks that the shown text is `text` itself or its shortened form:
  /// its beginning, "…", and its end with the extension `extension`.
  void expect_shown_for(std::string text, const std::string& extension) {
    // Line breaks in a name are shown as blanks.
    std::replace(text.begin(), text.end(), '\n', ' ');
    const std::string shown = cget(app->current_label, "-text");
    EXPECT_TRUE(is_whole_utf8(shown)) << shown;
    EXPECT_LE(width_of(shown), room()) << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    if (width_of(text) <= room()) {
      EXPECT_EQ(shown, text);
      return;
    }
    const size_t mark = shown.find("…");
    ASSERT_NE(mark, std::string::npos) << shown;
    const std::string head = shown.substr(0, mark);
    const std::string tail = shown.substr(mark + std::string("…").size());
    EXPECT_EQ(text.rfind(head, 0), 0u) << shown;  // the text's own beginning
    EXPECT_GE(head.size(), 8u) << shown;           // not thrown away for nothing
    ASSERT_LE(tail.size(), text.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << shown;
    EXPECT_GE(tail.size(), extension.size()) << shown;
    EXPECT_EQ(tail.substr(tail.size() - extension.size()), extension) << shown;
  }
};

TEST_F(StatusLineTest, LongTextsAreShortenedInTheMiddleAndNothingMoves) {
  start();
  ASSERT_TRUE(pump_until([&] { return call({"winfo", "viewable", app->log}) == "1"; }, 10s));
  const int height = num("height", app->current_label);
  const int bar_y = num("rooty", app->progress_total);
  const int log_y = num("rooty", app->log);
  struct Case {
    std::string text, extension;
  } cases[] = {
      {"変換中: " + std::string(200, 'n') + ".rar", ".rar"},
      {"変換中: " + std::string(200, 'W') + ".part01.rar", ".rar"},
      {"変換中: " + repeat("写真", 80) + ".rar", ".rar"},
      {"変換中: " + repeat("😀é", 60) + ".RAR", ".RAR"},
      {"変換中: " + std::string(150, 'a') + " " + std::string(150, 'b'), ""},  // no extension
      {"変換中: /tmp/" + std::string(120, 'd') + ".d/" + std::string(120, 'f'), ""},
      {"変換中: 行1\n" + std::string(200, 'z') + ".rar", ".rar"},
      {"変換中: 行1\n行2.rar", ".rar"},  // short, but one line all the same
      {"変換中: short.rar", ".rar"},
      {"✅ 全ての変換が完了しました", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    app->show_status(c.text);
    update();
    expect_shown_for(c.text, c.extension);
    EXPECT_EQ(num("reqheight", app->current_label), height);
    EXPECT_EQ(num("height", app->current_label), height);
    EXPECT_EQ(num("rooty", app->progress_total), bar_y);
    EXPECT_EQ(num("rooty", app->log), log_y);
    EXPECT_EQ(num("rootx", app->current_label), num("rootx", app->page_main) + 20);
  }
}

TEST_F(StatusLineTest, TheWholeTextIsShownWhenItFits) {
  start();
  // The longest name that fits is shown whole; one character more is not.
  std::string name = "変換中: ";
  while (width_of(name + "m.rar") <= room()) name += "m";
  const std::string fits = name + ".rar", too_wide = name + "m.rar";
  ASSERT_LE(width_of(fits), room());
  ASSERT_GT(width_of(too_wide), room());
  app->show_status(fits);
  EXPECT_EQ(cget(app->current_label, "-text"), fits);
  app->show_status(too_wide);
  const std::string shown = cget(app->current_label, "-text");
  EXPECT_NE(shown.find("…"), std::string::npos);
  EXPECT_LE(width_of(shown), room());
  // Shortening takes as little as it must: one character more than fits.
  EXPECT_GT(width_of(shown), room() - 2 * width_of("m"));
}

TEST_F(StatusLineTest, ARunWithATwoHundredCharacterNameKeepsTheLayout) {
  const std::string name = std::string(196, 'L') + ".rar";
  ASSERT_EQ(name.size(), 200u);
  const auto rar = write_rar((root / name.substr(0, name.size() - 4)).string(),
                             {{RarEntry::Kind::File, "x.txt", "x"}})
                       .front();
  ASSERT_EQ(fs::path(rar).filename(), name);
  start();
  ASSERT_TRUE(pump_until([&] { return call({"winfo", "viewable", app->log}) == "1"; }, 10s));
  const int height = num("reqheight", app->current_label);
  const int bar_y = num("rooty", app->progress_total);
  // Every text the worker sets, with the label's height right after it.
  struct Shown {
    std::string text;
    int height;
  };
  std::vector<Shown> shown;
  bool inside = false;
  tk->command("::status_line_test_seen", [&](const std::vector<std::string>&) {
    if (inside) return;
    inside = true;
    shown.push_back({cget(app->current_label, "-text"), num("reqheight", app->current_label)});
    inside = false;
  });
  call({"trace", "add", "execution", app->current_label, "leave", "::status_line_test_seen"});
  ASSERT_TRUE(app->start_batch({rar}));
  ASSERT_TRUE(run_finished());
  ASSERT_TRUE(fs::exists(root / (name.substr(0, name.size() - 4) + ".zip"))) << log_text();

  bool saw_name = false;
  for (const auto& s : shown) {
    SCOPED_TRACE(s.text);
    EXPECT_EQ(s.height, height);
    if (s.text.rfind("変換中: ", 0) == 0) {
      saw_name = true;
      EXPECT_NE(s.text.find("…"), std::string::npos);
      EXPECT_EQ(s.text.substr(s.text.size() - 4), ".rar");
      EXPECT_LE(width_of(s.text), room());
    }
  }
  EXPECT_TRUE(saw_name);
  EXPECT_EQ(num("rooty", app->progress_total), bar_y);
  // The log keeps the whole name.
  EXPECT_NE(log_text().find(name), std::string::npos) << log_text();
}

}  // namespace
}  // namespace arkvane::testing
