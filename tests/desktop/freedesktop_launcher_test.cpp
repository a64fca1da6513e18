// The Linux launcher, checked with the desktop's own tools: the validator of
// desktop-file-utils, GLib's key-file reader and `gio launch`, which starts
// the program the way a file manager does when files are dropped on it.
#include "desktop/freedesktop_launcher.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/installation.h"
#include "scratch_env.h"

namespace arkvane {
namespace {

using namespace std::chrono_literals;
using testing::EnvOverride;
using testing::nothing_at;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;
namespace fs = std::filesystem;

// Every failed create() message starts with this mark, so the expected failure messages below are
// built as FAILED plus the reason and the path.
const std::string FAILED = "⚠ 作成に失敗しました: ";

// The exit code and the joined output of a helper tool; code -1 stands for a timeout or for any
// end other than a normal exit, so a test that expects 0 fails in both cases.
struct Outcome {
  int code;
  std::string out;
};

// Starts argv and waits up to 60 seconds. On a timeout it kills the child and waits again, so the
// child is reaped before the test goes on. Stdout and stderr are joined, so one search for "error"
// covers both streams.
Outcome run(const std::vector<std::string>& argv) {
  auto child = platform::ChildProcess::start(argv);
  if (!child->wait(60s)) {
    child->kill();
    child->wait();
    return {-1, "timed out"};
  }
  // Only a normal exit gives its own code; an end by a signal reports -1, even if the tool printed
  // nothing wrong.
  return {child->how() == platform::ChildExit::Exited ? child->exit_code() : -1,
          child->out() + child->err()};
}

// Lists the names of the folder's direct entries in the order the directory iterator yields them,
// which is unspecified. The tests compare the result only with one name or with nothing.
std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

/// A private home, so that no real desktop or user-dirs file is touched.
class LauncherTest : public ::testing::Test {
 protected:
  // The environment overrides are members, so HOME and XDG_CONFIG_HOME already point at these
  // folders before SetUp creates them.
  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(config);
  }

  // Replaces any earlier user-dirs file, because write_file truncates, so only the given line is
  // in effect.
  void set_user_dirs(const std::string& desktop_line) {
    write_file(config / "user-dirs.dirs", "# written by the test\n" + desktop_line + "\n");
  }

  /// A stand-in program that writes its working folder and then its
  /// arguments (NUL-separated) to `record`.
  ShortcutTarget make_recorder(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    // The script writes to record.part and then renames it, so the poll that waits for `record`
    // never reads a half-written file. pwd comes first so the working folder can be checked, and
    // the arguments are NUL-separated because they may hold line breaks.
    write_file(folder / name,
               "#!/bin/sh\n"
               "{ pwd; printf '%s\\0' \"$@\"; } > '" + record.string() + ".part'\n"
               "mv '" + record.string() + ".part' '" + record.string() + "'\n",
               fs::perms(0755));
    // The target is the script's full path with its folder as the program folder.
    return {(folder / name).string(), folder.string()};
  }

  // Declaration order matters: scratch is built first so the paths below can use it, and it is
  // destroyed last, after both environment variables have been put back.
  ScratchDir scratch;
  fs::path home = scratch / "home";
  fs::path config = scratch / "config";
  fs::path record = scratch / "record";
  EnvOverride home_env{"HOME", home.string()};
  EnvOverride config_env{"XDG_CONFIG_HOME", config.string()};
};

TEST_F(LauncherTest, DesktopFolderComesFromUserDirsElseDesktopInHome) {
  // An empty folder used as PATH, so xdg-user-dir cannot be found in the third case.
  fs::create_directories(scratch / "no programs");
  // Bytes that are not valid UTF-8, used as a folder name to show the name is passed through
  // unchanged.
  const std::string shift_jis_desktop = "\x83" "f" "\x83" "X" "\x83" "N" "\x83" "g" "\x83" "b" "\x83" "v";
  struct Case {
    const char* name;
    std::optional<std::string> user_dirs;
    bool xdg_user_dir_on_path;
    fs::path expected;
  } cases[] = {
      {"moved desktop", "XDG_DESKTOP_DIR=\"$HOME/デスクトップ\"", true, home / "デスクトップ"},
      {"no user-dirs file", std::nullopt, true, home / "Desktop"},
      {"xdg-user-dir missing", "XDG_DESKTOP_DIR=\"$HOME/デスクトップ\"", false, home / "Desktop"},
      // A name in another character set (here Shift_JIS) is kept byte for byte.
      {"not UTF-8", "XDG_DESKTOP_DIR=\"$HOME/" + shift_jis_desktop + "\"", true,
       home / shift_jis_desktop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a user-dirs file, so a file written for an earlier case cannot leak
    // into this one.
    fs::remove(config / "user-dirs.dirs");
    if (c.user_dirs) set_user_dirs(*c.user_dirs);
    // The PATH override lives only for this loop pass and is undone before the next case.
    std::optional<EnvOverride> path;
    if (!c.xdg_user_dir_on_path) path.emplace("PATH", (scratch / "no programs").string());

    // The third case expects home/Desktop although user-dirs names another folder, so the moved
    // desktop is honoured only when xdg-user-dir is on PATH.
    EXPECT_EQ(FreedesktopLauncher::desktop_dir(), c.expected.string());
  }
}

TEST_F(LauncherTest, SecondLauncherReplacesTheFirst) {
  const fs::path desktop = home / "デスクトップ";  // missing: created on the way
  const fs::path launcher = desktop / "Arkvane 変換ツール.desktop";
  // Both recorders have the same program name but sit in different folders, so the two executables
  // can be told apart in the launcher text.
  const ShortcutTarget first = make_recorder(scratch / "old", "arkvane");
  const ShortcutTarget second = make_recorder(scratch / "new", "arkvane");

  ShortcutResult one = FreedesktopLauncher::create(first, desktop.string());
  ShortcutResult two = FreedesktopLauncher::create(second, desktop.string());

  EXPECT_TRUE(one.ok) << one.message;
  EXPECT_TRUE(two.ok) << two.message;
  EXPECT_EQ(two.message, "✓ 作成しました: " + launcher.string());
  // Exactly one entry: replacing the launcher leaves no temporary or backup file in the desktop
  // folder.
  EXPECT_EQ(folder_entries(desktop), std::vector<std::string>{launcher.filename().string()});
  const std::string text = read_file(launcher);
  // The executable is quoted and followed by %F, the field code through which the desktop passes
  // the dropped files.
  EXPECT_NE(text.find("Exec=\"" + second.executable + "\" %F\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(first.executable), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(::stat(launcher.c_str(), &st), 0);
  // Masking with 07777 checks the exact mode, so setuid, setgid and sticky bits must be clear as
  // well.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(LauncherTest, UnwritableDesktopIsReportedWithItsPath) {
  write_file(scratch / "plain file", "not a folder");
  // A folder occupies the launcher's own name, so writing the file there must fail.
  fs::create_directories(home / "Desktop" / "Arkvane 変換ツール.desktop");
  const ShortcutTarget target = make_recorder(scratch / "prog", "arkvane");
  struct Case {
    const char* name;
    fs::path desktop;
    std::string message;  // after the failure's mark: the reason in the user's words, the path
  } cases[] = {
      {"desktop below a regular file", scratch / "plain file" / "Desktop",
       "フォルダではありません: " + (scratch / "plain file" / "Desktop").string()},
      {"a folder where the launcher goes", home / "Desktop",
       "ファイルではなくフォルダです: " + (home / "Desktop" / "Arkvane 変換ツール.desktop").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShortcutResult result = FreedesktopLauncher::create(target, c.desktop.string());

    EXPECT_FALSE(result.ok);
    // Each message gives the reason and then the exact path that failed: the folder in the first
    // case, the launcher in the second.
    EXPECT_EQ(result.message, FAILED + c.message);
  }
  // The half-made twin does not stay behind.
  EXPECT_EQ(folder_entries(home / "Desktop"), std::vector<std::string>{"Arkvane 変換ツール.desktop"});
}

TEST_F(LauncherTest, AWriterThatFailsSilentlyIsNotTakenAtItsWord) {
  // A writer that says nothing and writes nothing, as a full or vanishing
  // desktop folder, or a sync tool that takes the file away, may leave it.
  const fs::path desktop = home / "デスクトップ";
  const ShortcutTarget target = make_recorder(scratch / "prog", "arkvane");
  // Takes the three string arguments of a Writer and does nothing, so create() must find out on
  // its own that no file exists.
  const FreedesktopLauncher::Writer silent = [](const std::string&, const std::string&, const std::string&) {};

  ShortcutResult result = FreedesktopLauncher::create(target, desktop.string(), silent);

  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, FAILED + "作成したはずのショートカットがデスクトップにありません: " +
                                (desktop / "Arkvane 変換ツール.desktop").string());
  // Empty but present: folder_entries would throw on a missing folder, so the desktop folder is
  // made before the writer runs.
  EXPECT_TRUE(folder_entries(desktop).empty());

  // The real writer, for the same folder, succeeds and is believed.
  result = FreedesktopLauncher::create(target, desktop.string());
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_TRUE(fs::is_regular_file(desktop / "Arkvane 変換ツール.desktop"));
}

TEST_F(LauncherTest, OddProgramPathIsValidAndStartsWithExactlyTheDroppedFiles) {
  // The first folder holds shell quoting and expansion characters and the second holds percent
  // signs, including literal field codes. The program names add blanks, "$1" and "%u", so both the
  // folder and the file name are tested.
  struct Case {
    std::string folder, program;
  } cases[] = {
      {"it's \"odd\" $HOME `id` back\\slash  ~ ;&|<>*?#() 変換", "rec order $1"},
      // A '%' must neither become a field code nor stop GLib from finding the program.
      {"100% \"odd\" %f %F %% $x 'q'", "rec %u order"},
  };
  const fs::path desktop = home / "Desktop";
  const fs::path launcher = desktop / "Arkvane 変換ツール.desktop";
  // The second dropped path holds quotes, $, %F, a backtick and a backslash, so it checks argument
  // passing, not only the Exec line.
  const std::vector<std::string> dropped = {(scratch / "a b.rar").string(),
                                            "/tmp/it's \"$HOME\" 100%F `x`\\.rar"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + "/" + c.program);
    const fs::path folder = scratch / c.folder;
    const ShortcutTarget target = make_recorder(folder, c.program);
    // The record is removed so the poll below waits for this case's launch and not for a previous
    // one.
    fs::remove(record);

    ShortcutResult result = FreedesktopLauncher::create(target, desktop.string());
    ASSERT_TRUE(result.ok) << result.message;

    Outcome validation = run({"desktop-file-validate", launcher.string()});
    EXPECT_EQ(validation.code, 0) << validation.out;
    EXPECT_EQ(validation.out.find("error"), std::string::npos) << validation.out;

    GKeyFile* keys = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(keys, launcher.c_str(), G_KEY_FILE_NONE, nullptr));
    // Returns "<missing>" for an absent key, so a mismatch shows in the failure output. The GLib
    // string is freed after it is copied.
    auto value = [&](const char* key) {
      gchar* v = g_key_file_get_string(keys, "Desktop Entry", key, nullptr);
      std::string s = v ? v : "<missing>";
      g_free(v);
      return s;
    };
    EXPECT_EQ(value("Name"), "Arkvane 変換ツール");
    EXPECT_EQ(value("Type"), "Application");
    EXPECT_EQ(value("Terminal"), "false");
    EXPECT_EQ(value("StartupWMClass"), "Arkvane");
    EXPECT_EQ(value("Path"), folder.string());
    // The icon is expected at folder/arkvane.png, although the test never creates that file.
    EXPECT_EQ(value("Icon"), (folder / "arkvane.png").string());
    g_key_file_free(keys);

    // gio launch returns once the program is started, and the program runs on by itself, so its
    // record is polled for.
    Outcome launch = run({"gio", "launch", launcher.string(), dropped[0], dropped[1]});
    ASSERT_EQ(launch.code, 0) << launch.out;
    // Waits at most 200 × 50 ms = 10 seconds.
    for (int i = 0; i < 200 && nothing_at(record); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(nothing_at(record)) << "the program was not started";

    const std::string recorded = read_file(record);
    const size_t line_end = recorded.find('\n');
    EXPECT_EQ(recorded.substr(0, line_end), folder.string());
    std::vector<std::string> args;
    // Every argument, the last one included, ends with a NUL, so this loop collects all of them.
    for (size_t start = line_end + 1, end; (end = recorded.find('\0', start)) != std::string::npos;
         start = end + 1)
      args.push_back(recorded.substr(start, end - start));
    // The program must receive exactly the dropped files, in order, with nothing added.
    EXPECT_EQ(args, dropped);
  }
}

// The package's program folder belongs to the system; its launcher starts the
// command the package puts on PATH. Folders laid out by hand are started
// where they are.
TEST_F(LauncherTest, LauncherOfThePackagesProgramFolderStartsTheCommandOnPath) {
  struct Case {
    const char* name;
    void (*lay_out)(const fs::path& folder);
    std::string exec_line;  // "" for the folder's own executable
  } cases[] = {
      {"package's marker",
       [](const fs::path& f) { write_file(f / std::string(platform::PACKAGE_MARKER), "by the package\n", fs::perms(0644)); },
       "Exec=\"/usr/bin/arkvane\" %F\n"},
      {"no marker", [](const fs::path&) {}, ""},
      {"a folder of the marker's name",
       [](const fs::path& f) { fs::create_directory(f / std::string(platform::PACKAGE_MARKER)); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = scratch / "lib" / c.name;
    fs::create_directories(folder);
    // Only a regular file of the marker's name counts. A folder of that name leaves the launcher
    // on the folder's own executable.
    c.lay_out(folder);
    const std::string own = (folder / "arkvane").string();

    const ShortcutTarget target = ShortcutTarget::for_program(own, folder.string());

    // The program folder stays the given folder even when Exec points elsewhere, and the icon path
    // is taken from it in every case.
    EXPECT_EQ(target.program_dir, folder.string());
    const std::string text = FreedesktopLauncher::entry_text(target);
    // An empty exec_line means the Exec line must name the folder's own executable.
    const std::string exec = c.exec_line.empty() ? "Exec=\"" + own + "\" %F\n" : c.exec_line;
    EXPECT_NE(text.find(exec), std::string::npos) << text;
    EXPECT_NE(text.find("Icon=" + (folder / "arkvane.png").string() + "\n"), std::string::npos) << text;
  }
}

TEST_F(LauncherTest, ShortcutToTheRunningProgramLandsOnTheUsersDesktop) {
  set_user_dirs("XDG_DESKTOP_DIR=\"$HOME/机の上\"");

  // Without arguments, the shortcut targets the running program and the desktop found through
  // user-dirs. As the first test shows, that path depends on xdg-user-dir being on PATH.
  ShortcutResult result = create_desktop_shortcut();

  const fs::path launcher = home / "机の上" / "Arkvane 変換ツール.desktop";
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "✓ 作成しました: " + launcher.string());
  // The running program here is the test binary itself, so its path is read from /proc.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  EXPECT_NE(read_file(launcher).find("Exec=\"" + self + "\" %F\n"), std::string::npos);
}

}  // namespace
}  // namespace arkvane
