// The real program, started as a user would start it, on the test run's
// display: command-line archives, the automatic close, and a close request
// answered in the real question box.
#include <signal.h>
#include <sys/wait.h>

#include <map>
#include <set>
#include <sstream>

#include "platform/child_process.h"
#include "rar_writer.h"
#include "ui_test_support.h"

namespace arkvane::testing {
namespace {

using namespace std::chrono_literals;
using platform::ChildProcess;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// A program folder of its own: a copy of the executable (its folder is
/// found from /proc/self/exe), the real archiver and a settings file.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getenv("DISPLAY"), nullptr);
    root = fs::temp_directory_path() /
           ("arkvane_program_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    program = root / "program dir $x [y]";
    fs::create_directories(program / "res");
    fs::copy_file(ARKVANE_EXE, program / "arkvane");
    fs::create_symlink(ARKVANE_7Z, program / "res" / "7z");
    fs::create_directories(root / "tmp");
    fs::create_directories(root / "xdg");
    fs::create_directories(root / "in");
  }
  void TearDown() override {
    if (child) {
      child->kill();
      child->wait(10s);
    }
    fs::remove_all(root);
  }

  void settings(const std::string& after, bool auto_close) {
    write_file(program / "config.json",
               "{\r\n  \"after_convert\": \"" + after +
                   "\",\r\n  \"output_mode\": \"same_folder\",\r\n  \"output_folder\": \"\",\r\n"
                   "  \"auto_close\": " + (auto_close ? "true" : "false") + "\r\n}");
  }

  /// Starts the program through env(1) so that its temporary folder and
  /// trash are the test's own.
  void launch(const std::vector<std::string>& archives, const fs::path& working_folder = {},
              const fs::path& temp = {}) {
    std::vector<std::string> argv{"env", "TMPDIR=" + (temp.empty() ? root / "tmp" : temp).string(),
                                  "XDG_DATA_HOME=" + (root / "xdg").string(),
                                  "HOME=" + root.string(),
                                  (program / "arkvane").string()};
    argv.insert(argv.end(), archives.begin(), archives.end());
    child = ChildProcess::start(argv, {working_folder.string()});
  }

  /// Processes whose command line names `text` (children of the program).
  int processes_naming(const std::string& text) {
    int n = 0;
    for (auto& e : fs::directory_iterator("/proc")) {
      std::string cmdline = read_all(e.path() / "cmdline");
      if (cmdline.find(text) == std::string::npos) continue;
      std::string stat = read_all(e.path() / "stat");
      auto close = stat.rfind(')');
      if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') ++n;
    }
    return n;
  }

  int working_folders_left() {
    int n = 0;
    for (auto& e : fs::directory_iterator(root / "tmp"))
      n += e.path().filename().string().rfind("arkvane_", 0) == 0;
    return n;
  }

  /// Runs xdotool; returns its standard output.
  std::string xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto c = ChildProcess::start(args);
    c->wait(20s);
    return c->out();
  }

  /// The X window of one of the program's top-levels, once it is mapped:
  /// the main window by its title's start ("Arkvane"), the question box by
  /// its Tk name ("__tk__messagebox").
  std::string find_window(const std::string& how, const std::string& what,
                          std::chrono::seconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      std::string out = xdotool({"search", "--onlyvisible", how, what});
      if (!out.empty()) return out.substr(0, out.find('\n'));
      std::this_thread::sleep_for(100ms);
    }
    return "";
  }

  fs::path root, program;
  std::shared_ptr<ChildProcess> child;
};

TEST_F(ProgramTest, ConvertsTheSampleArchivesNamedOnItsCommandLineAndClosesByItself) {
  const fs::path samples = fs::path(ARKVANE_SOURCE_DIR) / ".." / "shared" / "rar-samples";
  if (!fs::exists(samples / "MANIFEST.tsv")) GTEST_SKIP() << "no sample archives here";
  // The manifest lists what each convertible archive holds.
  struct Entry {
    std::string kind, size, digest;
  };
  std::map<std::string, std::map<std::string, Entry>> manifest;
  std::set<std::string> unreadable;
  {
    std::istringstream in(read_all(samples / "MANIFEST.tsv"));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::vector<std::string> f;
      std::stringstream s(line);
      for (std::string x; std::getline(s, x, '\t');) f.push_back(x);
      // Archives that no decoder can read (encrypted, damaged) fail in the
      // run, which then does not close by itself; the engine's tests cover them.
      if (f.size() == 5 && f[1] != "unreadable") manifest[f[0]][f[2]] = {f[1], f[3], f[4]};
      if (f.size() == 5 && f[1] == "unreadable") unreadable.insert(f[0]);
    }
  }
  ASSERT_FALSE(manifest.empty());
  for (auto& u : unreadable) manifest.erase(u);
  std::vector<std::string> args;
  for (auto& e : fs::directory_iterator(samples)) fs::copy_file(e.path(), root / "in" / e.path().filename());
  for (auto& [archive, _] : manifest) args.push_back((root / "in" / archive).string());
  settings("trash", true);
  launch(args);
  if (!child->wait(900s)) {
    ChildProcess::start({"import", "-window", "root", (root / ".." / "arkvane_samples_failed.png").string()})->wait(20s);
    FAIL() << "the window did not close after a clean run; see arkvane_samples_failed.png";
  }
  EXPECT_EQ(child->how(), platform::ChildExit::Exited);
  EXPECT_EQ(child->exit_code(), 0) << child->err();
  EXPECT_EQ(working_folders_left(), 0);

  for (auto& [archive, entries] : manifest) {
    SCOPED_TRACE(archive);
    const fs::path src = root / "in" / archive;
    EXPECT_FALSE(fs::exists(src)) << "converted sources go to the trash";
    EXPECT_TRUE(fs::exists(root / "xdg" / "Trash" / "files" / archive));
    // A set's ZIP is named after the set: rar_multivolume.zip.
    std::string stem = fs::path(src).stem().string();
    if (const size_t part = stem.rfind(".part0001"); part != std::string::npos && part + 9 == stem.size())
      stem.resize(part);
    const fs::path zip = src.parent_path() / (stem + ".zip");
    ASSERT_TRUE(fs::exists(zip));
    const fs::path out = root / "unzipped" / archive;
    auto x = ChildProcess::start({"7zz", "x", zip.string(), "-o" + out.string(), "-y", "-snl"});
    x->wait(120s);
    ASSERT_EQ(x->exit_code(), 0) << x->err();
    for (auto& [path, want] : entries) {
      const fs::path got = out / path;
      if (want.kind == "symlink") {
        ASSERT_TRUE(fs::is_symlink(got)) << path;
        EXPECT_EQ(fs::read_symlink(got).string(), want.digest) << path;
      } else if (want.kind == "file") {
        ASSERT_TRUE(fs::is_regular_file(got)) << path;
        EXPECT_EQ(std::to_string(fs::file_size(got)), want.size) << path;
        auto sum = ChildProcess::start({"sha256sum", got.string()});
        sum->wait(60s);
        EXPECT_EQ(sum->out().substr(0, 64), want.digest) << path;
      } else {
        EXPECT_TRUE(fs::is_directory(got)) << path;
      }
    }
    fs::remove_all(out);
  }
}

TEST_F(ProgramTest, CloseRequestDuringARunAsksAndYesEndsEverything) {
  // A big stored archive keeps the archiver busy for a while.
  std::string chunk(1 << 20, '\0');
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 2654435761u >> 24);
  std::string data;
  for (int i = 0; i < 160; ++i) data += chunk;
  std::vector<RarEntry> entries;
  for (int i = 0; i < 4; ++i) entries.push_back({RarEntry::Kind::File, "f" + std::to_string(i), data});
  auto src = write_rar((root / "in" / "大きい 書庫").string(), entries).front();
  data.clear();
  const auto size = fs::file_size(src);
  // A slower archiver: the real one behind a pause, in the same process group.
  fs::remove(program / "res" / "7z");
  write_file(program / "res" / "7z",
             std::string("#!/bin/sh\nsleep 0.3\nexec '") + ARKVANE_7Z + "' \"$@\"\n");
  fs::permissions(program / "res" / "7z", fs::perms::owner_all);
  settings("trash", false);
  launch({src});

  const std::string main_window = find_window("--name", "^Arkvane");
  ASSERT_FALSE(main_window.empty());
  // Wait until the working folder exists: the run is under way.
  for (int i = 0; i < 400 && working_folders_left() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(working_folders_left(), 1);

  // "閉じる" sits in the button row at the foot of the window, right of centre.
  auto close_button = [&] {
    xdotool({"mousemove", "--window", main_window, "350", "490"});
    xdotool({"click", "1"});
  };
  close_button();
  std::string question = find_window("--classname", "__tk__messagebox");
  ASSERT_FALSE(question.empty()) << "no question box";
  xdotool({"key", "--window", question, "Tab", "space"});  // "No" is the second button
  for (int i = 0; i < 100 && !find_window("--classname", "__tk__messagebox", 0s).empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(child->wait(500ms)) << "No must leave the program and the run going";

  close_button();
  question = find_window("--classname", "__tk__messagebox");
  ASSERT_FALSE(question.empty());
  auto t0 = std::chrono::steady_clock::now();
  xdotool({"key", "--window", question, "space"});  // "Yes" holds the focus
  ASSERT_TRUE(child->wait(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);
  EXPECT_EQ(working_folders_left(), 0);
  EXPECT_EQ(fs::file_size(src), size);  // the source is untouched
  EXPECT_TRUE(fs::exists(src));
}

// Names that the archiver would read as switches, given from their folder.
TEST_F(ProgramTest, RelativeNamesThatLookLikeSwitchesConvertFromTheirFolder) {
  const std::vector<std::string> names = {"-x.rar", "@x.rar"};
  for (const auto& n : names)
    write_rar((root / "in" / n.substr(0, n.size() - 4)).string(),
              {{RarEntry::Kind::File, "inside.txt", "content of " + n}});
  settings("keep", true);
  launch(names, root / "in");
  ASSERT_TRUE(child->wait(120s)) << "the window did not close after a clean run";
  EXPECT_EQ(child->exit_code(), 0) << child->err();
  for (const auto& n : names) {
    SCOPED_TRACE(n);
    const fs::path zip = root / "in" / (n.substr(0, n.size() - 4) + ".zip");
    ASSERT_TRUE(fs::exists(zip));
    auto x = ChildProcess::start({"7zz", "x", "./" + zip.filename().string(), "-o" + (root / "out" / n).string(), "-y"},
                                 {(root / "in").string()});
    x->wait(60s);
    ASSERT_EQ(x->exit_code(), 0) << x->err();
    EXPECT_EQ(read_all(root / "out" / n / "inside.txt"), "content of " + n);
    EXPECT_TRUE(fs::exists(root / "in" / n));
  }
  EXPECT_EQ(working_folders_left(), 0);
}

// A link planted at the settings file's temporary path: the first start
// writes the settings file in its place and never through it.
TEST_F(ProgramTest, LinkPlantedAtTheTemporarySettingsFileIsNotWrittenThrough) {
  write_file(root / "victim", "precious");
  fs::create_symlink(root / "victim", program / "config.json.tmp");
  launch({});
  const std::string main_window = find_window("--name", "^Arkvane");
  ASSERT_FALSE(main_window.empty());
  // "閉じる"; pressed again while the program is still there (a press
  // before a loaded machine has laid out the page finds no button).
  bool ended = false;
  for (int i = 0; i < 10 && !ended; ++i) {
    xdotool({"mousemove", "--window", main_window, "350", "490"});
    xdotool({"click", "1"});
    ended = child->wait(2s);
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(child->exit_code(), 0) << child->err();
  EXPECT_EQ(read_all(root / "victim"), "precious");
  EXPECT_FALSE(fs::is_symlink(program / "config.json"));
  EXPECT_EQ(read_all(program / "config.json").rfind("{\r\n  \"after_convert\": \"trash\",", 0), 0u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(program / "config.json.tmp")));
}

// The archiver is missing and its error box is up; the window is closed
// then. The program ends normally, and the archive named on its command
// line is not touched.
TEST_F(ProgramTest, ClosingTheWindowDuringTheStartUpBoxEndsTheProgramCleanly) {
  fs::remove(program / "res" / "7z");
  auto src = write_rar((root / "in" / "a").string(), {{RarEntry::Kind::File, "a.txt", "a"}}).front();
  settings("delete", false);
  launch({src});
  const std::string box = find_window("--classname", "__tk__messagebox");
  ASSERT_FALSE(box.empty()) << "no error box";
  const std::string main_window = find_window("--name", "^Arkvane");
  ASSERT_FALSE(main_window.empty());
  xdotool({"windowclose", main_window});
  ASSERT_TRUE(child->wait(20s)) << "the program did not end";
  EXPECT_EQ(child->how(), platform::ChildExit::Exited);
  EXPECT_EQ(child->exit_code(), 0) << child->err();
  EXPECT_TRUE(fs::exists(src));
  EXPECT_FALSE(fs::exists(root / "in" / "a.zip"));
  EXPECT_EQ(working_folders_left(), 0);
}

// The system ends the program (logout, kill) in the middle of a run: the
// archiver is ended and the working folder removed before the program goes.
TEST_F(ProgramTest, EndedFromOutsideMidRunItEndsTheArchiverAndRemovesTheWorkingFolder) {
  struct Case {
    const char* name;
    int signal;
  } cases[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  std::string chunk(1 << 20, '\0');
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 2654435761u >> 24);
  std::string data;
  for (int i = 0; i < 96; ++i) data += chunk;
  // A slower archiver: the real one behind a pause, in the same process group.
  fs::remove(program / "res" / "7z");
  write_file(program / "res" / "7z",
             std::string("#!/bin/sh\nsleep 0.3\nexec '") + ARKVANE_7Z + "' \"$@\"\n");
  fs::permissions(program / "res" / "7z", fs::perms::owner_all);
  settings("trash", false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = write_rar((root / "in" / (std::string("big ") + c.name)).string(),
                         {{RarEntry::Kind::File, "a", data}, {RarEntry::Kind::File, "b", data}}).front();
    const auto size = fs::file_size(src);
    launch({src});
    ASSERT_FALSE(find_window("--name", "^Arkvane").empty());
    for (int i = 0; i < 500 && working_folders_left() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(working_folders_left(), 1);
    for (int i = 0; i < 300 && processes_naming(src) < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(processes_naming(src), 2) << "the archiver is not running";
    ASSERT_EQ(::kill(child->pid(), c.signal), 0);
    ASSERT_TRUE(child->wait(10s)) << "the program did not end";
    EXPECT_EQ(child->how(), platform::ChildExit::Exited);
    EXPECT_EQ(child->exit_code(), 0) << child->err();
    EXPECT_EQ(working_folders_left(), 0);
    EXPECT_EQ(processes_naming(src), 0) << "the archiver runs on";
    EXPECT_EQ(fs::file_size(src), size);
    EXPECT_FALSE(fs::exists(fs::path(src).replace_extension(".zip")));
    child.reset();
  }
}

}  // namespace
// A temporary folder whose name holds wildcard characters, beside a folder
// that the pattern would match: the ZIP holds the archive's content and
// nothing of the other folder.
TEST_F(ProgramTest, WildcardsInTheTemporaryFolderAreTakenLiterally) {
  const fs::path temp = root / "tmp*?[x]";
  fs::create_directories(temp);
  fs::create_directories(root / "tmpAB[x]" / "arkvane_lookalike");
  write_file((root / "tmpAB[x]" / "stranger.txt").string(), "not the archive's");
  write_file((root / "tmpAB[x]" / "arkvane_lookalike" / "stranger2.txt").string(), "nor this");
  settings("keep", true);
  const std::vector<RarEntry> entries = {{RarEntry::Kind::File, "a.txt", "alpha"},
                                         {RarEntry::Kind::File, "sub/b.txt", "beta"}};
  const std::string rar = write_rar((root / "in" / "wild").string(), entries).front();
  launch({rar}, {}, temp);
  ASSERT_TRUE(child->wait(60s)) << "the program did not close by itself";
  EXPECT_EQ(child->exit_code(), 0) << child->err();
  auto list = ChildProcess::start({"7zz", "l", "-slt", (root / "in" / "wild.zip").string()});
  list->wait(20s);
  std::set<std::string> names;
  std::istringstream lines(list->out());
  for (std::string l; std::getline(lines, l);)
    if (l.rfind("Path = ", 0) == 0 && l.find("wild.zip") == std::string::npos) names.insert(l.substr(7));
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "sub", "sub/b.txt"}));
  for (auto& e : fs::directory_iterator(temp))
    ADD_FAILURE() << "left in the temporary folder: " << e.path();
}

}  // namespace arkvane::testing
