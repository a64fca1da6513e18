// Navigation: the gear, the menu page and its rows, the back rows, the readme
// and the About page, driven by presses through Tk's own bindings. Opening
// the readme and the support link goes to desktop handlers of the test's own.
#include <dirent.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "platform/child_process.h"
#include "rar_writer.h"
#include "ui/about_texts.h"
#include "ui_test_support.h"

namespace arkvane::testing {
namespace {

using namespace std::chrono_literals;
using namespace ui;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Desktop handlers of the test's own. GIO reads the XDG folders once per
/// process, so they are set before anything in the process touches GIO;
/// the system's data folder is replaced by one that holds only the MIME
/// database, so that no installed program answers for text files or
/// addresses. Each handler is the same recorder: it notes its arguments,
/// then stays open, like a viewer, until release().
class DesktopHandlers {
 public:
  explicit DesktopHandlers(const fs::path& root) : dir_(root / "handlers") {
    fs::create_directories(root / "xdg" / "applications");
    fs::create_directories(root / "xdg-config");
    fs::create_directories(root / "xdg-system");
    fs::create_symlink("/usr/share/mime", root / "xdg-system" / "mime");
    setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "xdg-config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root / "xdg-system").c_str(), 1);
    applications_ = root / "xdg" / "applications";
    fs::create_directories(dir_ / "calls");
    write_file(recorder(),
               "#!/bin/sh\n"
               "here=$(dirname \"$0\")\n"
               "printf '%s\\n' \"$@\" > \"$here/calls/$$.tmp\" && mv \"$here/calls/$$.tmp\" "
               "\"$here/calls/$$\"\n"
               "i=0\n"
               "while [ ! -e \"$here/release\" ] && [ -d \"$here\" ] && [ $i -lt 2400 ]; do\n"
               "  sleep 0.05; i=$((i+1))\n"
               "done\n");
    fs::permissions(recorder(), fs::perms::owner_all);
  }

  /// Registers the recorder for `mime` (a file type or x-scheme-handler/...),
  /// the way update-desktop-database does. `field` is %f for a file, %u
  /// for an address.
  void add(const std::string& name, const std::string& mime, const char* field) {
    write_file(applications_ / (name + ".desktop"),
               "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=\"" + recorder().string() +
                   "\" " + field + "\nMimeType=" + mime + ";\n");
    cache_ += mime + "=" + name + ".desktop;\n";
    write_file(applications_ / "mimeinfo.cache", "[MIME Cache]\n" + cache_);
  }

  /// The arguments of every recorded start.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    for (auto& e : fs::directory_iterator(dir_ / "calls")) {
      auto name = e.path().filename().string();
      if (name.find('.') != std::string::npos) continue;
      std::vector<std::string> args;
      std::istringstream in(read_all(e.path()));
      for (std::string line; std::getline(in, line);) args.push_back(line);
      out.push_back(args);
    }
    return out;
  }

  /// Recorders running now. GLib's spawn returns only once the program is
  /// executing, so a start that happened is seen here at once, even before
  /// the recorder wrote anything. A recorder's own subshells are not counted.
  int running() const {
    std::map<std::string, std::string> recorders;  // pid -> parent pid
    for (const auto& [pid, cmdline, ppid, state] : processes()) {
      std::string args = cmdline;
      std::replace(args.begin(), args.end(), '\0', '\n');
      if (args.find("\n" + recorder().string() + "\n") != std::string::npos) recorders[pid] = ppid;
    }
    int n = 0;
    for (const auto& [pid, ppid] : recorders) n += recorders.count(ppid) == 0;
    return n;
  }

  struct Process {
    std::string pid, cmdline, ppid;
    char state;
  };
  static std::vector<Process> processes() {
    std::vector<Process> out;
    DIR* proc = ::opendir("/proc");
    while (dirent* e = ::readdir(proc)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      const fs::path dir = fs::path("/proc") / e->d_name;
      std::string stat = read_all(dir / "stat");
      auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      Process p{e->d_name, read_all(dir / "cmdline"), "", '?'};
      rest >> p.state >> p.ppid;
      out.push_back(p);
    }
    ::closedir(proc);
    return out;
  }

  /// Lets every recorder end, and waits for that.
  bool release() {
    write_file(dir_ / "release", "");
    auto end = std::chrono::steady_clock::now() + 30s;
    while (running() > 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    fs::remove(dir_ / "release");
    return running() == 0;
  }

  fs::path recorder() const { return dir_ / "recorder"; }

 private:
  fs::path dir_, applications_;
  std::string cache_;
};

class NavigationTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ++tests_in_process;
    handlers = std::make_unique<DesktopHandlers>(root);
    // Stand-in for the antivirus scanner: keeps a run going while "hold" exists.
    write_file(root / "scanner" / "clamscan",
               "#!/bin/sh\nwhile [ -e \"$(dirname \"$0\")/hold\" ]; do sleep 0.05; done\n"
               "echo 'found no threats'\n");
    fs::permissions(root / "scanner" / "clamscan", fs::perms::owner_all);
    options.clamav_locations.bin_dirs = {(root / "scanner").string()};
  }
  void TearDown() override {
    if (handlers) handlers->release();
    fs::remove(root / "scanner" / "hold");
    AppTest::TearDown();
  }

  /// GIO keeps the XDG folders it saw first for the whole process, and the
  /// runs of an earlier test may have used them (the trash); a test that
  /// relies on its own handlers needs a process of its own (ctest runs each
  /// test so).
  bool first_desktop_user_in_process() { return tests_in_process == 1; }
  static inline int tests_in_process = 0;

  /// The widget on `parent` (at any depth) that shows `text`.
  std::string find_text(const std::string& parent, const std::string& text) {
    for (const auto& w : words_of(call({"winfo", "children", parent}))) {
      if (call({"winfo", "class", w}) == "Label" && cget(w, "-text") == text) return w;
      std::string inner = find_text(w, text);
      if (!inner.empty()) return inner;
    }
    return "";
  }
  /// The frame of the menu row whose label reads `text`.
  std::string menu_row(const std::string& text) {
    std::string label = find_text(app->page_menu, text);
    return label.empty() ? "" : call({"winfo", "parent", label});
  }
  /// The topmost row of a page, and its arrow.
  std::string back_row(const std::string& page) { return words_of(call({"pack", "slaves", page})).front(); }
  std::string back_arrow(const std::string& page) { return find_text(back_row(page), "←"); }

  /// Counts the pages raised from now on, whoever raises them.
  void count_raises() {
    tk->command("::nav_test_raised", [this](const std::vector<std::string>& args) {
      if (!args.empty()) raised.push_back(words_of(args[0]).back());
    });
    call({"trace", "add", "execution", "raise", "enter", "::nav_test_raised"});
  }

  /// Starts a run over one small archive that stays in its threat scan
  /// while the file "hold" exists.
  void start_held_run(const std::string& name) {
    write_file(root / "scanner" / "hold", "");
    fs::create_directories(root / "in");
    auto rar = write_rar((root / "in" / name).string(), {{RarEntry::Kind::File, "a.txt", "abc"}}).front();
    ASSERT_TRUE(app->start_batch({rar}));
    ASSERT_TRUE(pump_until([&] { return log_text().find("  ウイルスチェック中...") != std::string::npos; }))
        << log_text();
  }

  std::unique_ptr<DesktopHandlers> handlers;
  std::vector<std::string> raised;
};

TEST_F(NavigationTest, GearOpensTheMenuFromEveryPage) {
  start();
  EXPECT_EQ(cget(app->gear_button, "-cursor"), "hand2");
  EXPECT_EQ(cget(app->gear_button, "-takefocus"), "0");
  // At the foot of the sidebar, centred across its 44 px, 14 px above and below.
  EXPECT_EQ(call({"dict", "get", call({"pack", "info", app->gear_button}), "-side"}), "bottom");
  EXPECT_EQ(call({"dict", "get", call({"pack", "info", app->gear_button}), "-pady"}), "14");
  const int x = std::stoi(call({"winfo", "x", app->gear_button}));
  const int y = std::stoi(call({"winfo", "y", app->gear_button}));
  const int w = std::stoi(call({"winfo", "width", app->gear_button}));
  const int h = std::stoi(call({"winfo", "height", app->gear_button}));
  EXPECT_LE(std::abs(2 * x + w - SIDEBAR_WIDTH), 1);
  EXPECT_EQ(y + h + 14, WINDOW_SIZE);

  count_raises();
  for (const std::string& page : {app->page_main, app->page_menu, app->page_settings, app->page_about}) {
    SCOPED_TRACE(page);
    app->show_page(page);
    raised.clear();
    press(app->gear_button);
    EXPECT_EQ(top_page(), app->page_menu);
    EXPECT_EQ(raised, std::vector<std::string>{app->page_menu});
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(NavigationTest, MenuPageHoldsTheBackRowAndFourRowsWithTheirLook) {
  start();
  const std::string& p = app->page_menu;
  std::vector<std::string> order;
  for (const auto& w : words_of(call({"pack", "slaves", p}))) {
    if (cget(w, "-height") == "1") {
      order.push_back("―");
      continue;
    }
    std::string inside;
    for (const auto& c : words_of(call({"pack", "slaves", w}))) inside += "[" + cget(c, "-text") + "]";
    order.push_back(inside);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"[←][メニュー]", "[›][設定]", "―", "[›][readmeを表示]", "―",
                                              "[›][バージョン情報]", "―", "[›][終了]", "―"}));

  const std::string back = back_row(p);
  const std::string arrow = find_text(back, "←"), title = find_text(back, "メニュー");
  struct Look {
    std::string widget, option, value;  // option "pack X" reads the packing
  };
  std::vector<Look> looks = {
      {back, "-background", BG_PAGE}, {back, "pack -fill", "x"}, {back, "pack -pady", "14 10"},
      {arrow, "-font", "{Yu Gothic UI} 13"}, {arrow, "-foreground", TEXT_SECONDARY},
      {arrow, "-cursor", "hand2"}, {arrow, "-takefocus", "0"}, {arrow, "pack -side", "left"},
      {arrow, "pack -padx", "16 8"}, {title, "-font", "{Yu Gothic UI} 12 bold"},
      {title, "-foreground", TEXT_PRIMARY}, {title, "-cursor", ""},
      {title, "pack -side", "left"}};
  for (const char* text : {"設定", "readmeを表示", "バージョン情報", "終了"}) {
    const std::string row = menu_row(text);
    ASSERT_FALSE(row.empty()) << text;
    const std::string label = find_text(row, text), chevron = find_text(row, "›");
    const std::vector<Look> row_looks = {
        {row, "-background", BG_PAGE}, {row, "-cursor", "hand2"}, {row, "pack -fill", "x"},
        {row, "pack -padx", "20"}, {row, "pack -pady", "0"},
        {label, "-font", "{Yu Gothic UI} 11"}, {label, "-foreground", TEXT_PRIMARY},
        {label, "-background", BG_PAGE}, {label, "-anchor", "w"}, {label, "-cursor", "hand2"},
        {label, "-takefocus", "0"}, {label, "-pady", "10"}, {label, "pack -side", "left"},
        {label, "pack -fill", "x"}, {label, "pack -expand", "1"},
        {chevron, "-font", "{Yu Gothic UI} 12"}, {chevron, "-foreground", TEXT_SECONDARY},
        {chevron, "-background", BG_PAGE}, {chevron, "-cursor", "hand2"}, {chevron, "-takefocus", "0"},
        {chevron, "pack -side", "right"}, {chevron, "pack -padx", "4"}};
    looks.insert(looks.end(), row_looks.begin(), row_looks.end());
  }
  for (const auto& w : words_of(call({"pack", "slaves", p})))
    if (cget(w, "-height") == "1")
      looks.insert(looks.end(), {{w, "-background", BORDER}, {w, "pack -fill", "x"}, {w, "pack -padx", "20"}});
  for (const auto& l : looks) {
    SCOPED_TRACE(l.widget + " " + l.option);
    EXPECT_EQ(l.option.rfind("pack ", 0) == 0
                  ? call({"dict", "get", call({"pack", "info", l.widget}), l.option.substr(5)})
                  : cget(l.widget, l.option.c_str()),
              l.value);
  }

  // As laid out: rows and lines 20 px in from both sides, lines 1 px high,
  // each line right under its row, the row as high as its label.
  auto num = [&](const char* what, const std::string& w) { return std::stoi(call({"winfo", what, w})); };
  const int width = num("width", p);
  std::string above;
  for (const auto& w : words_of(call({"pack", "slaves", p}))) {
    if (w == back) {
      EXPECT_EQ(num("x", find_text(back, "←")), 16);
      EXPECT_EQ(num("y", w), 14);
      above = w;
      continue;
    }
    SCOPED_TRACE(w);
    EXPECT_EQ(num("x", w), 20);
    EXPECT_EQ(num("width", w), width - 40);
    EXPECT_EQ(num("y", w), num("y", above) + num("height", above) + (above == back ? 10 : 0));
    if (cget(w, "-height") == "1") EXPECT_EQ(num("height", w), 1);
    else EXPECT_EQ(num("height", w), num("reqheight", words_of(call({"pack", "slaves", w})).back()));
    above = w;
  }
}

TEST_F(NavigationTest, EachPartOfAMenuRowRunsItsActionOnce) {
  // readme.txt is absent from the program folder.
  enum class Part { Label, Chevron, Empty };
  for (const char* row : {"設定", "readmeを表示", "バージョン情報", "終了"})
    for (Part part : {Part::Label, Part::Chevron, Part::Empty}) {
      SCOPED_TRACE(std::string(row) + " part " + std::to_string(static_cast<int>(part)));
      boxes.clear();
      raised.clear();
      start();
      press(app->gear_button);
      count_raises();
      const std::string r = menu_row(row);
      ASSERT_FALSE(r.empty());
      press(part == Part::Label ? find_text(r, row) : part == Part::Chevron ? find_text(r, "›") : r);
      const std::string text = row;
      if (text == "終了") {
        EXPECT_FALSE(tk->main_window_exists()) << "no run: the window goes at once";
        EXPECT_TRUE(boxes.empty());
      } else if (text == "readmeを表示") {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, "error");
        EXPECT_EQ(boxes[0].title, "エラー");
        EXPECT_EQ(boxes[0].text, "readme.txtが見つかりません。");
        EXPECT_TRUE(raised.empty());
        EXPECT_EQ(top_page(), app->page_menu);
      } else {
        const std::string& target = text == "設定" ? app->page_settings : app->page_about;
        EXPECT_EQ(raised, std::vector<std::string>{target});
        EXPECT_EQ(top_page(), target);
        EXPECT_TRUE(boxes.empty());
      }
      if (tk->main_window_exists()) app->destroy_window();
      app.reset();
      tk.reset();
    }
}

TEST_F(NavigationTest, BackArrowsLeadBackWhileTitlesSeparatorsAndBlankSpaceDoNothing) {
  start();
  count_raises();
  struct Case {
    std::string page, title, target;
  } cases[] = {{app->page_menu, "メニュー", app->page_main},
               {app->page_settings, "設定", app->page_menu},
               {app->page_about, "バージョン情報", app->page_menu}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.title);
    app->show_page(c.page);
    raised.clear();
    const std::string back = back_row(c.page);
    ASSERT_FALSE(find_text(back, c.title).empty());
    std::vector<std::string> inert = {find_text(back, c.title), back, c.page};
    if (c.page == app->page_menu)
      for (const auto& w : words_of(call({"pack", "slaves", c.page})))
        if (cget(w, "-height") == "1") inert.push_back(w);  // the lines under the rows
    for (const auto& w : inert) {
      SCOPED_TRACE(w);
      press(w);
      EXPECT_EQ(top_page(), c.page);
    }
    EXPECT_TRUE(raised.empty());
    press(back_arrow(c.page));
    EXPECT_EQ(raised, std::vector<std::string>{c.target});
    EXPECT_EQ(top_page(), c.target);
  }
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(tk->main_window_exists());
}

TEST_F(NavigationTest, QuitDuringARunAsksOnceAndNoKeepsTheMenuAndTheRun) {
  start();
  start_held_run("first");
  // The gear works during the run.
  press(app->gear_button);
  ASSERT_EQ(top_page(), app->page_menu);
  const std::string row = menu_row("終了");
  answer = "no";
  for (const std::string& w : {find_text(row, "終了"), find_text(row, "›"), row}) {
    SCOPED_TRACE(w);
    boxes.clear();
    press(w);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "yesno");
    EXPECT_EQ(boxes[0].title, "確認");
    EXPECT_EQ(boxes[0].text, "変換処理中です。中断して閉じますか?");
    EXPECT_TRUE(tk->main_window_exists());
    EXPECT_EQ(top_page(), app->page_menu);
    EXPECT_TRUE(app->is_processing());
  }
  // The run ends while the menu is shown; it stays, and the main page is
  // up to date when the user goes back to it.
  fs::remove(root / "scanner" / "hold");
  ASSERT_TRUE(run_finished());
  EXPECT_EQ(top_page(), app->page_menu);
  press(back_arrow(app->page_menu));
  EXPECT_EQ(top_page(), app->page_main);
  EXPECT_EQ(cget(app->current_label, "-text"), "✅ 全ての変換が完了しました");
  EXPECT_EQ(cget(app->progress_total_text, "-text"), "1/1");
  EXPECT_NE(log_text().find("✓"), std::string::npos) << log_text();

  // "Yes" ends the run and the window.
  start_held_run("second");
  press(app->gear_button);
  boxes.clear();
  answer = "yes";
  press(find_text(row, "終了"));
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_FALSE(tk->main_window_exists());
  EXPECT_TRUE(app->finish(10s));
}

TEST_F(NavigationTest, ReadmeOpensInTheTextViewerWithoutWaitingForIt) {
  if (!first_desktop_user_in_process()) GTEST_SKIP() << "needs a process of its own (ctest)";
  handlers->add("arkvane-test-viewer", "text/plain", "%f");
  // A program folder like any other, and one whose path a shell would take apart.
  for (const std::string folder : {"program", "my prog 'single' \"double\" $HOME `id` ; & 日本語 (x)"}) {
    SCOPED_TRACE(folder);
    const fs::path base = root / folder;
    if (!fs::exists(base / "res")) {
      fs::create_directories(base / "res");
      fs::create_symlink(ARKVANE_7Z, base / "res" / "7z");
    }
    write_file(base / "readme.txt", "Arkvane の使い方\n");
    options.base_dir = base.string();
    boxes.clear();
    start();
    ASSERT_EQ(app->README_PATH, (base / "readme.txt").string());
    press(app->gear_button);
    press(find_text(menu_row("readmeを表示"), "readmeを表示"));
    // The viewer runs, and the window goes on serving presses meanwhile.
    EXPECT_EQ(handlers->running(), 1);
    ASSERT_TRUE(pump_until([&] { return handlers->calls().size() == 1; }, 30s));
    EXPECT_EQ(handlers->calls()[0], std::vector<std::string>{app->README_PATH});
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(top_page(), app->page_menu);
    press(back_arrow(app->page_menu));
    EXPECT_EQ(top_page(), app->page_main);
    EXPECT_EQ(handlers->running(), 1) << "the viewer was still open";
    ASSERT_TRUE(handlers->release());
    // Nothing of the start is left behind as a zombie of the program.
    for (const auto& proc : DesktopHandlers::processes())
      EXPECT_FALSE(proc.ppid == std::to_string(::getpid()) && proc.state == 'Z') << proc.pid;
    fs::remove_all(root / "handlers" / "calls");
    fs::create_directories(root / "handlers" / "calls");
    app->destroy_window();
    app.reset();
    tk.reset();
  }
}

TEST_F(NavigationTest, ReadmeWithoutATextViewerReportsTheSystemsReason) {
  if (!first_desktop_user_in_process()) GTEST_SKIP() << "needs a process of its own (ctest)";
  handlers->add("arkvane-test-browser", "x-scheme-handler/https", "%u");  // no viewer for text
  write_file(program / "readme.txt", "readme\n");
  // GIO's own words when no program handles a file's type.
  const std::string reason = "No application is registered as handling this file";
  start();
  press(app->gear_button);
  press(find_text(menu_row("readmeを表示"), "readmeを表示"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, "error");
  EXPECT_EQ(boxes[0].title, "エラー");
  EXPECT_EQ(boxes[0].text, "readme.txtを開けませんでした: " + reason);
  EXPECT_EQ(top_page(), app->page_menu);
  EXPECT_EQ(handlers->running(), 0);
}

TEST_F(NavigationTest, AboutPageShowsEveryLine) {
  for (bool dnd : {false, true}) {  // the library lines do not depend on drop support
    SCOPED_TRACE(dnd);
    options.try_dnd = dnd;
    start();
    ASSERT_EQ(app->HAS_DND, dnd);
    const std::string& p = app->page_about;
    const std::string back = back_row(p);
    std::vector<std::string> texts;
    for (const auto& w : words_of(call({"pack", "slaves", p})))
      texts.push_back(w == back ? "back row" : cget(w, "-text"));
    ASSERT_EQ(texts.size(), 10u);
    EXPECT_EQ(texts[0], "back row");
    EXPECT_FALSE(find_text(back, "バージョン情報").empty());
    EXPECT_EQ(texts[1], "Arkvane 変換ツール");
    EXPECT_EQ(texts[2], "Version: 1.0.1");
    EXPECT_EQ(texts[3], "使用ライブラリ");
    // The program's own archiver and what it is built from, as in the
    // program folder; no 7-Zip ships.
    EXPECT_EQ(texts[4], "・res/7z (libarchive, libunarr, libdeflate, minizip, zlib, libb2)");
    EXPECT_EQ(texts[5], "・GLib GIO (g_file_trash)");  // the trash of this build
    EXPECT_EQ(texts[6], "・tkdnd");
    EXPECT_EQ(texts[7], "同梱ライブラリのライセンスについては license フォルダ内をご確認ください。");
    EXPECT_EQ(texts[8], "サポート");
    EXPECT_EQ(texts[9], SUPPORT_URL);

    struct Look {
      int line;
      std::string font, colour, anchor, padx, pady;
    } looks[] = {{1, "{Yu Gothic UI} 13 bold", TEXT_PRIMARY, "center", "0", "10 4"},
                 {2, "{Yu Gothic UI} 10", TEXT_SECONDARY, "center", "0", "0"},
                 {3, "{Yu Gothic UI} 10 bold", TEXT_PRIMARY, "w", "24", "24 4"},
                 {4, "{Yu Gothic UI} 9", TEXT_SECONDARY, "w", "32", "0"},
                 {5, "{Yu Gothic UI} 9", TEXT_SECONDARY, "w", "32", "0"},
                 {6, "{Yu Gothic UI} 9", TEXT_SECONDARY, "w", "32", "0"},
                 {7, "{Yu Gothic UI} 9", TEXT_SECONDARY, "w", "24", "20 0"},
                 {8, "{Yu Gothic UI} 10 bold", TEXT_PRIMARY, "w", "24", "20 4"},
                 {9, "{Yu Gothic UI} 9 underline", ACCENT, "w", "32", "0"}};
    const auto lines = words_of(call({"pack", "slaves", p}));
    for (auto& l : looks) {
      const std::string& w = lines[l.line];
      SCOPED_TRACE(texts[l.line]);
      auto packed = [&](const char* o) { return call({"dict", "get", call({"pack", "info", w}), o}); };
      EXPECT_EQ(cget(w, "-font"), l.font);
      EXPECT_EQ(cget(w, "-foreground"), l.colour);
      EXPECT_EQ(cget(w, "-background"), BG_PAGE);
      EXPECT_EQ(packed("-anchor"), l.anchor);
      EXPECT_EQ(packed("-padx"), l.padx);
      EXPECT_EQ(packed("-pady"), l.pady);
      EXPECT_EQ(cget(w, "-cursor"), l.line == 9 ? "hand2" : "");
      // Every line fits the page: nothing is cut off at the right edge.
      EXPECT_LE(std::stoi(call({"winfo", "x", w})) + std::stoi(call({"winfo", "reqwidth", w})),
                std::stoi(call({"winfo", "width", p})));
    }
    app->destroy_window();
    app.reset();
    tk.reset();
  }
}

// The Windows page cannot be shown here; its lines are held to what the
// Windows program folder ships: res\7z.exe and its libraries, no 7z.dll.
TEST(AboutTexts, TheWindowsPageNamesWhatItsFolderShips) {
  const std::string archiver = ui::WINDOWS_LIBRARIES.archiver;
  EXPECT_NE(archiver.find("res\\7z.exe"), std::string::npos) << archiver;
  EXPECT_EQ(archiver.find("7z.dll"), std::string::npos) << archiver;
  for (const char* library : {"libarchive", "libunarr", "libdeflate", "minizip", "zlib", "libb2"})
    EXPECT_NE(archiver.find(library), std::string::npos) << library;
  EXPECT_EQ(std::string(ui::LICENSE_NOTE).find("7-Zip"), std::string::npos);
}

TEST_F(NavigationTest, SupportLinkOpensTheBrowserAndNothingElseOnThePageDoes) {
  if (!first_desktop_user_in_process()) GTEST_SKIP() << "needs a process of its own (ctest)";
  handlers->add("arkvane-test-browser", "x-scheme-handler/https", "%u");
  handlers->add("arkvane-test-viewer", "text/plain", "%f");
  start();
  press(app->gear_button);
  press(find_text(app->page_menu, "バージョン情報"));
  ASSERT_EQ(top_page(), app->page_about);
  const std::string link = find_text(app->page_about, SUPPORT_URL);
  const std::string back = back_row(app->page_about);
  std::vector<std::string> elsewhere = {app->page_about, back, find_text(back, "バージョン情報")};
  for (const auto& w : words_of(call({"pack", "slaves", app->page_about})))
    if (w != link && w != back) elsewhere.push_back(w);
  for (const auto& w : elsewhere) {
    SCOPED_TRACE(w);
    press(w);
    EXPECT_EQ(top_page(), app->page_about);
    EXPECT_EQ(handlers->running(), 0);
  }
  press(link);
  EXPECT_EQ(handlers->running(), 1);
  ASSERT_TRUE(pump_until([&] { return handlers->calls().size() == 1; }, 30s));
  EXPECT_EQ(handlers->calls()[0], std::vector<std::string>{SUPPORT_URL});
  EXPECT_EQ(top_page(), app->page_about);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(NavigationTest, SupportLinkWithoutABrowserShowsNothing) {
  if (!first_desktop_user_in_process()) GTEST_SKIP() << "needs a process of its own (ctest)";
  handlers->add("arkvane-test-viewer", "text/plain", "%f");  // a viewer, but no browser
  start();
  app->show_page(app->page_about);
  press(find_text(app->page_about, SUPPORT_URL));
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(top_page(), app->page_about);
  EXPECT_EQ(handlers->running(), 0);
  EXPECT_TRUE(tk->main_window_exists());
}

}  // namespace
}  // namespace arkvane::testing
