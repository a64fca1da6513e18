// Dropped files: the drop handler on the window of the test process, and
// real XDND drops, from a source that offers files as a file manager does,
// onto this window and onto the running program.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "../tools/xvfb_server.h"
#include "engine/drop_intake.h"
#include "platform/child_process.h"
#include "rar_writer.h"
#include "ui_test_support.h"

namespace arkvane::testing {
namespace {

using namespace std::chrono_literals;
using platform::ChildExit;
using platform::ChildProcess;
using Strings = std::vector<std::string>;

const std::string kNotRarLine = "RARファイル以外はドロップできません。";

std::string busy_line(int ignored) {
  return "現在処理中です。完了後に再度ドロップしてください。(" + std::to_string(ignored) +
         "件は無視されました)";
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Strings split_lines(const std::string& text) {
  Strings lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

/// What the archive fixture named `name` holds: one file, named after the
/// archive so that a ZIP made from the wrong source shows.
std::map<std::string, std::string> content_for(const std::string& name) {
  return {{"inside/" + name + " 中身.txt", "content of " + name + "\n"}};
}

/// Writes a one-volume RAR of `content_for(name)` at `dir/name`, letter case
/// of the extension as given.
fs::path make_rar(const fs::path& dir, const std::string& name) {
  std::vector<RarEntry> entries;
  for (const auto& [path, data] : content_for(name))
    entries.push_back({RarEntry::Kind::File, path, data});
  write_file(dir / name, rar_bytes(entries));
  return dir / name;
}

/// The files inside a ZIP and their bytes, read back by 7-Zip.
std::map<std::string, std::string> zip_files(const fs::path& zip, const fs::path& scratch) {
  fs::remove_all(scratch);
  auto unzip = ChildProcess::start({"7zz", "x", "-y", "-o" + scratch.string(), zip.string()});
  unzip->wait(60s);
  std::map<std::string, std::string> files;
  if (unzip->how() != ChildExit::Exited || unzip->exit_code() != 0) {
    files["7zz failed"] = unzip->out() + unzip->err();
    return files;
  }
  for (auto& e : fs::recursive_directory_iterator(scratch))
    if (e.is_regular_file()) files[fs::relative(e.path(), scratch).string()] = read_all(e.path());
  fs::remove_all(scratch);
  return files;
}

int working_folders_in(const fs::path& dir) {
  int n = 0;
  for (auto& e : fs::directory_iterator(dir))
    n += e.path().filename().string().rfind("arkvane_", 0) == 0;
  return n;
}

struct Point {
  int x, y;
};

struct DragOutcome {
  int exit_code;
  std::string messages;
};

constexpr int kDragAccepted = 0;
constexpr int kDragNoTarget = 1;
constexpr int kDragRefused = 2;

/// Drops `paths` at root position `at` with the XDND source; `serve` runs
/// while the source waits (the window of this process must answer it).
DragOutcome drag(Point at, const Strings& paths, const std::function<void()>& serve = {}) {
  Strings argv{XDND_DRAG, "--pointer-warp", std::to_string(at.x), std::to_string(at.y)};
  argv.insert(argv.end(), paths.begin(), paths.end());
  auto child = ChildProcess::start(argv);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!child->wait(5ms)) {
    if (serve) serve();
    if (std::chrono::steady_clock::now() > deadline) {
      child->kill();
      child->wait();
      return {-1, "xdnd_drag did not end: " + child->err()};
    }
  }
  if (serve) serve();
  return {child->how() == ChildExit::Exited ? child->exit_code() : -1, child->err()};
}

/// The window with the settings the drops need: sources kept, no automatic
/// close. Drops are handed to the handler as tkdnd hands them over.
class DropTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    in = root / "in";
    fs::create_directories(in);
    config_text =
        "{\r\n  \"after_convert\": \"keep\",\r\n  \"output_mode\": \"same_folder\",\r\n"
        "  \"output_folder\": \"\",\r\n  \"auto_close\": false\r\n}";
    write_file(program / "config.json", config_text);
    // Working folders go to a folder of this test, where leftovers show.
    tmp = root / "tmp";
    fs::create_directories(tmp);
    if (const char* t = getenv("TMPDIR")) saved_tmpdir = t;
    setenv("TMPDIR", tmp.c_str(), 1);
  }

  void TearDown() override {
    AppTest::TearDown();
    if (saved_tmpdir)
      setenv("TMPDIR", saved_tmpdir->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

  /// The text tkdnd puts in %D: the dropped paths as one Tcl list.
  std::string drop_data(const Strings& paths) {
    std::vector<ui::Word> words{"list"};
    for (const auto& p : paths) words.emplace_back(p);
    return tk->call(words);
  }

  void drop(const Strings& paths) { app->_on_drop(drop_data(paths)); }

  std::string in_path(const std::string& name) { return (in / name).string(); }

  /// A stand-in for the antivirus scanner that holds the run in its scan
  /// until open_gate(), so that drops can arrive while it runs for sure.
  void hold_runs_in_scan() {
    gate = root / "gate";
    auto scanner = root / "bin" / "clamscan";
    write_file(scanner, "#!/bin/sh\n"
                        "i=0\n"
                        "while [ ! -e '" + gate.string() + "' ] && [ $i -lt 600 ]; do\n"
                        "  sleep 0.05; i=$((i+1))\n"
                        "done\n"
                        "echo 'Scanning finished: found no threats'\n");
    fs::permissions(scanner, fs::perms::owner_all);
    options.clamav_locations.bin_dirs = {(root / "bin").string()};
  }
  void open_gate() { write_file(gate, ""); }

  /// The lines the log gained since `before` (a log_text() taken earlier).
  Strings new_lines(const std::string& before) {
    std::string now = log_text();
    EXPECT_EQ(now.rfind(before, 0), 0u);
    return split_lines(now.substr(before.size()));
  }

  void expect_converted(const std::string& name) {
    SCOPED_TRACE(name);
    auto zip = in / (fs::path(name).stem().string() + ".zip");
    ASSERT_TRUE(fs::exists(zip));
    EXPECT_EQ(zip_files(zip, root / "unzipped"), content_for(name));
    EXPECT_TRUE(fs::exists(in / name));  // after_convert is "keep"
  }

  fs::path in, gate, tmp;
  std::string config_text;
  std::optional<std::string> saved_tmpdir;
};

TEST_F(DropTest, DropsWithoutArchivesAreRefusedAndThePageStays) {
  struct Case {
    const char* what;
    Strings paths;
  } cases[] = {
      {"a text file", {"note.txt"}},
      {"names with .rar not at the end", {"a.rar.txt", "b.rar.bak", "c.rar "}},
      {"a folder", {"archives.rar/"}},
      {"nothing", {}},
  };
  start();
  app->show_page(app->page_menu);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Strings paths;
    for (const auto& p : c.paths) paths.push_back(in_path(p));
    std::string before = log_text();
    drop(paths);
    EXPECT_FALSE(app->is_processing());
    update();
    EXPECT_EQ(new_lines(before), Strings{kNotRarLine});
    EXPECT_EQ(call({app->log, "tag", "names", "end-2l"}), "");  // no tag
    EXPECT_EQ(top_page(), app->page_menu);
  }
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(cget(app->progress_total_text, "-text"), "0/0");
}

TEST_F(DropTest, KeptArchivesAreConvertedAndTheOtherItemsAreCountedInOneLine) {
  struct Case {
    const char* what;
    Strings dropped;
    Strings converted;
    int left_alone;
  } cases[] = {
      {"a text file with a.rar", {"note.txt", "a.rar"}, {"a.rar"}, 1},
      {"an upper-case extension", {"B.RAR"}, {"B.RAR"}, 0},
      {"archives among other files, order kept",
       {"z last.Rar", "x.txt", "m y.rar", "notes.rar.txt"},
       {"z last.Rar", "m y.rar"},
       2},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Strings paths;
    for (const auto& name : c.dropped) {
      if (name.find(".txt") != std::string::npos)
        write_file(in / name, "text");
      else
        make_rar(in, name);
      paths.push_back(in_path(name));
    }
    std::string before = log_text();
    drop(paths);
    EXPECT_TRUE(app->is_processing());  // marked at once, before the worker reports
    ASSERT_TRUE(run_finished());
    Strings lines = new_lines(before);
    Strings headers;
    for (const auto& l : lines) {
      if (l.rfind("[", 0) == 0) headers.push_back(l);
      EXPECT_EQ(l.find(".txt"), std::string::npos) << l;  // counted, not named
    }
    Strings expected_headers;
    for (size_t i = 0; i < c.converted.size(); ++i)
      expected_headers.push_back("[" + std::to_string(i + 1) + "/" +
                                 std::to_string(c.converted.size()) + "] " + c.converted[i] +
                                 " を変換中...");
    EXPECT_EQ(headers, expected_headers);
    ASSERT_FALSE(lines.empty());
    // The line comes before the run's, once, untagged.
    if (c.left_alone > 0) {
      EXPECT_EQ(lines[0], "RARファイル以外の" + std::to_string(c.left_alone) + "件は変換せずにそのままにしました。");
      EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[0]), 1);
    } else {
      EXPECT_EQ(lines[0], "");  // the run's first block follows at once
    }
    EXPECT_EQ(lines.back(), "--- 全処理完了 ---");
    for (const auto& name : c.converted) expect_converted(name);
    for (const auto& name : c.dropped) {
      if (name.find(".txt") == std::string::npos) continue;
      EXPECT_FALSE(fs::exists(in / (fs::path(name).stem().string() + ".zip"))) << name;
      EXPECT_EQ(read_all(in / name), "text") << name;
    }
  }
  EXPECT_EQ(working_folders_in(tmp), 0);
}

TEST_F(DropTest, DropsDuringARunAreRefusedAndTheRunGoesOnUnchanged) {
  hold_runs_in_scan();
  make_rar(in, "running.rar");
  for (const char* name : {"x.rar", "Y.RAR"}) make_rar(in, name);
  start();
  drop({in_path("running.rar")});
  ASSERT_TRUE(pump_until([&] { return log_text().find("  ウイルスチェック中...") != std::string::npos; }));
  // Refusals do not change the page in view.
  app->show_page(app->page_settings);
  drop({in_path("x.rar"), in_path("note.txt"), in_path("Y.RAR")});
  drop({in_path("n1.txt"), in_path("n2.txt")});
  update();
  EXPECT_EQ(top_page(), app->page_settings);
  EXPECT_TRUE(app->is_processing());
  open_gate();
  ASSERT_TRUE(run_finished());
  const Strings expected = {
      "",
      "[1/1] running.rar を変換中...",
      "  解凍中...",
      "  ウイルスチェック中...",
      busy_line(2),
      kNotRarLine,
      "  ZIP作成中...",
      "  保存先: " + (in / "running.zip").string(),
      "  ✓ 完了",
      "",
      "--- 全処理完了 ---",
  };
  EXPECT_EQ(split_lines(log_text()), expected);
  EXPECT_EQ(cget(app->progress_total_text, "-text"), "1/1");
  expect_converted("running.rar");
  // Not remembered for later either.
  update();
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(app->is_processing());
  EXPECT_FALSE(fs::exists(in / "x.zip"));
  EXPECT_FALSE(fs::exists(in / "Y.zip"));
}

TEST_F(DropTest, SecondOfTwoQuickDropsIsRefusedBeforeTheFirstArchiveBegins) {
  make_rar(in, "first.rar");
  make_rar(in, "second.rar");
  start();
  drop({in_path("first.rar")});
  drop({in_path("second.rar")});
  // Nothing of the run has reached the window yet: the refusal is first.
  EXPECT_EQ(log_text(), busy_line(1) + "\n");
  ASSERT_TRUE(run_finished());
  Strings lines = split_lines(log_text());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], busy_line(1));
  EXPECT_EQ(lines[2], "[1/1] first.rar を変換中...");
  expect_converted("first.rar");
  EXPECT_FALSE(fs::exists(in / "second.zip"));
  // Once the run is over the next drop is taken.
  drop({in_path("second.rar")});
  ASSERT_TRUE(run_finished());
  expect_converted("second.rar");
}

TEST_F(DropTest, DropOnTheSettingsPageBringsTheMainPageAndLeavesEditsUnsaved) {
  make_rar(in, "a.rar");
  start();
  app->show_page(app->page_settings);
  call({"set", app->after_var, "delete"});  // chosen, not saved
  call({"set", app->auto_close_var, 1});
  update();
  drop({in_path("a.rar")});
  EXPECT_EQ(top_page(), app->page_main);
  EXPECT_TRUE(app->is_processing());
  ASSERT_TRUE(run_finished());
  expect_converted("a.rar");  // kept: the unsaved "delete" did not apply
  EXPECT_EQ(log_text().find("3秒後"), std::string::npos);
  EXPECT_EQ(read_all(program / "config.json"), config_text);
  EXPECT_EQ(call({"winfo", "exists", "."}), "1");
}

/// Real drags need a screen of their own: on a shared one another test's
/// window may lie over this one.
class RealDropTest : public DropTest {
 protected:
  void SetUp() override {
    DropTest::SetUp();
    if (HasFatalFailure()) return;
    saved_display = getenv("DISPLAY");
    setenv("DISPLAY", screen().c_str(), 1);
  }
  void TearDown() override {
    DropTest::TearDown();
    setenv("DISPLAY", saved_display.c_str(), 1);
  }

  /// One server for the whole test process: Tk keeps its connection to a
  /// display until the process ends and dies of a server that goes before.
  /// The server ends with the process.
  static const std::string& screen() {
    static test::XvfbServer* server = new test::XvfbServer();
    return server->display();
  }

  /// A root position inside `widget`: its centre.
  Point centre_of(const std::string& widget) {
    auto num = [&](const char* what) { return std::stoi(call({"winfo", what, widget})); };
    return {num("rootx") + num("width") / 2, num("rooty") + num("height") / 2};
  }

  /// Starts the window and waits until it is on the screen.
  void start_shown() {
    start();
    ASSERT_TRUE(pump_until([&] { return call({"winfo", "viewable", app->log}) == "1"; }, 10s));
  }

  std::function<void()> serve() {
    return [this] { if (tk->main_window_exists()) tk->update(); };
  }

  std::string saved_display;
};

TEST_F(RealDropTest, OnlyWithTkdndIsTheWindowADropTarget) {
  make_rar(in, "a.rar");
  for (bool with_tkdnd : {false, true}) {
    SCOPED_TRACE(with_tkdnd);
    options.try_dnd = with_tkdnd;
    start_shown();
    ASSERT_EQ(app->HAS_DND, with_tkdnd);
    EXPECT_EQ(call({"bind", ".", "<<Drop>>"}).empty(), !with_tkdnd);
    EXPECT_EQ(call({"bind", ".", "<<DropTargetTypes>>"}), with_tkdnd ? "text/uri-list" : "");
    // Nothing answers a drag entering, moving or leaving.
    for (const char* e : {"<<DropEnter>>", "<<DropPosition>>", "<<DropLeave>>"})
      EXPECT_EQ(call({"bind", ".", e}), "") << e;
    DragOutcome outcome = drag(centre_of(app->log), {in_path("a.rar")}, serve());
    if (with_tkdnd) {
      EXPECT_EQ(outcome.exit_code, kDragAccepted) << outcome.messages;
      ASSERT_TRUE(run_finished());
      expect_converted("a.rar");
      fs::remove(in / "a.zip");
    } else {
      EXPECT_EQ(outcome.exit_code, kDragNoTarget) << outcome.messages;
      EXPECT_NE(outcome.messages.find("no XdndAware window"), std::string::npos)
          << outcome.messages;
      update();
      EXPECT_FALSE(app->is_processing());
      EXPECT_EQ(log_text(), "");
      EXPECT_FALSE(fs::exists(in / "a.zip"));
    }
    app->destroy_window();
    app->finish();
    app.reset();
    tk.reset();
  }
}

TEST_F(RealDropTest, BracesInDroppedNamesLeaveOnlyRelativePiecesThatAreNotTaken) {
  // The pieces that the brace rule cuts out of these names are relative:
  // they would name the files of the same names in the working folder,
  // unrelated archives that must be neither converted nor disposed of.
  const fs::path cwd = root / "cwd";
  fs::create_directories(cwd);
  const fs::path old_cwd = fs::current_path();
  fs::current_path(cwd);
  struct RestoreCwd {
    fs::path p;
    ~RestoreCwd() { fs::current_path(p); }
  } restore{old_cwd};

  const Strings names = {"a{b}c.rar", "x {y} z.rar", "un{balanced.rar"};
  std::map<std::string, std::string> bytes;
  Strings paths;
  for (const auto& n : names) {
    paths.push_back(make_rar(in, n).string());
    bytes[n] = read_all(in / n);
  }
  for (const char* piece : {"c.rar", "z.rar", "balanced.rar"}) {
    make_rar(cwd, piece);
    bytes[std::string("cwd/") + piece] = read_all(cwd / piece);
  }
  write_file(program / "config.json",
             "{\r\n  \"after_convert\": \"delete\",\r\n  \"output_mode\": \"same_folder\",\r\n"
             "  \"output_folder\": \"\",\r\n  \"auto_close\": false\r\n}");
  options.try_dnd = true;
  start_shown();
  DragOutcome outcome = drag(centre_of(app->log), paths, serve());
  EXPECT_EQ(outcome.exit_code, kDragRefused) << outcome.messages;
  update();
  EXPECT_FALSE(app->is_processing());
  EXPECT_EQ(log_text(), "RARファイル以外はドロップできません。\n");

  // Nothing lost, nothing made; the window lives on and takes the next drop.
  for (const auto& n : names) EXPECT_EQ(read_all(in / n), bytes[n]) << n;
  for (const char* piece : {"c.rar", "z.rar", "balanced.rar"})
    EXPECT_EQ(read_all(cwd / piece), bytes[std::string("cwd/") + piece]) << piece;
  size_t files_in = std::distance(fs::directory_iterator(in), fs::directory_iterator());
  EXPECT_EQ(files_in, names.size());
  size_t files_cwd = std::distance(fs::directory_iterator(cwd), fs::directory_iterator());
  EXPECT_EQ(files_cwd, 3u);
  EXPECT_EQ(working_folders_in(tmp), 0);
  {
    std::lock_guard lock(app->settings.lock);
    app->settings.record.set("after_convert", "keep");
  }
  make_rar(in, "plain.rar");
  outcome = drag(centre_of(app->log), {in_path("plain.rar")}, serve());
  EXPECT_EQ(outcome.exit_code, kDragAccepted) << outcome.messages;
  ASSERT_TRUE(run_finished());
  expect_converted("plain.rar");
}

TEST_F(RealDropTest, DroppedFoldersBringTheArchivesDirectlyInsideThem) {
  const fs::path folder = in / "連続 もの";
  for (const char* name : {"ep1.rar", "ep10.rar", "ep2.RAR"}) make_rar(folder, name);
  write_file(folder / "note.txt", "text");
  make_rar(folder / "sub", "deep.rar");  // in a subfolder: not brought
  make_rar(in, "loose.rar");
  write_file(in / "readme.txt", "text");
  fs::create_directories(in / "empty");
  options.try_dnd = true;
  start_shown();
  DragOutcome outcome = drag(centre_of(app->log),
                             {folder.string(), in_path("loose.rar"), in_path("readme.txt"),
                              (in / "empty").string()},
                             serve());
  EXPECT_EQ(outcome.exit_code, kDragAccepted) << outcome.messages;
  ASSERT_TRUE(run_finished());
  Strings headers;
  const Strings lines = split_lines(log_text());
  for (const auto& l : lines)
    if (l.rfind("[", 0) == 0) headers.push_back(l.substr(0, l.find(" を変換中...")));
  // The folder's in the order of their names, numbers by their value; then
  // the rest of the drop in its order. The text file and the folder without
  // archives are counted in one line, before the run.
  EXPECT_EQ(headers, (Strings{"[1/4] ep1.rar", "[2/4] ep2.RAR", "[3/4] ep10.rar", "[4/4] loose.rar"}))
      << log_text();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "RARファイル以外の2件は変換せずにそのままにしました。");
  EXPECT_EQ(lines.back(), "--- 全処理完了 ---");
  for (const char* name : {"ep1", "ep10", "ep2"}) EXPECT_TRUE(fs::exists(folder / (std::string(name) + ".zip"))) << name;
  EXPECT_TRUE(fs::exists(in / "loose.zip"));
  EXPECT_FALSE(fs::exists(folder / "sub" / "deep.zip"));
  EXPECT_EQ(read_all(folder / "note.txt"), "text");
  EXPECT_EQ(working_folders_in(tmp), 0);
}

/// While it lives, the calling thread is held to file permissions as any
/// user is: root's overrides leave its effective capabilities (they stay
/// permitted, so they come back). Capabilities belong to a thread, and the
/// drop handler runs on this one.
class HeldToPermissions {
 public:
  HeldToPermissions() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2];
    std::memcpy(lowered, saved_, sizeof lowered);
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~HeldToPermissions() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }
  HeldToPermissions(const HeldToPermissions&) = delete;
  HeldToPermissions& operator=(const HeldToPermissions&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

TEST_F(RealDropTest, FoldersThatAreNotTakenGetOneLineEachAndNothingChanges) {
  const fs::path locked = in / "読めない";
  make_rar(locked, "inside.rar");
  fs::permissions(locked, fs::perms::none);
  struct Unlock {
    fs::path p;
    ~Unlock() { fs::permissions(p, fs::perms::owner_all); }
  } unlock{locked};
  // More archives than a folder may bring (a set counts once: its later
  // volumes by name do not add to the count).
  const fs::path many = in / "ダウンロード";
  for (int i = 0; i <= static_cast<int>(MAX_ARCHIVES_FROM_A_FOLDER); ++i)
    make_rar(many, "a" + std::to_string(i) + ".rar");
  options.try_dnd = true;
  start_shown();
  struct Case {
    const char* name;
    Strings dropped;
    Strings lines;
  } cases[] = {
      {"an unreadable folder", {locked.string()},
       {"フォルダを読み取れませんでした: アクセスする権限がありません: '" + locked.string() + "'"}},
      {"a folder of too many archives", {many.string()},
       {"フォルダ内のRARファイルが多すぎるため何も変換しませんでした(101件、1つのフォルダから100件まで): '" +
        many.string() + "'"}},
      {"both, with a text file", {locked.string(), many.string(), in_path("note.txt")},
       {"フォルダを読み取れませんでした: アクセスする権限がありません: '" + locked.string() + "'",
        "フォルダ内のRARファイルが多すぎるため何も変換しませんでした(101件、1つのフォルダから100件まで): '" +
            many.string() + "'"}},
  };
  write_file(in / "note.txt", "text");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = log_text();
    DragOutcome outcome;
    {
      HeldToPermissions held;
      outcome = drag(centre_of(app->log), c.dropped, serve());
    }
    EXPECT_EQ(outcome.exit_code, kDragRefused) << outcome.messages;
    update();
    EXPECT_FALSE(app->is_processing());
    EXPECT_EQ(new_lines(before), c.lines);
  }
  // Nothing made, nothing moved.
  size_t in_many = std::distance(fs::directory_iterator(many), fs::directory_iterator());
  EXPECT_EQ(in_many, MAX_ARCHIVES_FROM_A_FOLDER + 1);
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::exists(locked / "inside.rar"));
  EXPECT_EQ(read_all(in / "note.txt"), "text");
  EXPECT_EQ(working_folders_in(tmp), 0);
}

// ---- the real program --------------------------------------------------------

/// Where things are in the program's window, relative to its top-left
/// corner, and what the top of each page looks like. Read from a window of
/// this process: the program builds the very same one.
struct Layout {
  Point gear, settings_row, about_row, quit_row, page_centre;
  std::map<std::string, std::string> page_tops;  // page name -> pixels
};

constexpr int kTopWidth = 475, kTopHeight = 48;

/// The pixels of the top strip of the content column of a window at `origin`.
std::string page_top(Point origin) {
  const int x = origin.x + 45, y = origin.y;
  auto shot = ChildProcess::start({"import", "-window", "root", "-crop",
                                   std::to_string(kTopWidth) + "x" + std::to_string(kTopHeight) +
                                       "+" + std::to_string(x) + "+" + std::to_string(y),
                                   "-depth", "8", "rgb:-"});
  shot->wait(20s);
  return shot->out();
}

class RealProgramDropTest : public RealDropTest {
 protected:
  void SetUp() override {
    RealDropTest::SetUp();
    if (HasFatalFailure()) return;
    dist = root / "アプリ dist";
    fs::create_directories(dist / "res");
    fs::copy_file(ARKVANE_EXE, dist / "arkvane");
    fs::create_symlink(ARKVANE_7Z, dist / "res" / "7z");
    for (const char* d : {"xdg", "cwd"}) fs::create_directories(root / d);
    drops = root / "落とす [箱] $d";
    fs::create_directories(drops);
  }
  void TearDown() override {
    if (program_process) {
      program_process->kill();
      program_process->wait(10s);
    }
    RealDropTest::TearDown();
  }

  Layout measure_layout() {
    options.try_dnd = true;
    start_shown();
    Layout layout{};
    const int ox = std::stoi(call({"winfo", "rootx", "."}));
    const int oy = std::stoi(call({"winfo", "rooty", "."}));
    auto relative = [&](const std::string& w) {
      Point p = centre_of(w);
      return Point{p.x - ox, p.y - oy};
    };
    layout.gear = relative(app->gear_button);
    for (const auto& row : split_words(call({"winfo", "children", app->page_menu}))) {
      if (call({"winfo", "exists", row + ".label"}) != "1") continue;
      const std::string text = cget(row + ".label", "-text");
      if (text == "設定") layout.settings_row = relative(row + ".label");
      if (text == "バージョン情報") layout.about_row = relative(row + ".label");
      if (text == "終了") layout.quit_row = relative(row + ".label");
    }
    EXPECT_TRUE(layout.settings_row.y > 0 && layout.about_row.y > layout.settings_row.y &&
                layout.quit_row.y > layout.about_row.y)
        << "the menu rows were not found";
    layout.page_centre = relative(app->pages_container);
    for (const auto& page : {app->page_main, app->page_menu, app->page_settings, app->page_about}) {
      app->show_page(page);
      std::string shot, again;
      for (int i = 0; i < 50 && (shot.empty() || shot != again); ++i) {
        update();
        std::this_thread::sleep_for(20ms);
        shot = again;
        again = page_top({ox, oy});
      }
      EXPECT_EQ(shot.size(), size_t(kTopWidth * kTopHeight * 3));
      layout.page_tops[page] = shot;
    }
    std::set<std::string> distinct;
    for (auto& [page, shot] : layout.page_tops) distinct.insert(shot);
    EXPECT_EQ(distinct.size(), 4u) << "the pages must be told apart by their tops";
    main_page = app->page_main;
    menu_page = app->page_menu;
    settings_page = app->page_settings;
    about_page = app->page_about;
    app->destroy_window();
    app->finish();
    app.reset();
    tk.reset();
    return layout;
  }

  static Strings split_words(const std::string& text) {
    Strings words;
    std::stringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
  }

  void write_config(bool auto_close) {
    write_file(dist / "config.json",
               std::string("{\r\n  \"after_convert\": \"keep\",\r\n  \"output_mode\": "
                           "\"same_folder\",\r\n  \"output_folder\": \"\",\r\n  \"auto_close\": ") +
                   (auto_close ? "true" : "false") + "\r\n}");
  }

  /// Starts the program in its own folder, with its own temporary folder
  /// and trash, and waits until its main page is on the screen.
  /// `home` lets the program trash files under root (GIO trashes into
  /// XDG_DATA_HOME only for files on the home folder's file system).
  void launch(const Layout& layout, bool home_in_root = false) {
    Strings argv{"env", "DISPLAY=" + screen(), "TMPDIR=" + (root / "tmp").string(),
                 "XDG_DATA_HOME=" + (root / "xdg").string()};
    if (home_in_root) argv.push_back("HOME=" + root.string());
    argv.push_back((dist / "arkvane").string());
    program_process = ChildProcess::start(argv, {(root / "cwd").string()});
    std::string id;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (id.empty() && std::chrono::steady_clock::now() < deadline) {
      id = run({"xdotool", "search", "--onlyvisible", "--name", "^Arkvane"});
      if (id.empty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(id.empty()) << "the program's window never showed";
    id = id.substr(0, id.find('\n'));
    std::map<std::string, int> geometry;
    for (const auto& line : split_lines(run({"xdotool", "getwindowgeometry", "--shell", id}))) {
      auto eq = line.find('=');
      if (eq != std::string::npos && line.substr(0, eq) != "SCREEN" && line.substr(0, eq) != "WINDOW")
        geometry[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
    }
    EXPECT_EQ(geometry["WIDTH"], 520);
    EXPECT_EQ(geometry["HEIGHT"], 520);
    origin = {geometry["X"], geometry["Y"]};
    ASSERT_TRUE(shows(layout, main_page)) << "the main page is not shown after the start";
  }

  static std::string run(const Strings& argv) {
    auto c = ChildProcess::start(argv);
    c->wait(20s);
    return c->out();
  }

  /// Whether the program's window shows `page` (waits for a redraw).
  bool shows(const Layout& layout, const std::string& page) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
      if (page_top(origin) == layout.page_tops.at(page)) return true;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  /// A press and release of the primary button at a window position.
  void click(Point at) {
    run({"xdotool", "mousemove", std::to_string(origin.x + at.x), std::to_string(origin.y + at.y),
         "click", "1"});
  }

  Point on_screen(Point p) const { return {origin.x + p.x, origin.y + p.y}; }

  /// Waits until `zip` exists and the run that makes it has cleaned up.
  bool run_done(const fs::path& zip) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(zip) && working_folders_in(root / "tmp") == 0) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  void expect_program_ends_by_itself() {
    ASSERT_TRUE(program_process->wait(30s)) << "the program did not end";
    EXPECT_EQ(program_process->how(), ChildExit::Exited);
    EXPECT_EQ(program_process->exit_code(), 0) << program_process->err();
    program_process.reset();
  }

  fs::path dist, drops;
  Point origin{};
  std::string main_page, menu_page, settings_page, about_page;
  std::shared_ptr<ChildProcess> program_process;
};

TEST_F(RealProgramDropTest, DroppedNamesArriveExactlyAndAreConverted) {
  const Strings names = {"a b.rar", "[x].rar", "$HOME.rar", "テスト 圧縮.rar", "x\ty.rar"};
  Layout layout = measure_layout();
  ASSERT_FALSE(HasFailure());
  write_config(true);
  launch(layout);
  ASSERT_FALSE(HasFatalFailure());
  Strings paths;
  for (const auto& n : names) paths.push_back(make_rar(drops, n).string());
  DragOutcome outcome = drag(on_screen(layout.page_centre), paths);
  ASSERT_EQ(outcome.exit_code, kDragAccepted) << outcome.messages;
  // A clean run with auto_close set ends the program three seconds later.
  expect_program_ends_by_itself();
  for (const auto& n : names) {
    SCOPED_TRACE(n);
    auto zip = drops / (fs::path(n).stem().string() + ".zip");
    ASSERT_TRUE(fs::exists(zip));
    EXPECT_EQ(zip_files(zip, root / "unzipped"), content_for(n));
    EXPECT_TRUE(fs::exists(drops / n));
  }
  size_t files = std::distance(fs::directory_iterator(drops), fs::directory_iterator());
  EXPECT_EQ(files, 2 * names.size()) << "sources and one ZIP each, nothing else";
  EXPECT_EQ(working_folders_in(root / "tmp"), 0);
  EXPECT_TRUE(fs::is_empty(root / "cwd"));
}

// All volumes of a set dropped at once: one item, one ZIP, every volume in
// the trash, and a clean run that closes by itself.
TEST_F(RealProgramDropTest, TheVolumesOfASetDroppedTogetherConvertOnceAndAllGoToTheTrash) {
  Layout layout = measure_layout();
  ASSERT_FALSE(HasFailure());
  write_file(dist / "config.json",
             "{\r\n  \"after_convert\": \"trash\",\r\n  \"output_mode\": \"same_folder\",\r\n"
             "  \"output_folder\": \"\",\r\n  \"auto_close\": true\r\n}");
  launch(layout, true);
  ASSERT_FALSE(HasFatalFailure());
  RarOptions o;
  o.volume_data_size = 20000;
  const std::string big(70000, 'v');
  const auto volumes = write_rar((drops / "film").string(), {{RarEntry::Kind::File, "film.bin", big},
                                                             {RarEntry::Kind::File, "notes.txt", "notes"}}, o);
  ASSERT_GE(volumes.size(), 4u);
  DragOutcome outcome = drag(on_screen(layout.page_centre), Strings(volumes.rbegin(), volumes.rend()));
  ASSERT_EQ(outcome.exit_code, kDragAccepted) << outcome.messages;
  expect_program_ends_by_itself();
  // Named after the set.
  EXPECT_EQ(zip_files(drops / "film.zip", root / "unzipped"),
            (std::map<std::string, std::string>{{"film.bin", big}, {"notes.txt", "notes"}}));
  for (const auto& v : volumes) {
    EXPECT_FALSE(fs::exists(v)) << v;
    EXPECT_TRUE(fs::exists(root / "xdg/Trash/files" / fs::path(v).filename())) << v;
  }
  size_t files = std::distance(fs::directory_iterator(drops), fs::directory_iterator());
  EXPECT_EQ(files, 1u) << "the one ZIP, nothing else";
  EXPECT_EQ(working_folders_in(root / "tmp"), 0);
}

// A file manager's drop of ".../my {x.rar": the brace rule leaves "x.rar",
// which names an unrelated archive in the program's working folder. With
// "delete" set, taking it would have converted and deleted that archive.
TEST_F(RealProgramDropTest, BraceInADroppedNameNeverReachesAFileInTheWorkingFolder) {
  Layout layout = measure_layout();
  ASSERT_FALSE(HasFailure());
  write_file(dist / "config.json",
             "{\r\n  \"after_convert\": \"delete\",\r\n  \"output_mode\": \"same_folder\",\r\n"
             "  \"output_folder\": \"\",\r\n  \"auto_close\": false\r\n}");
  launch(layout);
  ASSERT_FALSE(HasFatalFailure());
  auto dropped = make_rar(drops, "my {x.rar");
  auto unrelated = make_rar(root / "cwd", "x.rar");
  const std::string dropped_bytes = read_all(dropped), unrelated_bytes = read_all(unrelated);
  DragOutcome outcome = drag(on_screen(layout.page_centre), {dropped.string()});
  EXPECT_EQ(outcome.exit_code, kDragRefused) << outcome.messages;
  std::this_thread::sleep_for(1s);  // what a run would have done by now
  EXPECT_EQ(read_all(unrelated), unrelated_bytes);
  EXPECT_EQ(read_all(dropped), dropped_bytes);
  EXPECT_FALSE(fs::exists(root / "cwd" / "x.zip"));
  EXPECT_FALSE(fs::exists(drops / "x.zip"));
  EXPECT_EQ(working_folders_in(root / "tmp"), 0);
  click(layout.gear);
  ASSERT_TRUE(shows(layout, menu_page));
  click(layout.quit_row);
  expect_program_ends_by_itself();
  EXPECT_EQ(read_all(unrelated), unrelated_bytes);
}

TEST_F(RealProgramDropTest, DropsOnEveryPageReachTheHandler) {
  Layout layout = measure_layout();
  ASSERT_FALSE(HasFailure());
  write_config(false);
  launch(layout);
  ASSERT_FALSE(HasFatalFailure());
  struct Step {
    Point click;
    std::string shown_after;
  };
  struct Case {
    std::string page;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {main_page, {}},
      {menu_page, {{layout.gear, menu_page}}},
      {settings_page, {{layout.gear, menu_page}, {layout.settings_row, settings_page}}},
      {about_page, {{layout.gear, menu_page}, {layout.about_row, about_page}}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.page);
    for (const Step& s : c.steps) {
      click(s.click);
      ASSERT_TRUE(shows(layout, s.shown_after)) << s.shown_after;
    }
    ASSERT_TRUE(shows(layout, c.page));
    const std::string name = "page " + std::to_string(i) + ".rar";
    auto source = make_rar(drops, name);
    DragOutcome outcome = drag(on_screen(layout.page_centre), {source.string()});
    ASSERT_EQ(outcome.exit_code, kDragAccepted) << outcome.messages;
    EXPECT_TRUE(shows(layout, main_page)) << "the main page did not come to the front";
    ASSERT_TRUE(run_done(drops / ("page " + std::to_string(i) + ".zip")));
    EXPECT_EQ(zip_files(drops / ("page " + std::to_string(i) + ".zip"), root / "unzipped"),
              content_for(name));
  }

  // Two drops in quick succession: the second finds the first run going.
  // The first archive is large enough that its run outlasts the second drag.
  std::string big(24 << 20, '\0');
  uint32_t state = 12345;
  for (auto& ch : big) ch = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  write_file(drops / "big.rar", rar_bytes({{RarEntry::Kind::File, "big.bin", big}}));
  auto second = make_rar(drops, "second.rar");
  DragOutcome first_drag = drag(on_screen(layout.page_centre), {(drops / "big.rar").string()});
  DragOutcome second_drag = drag(on_screen(layout.page_centre), {second.string()});
  EXPECT_EQ(first_drag.exit_code, kDragAccepted) << first_drag.messages;
  EXPECT_EQ(second_drag.exit_code, kDragRefused) << second_drag.messages;
  EXPECT_NE(second_drag.messages.find("did not accept the dropped data"), std::string::npos)
      << second_drag.messages;  // refused by the handler, not by the window
  ASSERT_TRUE(run_done(drops / "big.zip"));
  EXPECT_EQ(zip_files(drops / "big.zip", root / "unzipped"),
            (std::map<std::string, std::string>{{"big.bin", big}}));
  EXPECT_FALSE(fs::exists(drops / "second.zip"));

  // The menu's last row ends the program.
  click(layout.gear);
  ASSERT_TRUE(shows(layout, menu_page));
  click(layout.quit_row);
  expect_program_ends_by_itself();
  EXPECT_EQ(working_folders_in(root / "tmp"), 0);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_TRUE(fs::exists(drops / ("page " + std::to_string(i) + ".rar")));
}

}  // namespace
}  // namespace arkvane::testing

// The private screen of the real drags; the test binary links no other copy.
