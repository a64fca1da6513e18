// The PowerShell back end, run against a stand-in "powershell" that records
// what it was given and answers as each test tells it.
#include "desktop/powershell_shortcut.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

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

// Gives n copies of s; a value of n at or below zero gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Collects the pieces that each end with a NUL. Bytes after the last NUL are dropped, and empty
// input gives no pieces.
std::vector<std::string> split_nul(const std::string& bytes) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
    parts.push_back(bytes.substr(start, end - start));
  return parts;
}

class PowerShellShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin);
    fs::create_directories(temp);
    fs::create_directories(record);
    fs::create_directories(desktop);
    // Records its arguments (NUL-separated), a copy of the script it was
    // pointed at (the last argument), then answers from files the test wrote.
    write_file(bin / "powershell",
               "#!/bin/sh\n"
               "rec='" + record.string() + "'\n"
               ": > \"$rec/started\"\n"
               "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$rec/args\"\n"
               "for last in \"$@\"; do :; done\n"
               "cat -- \"$last\" > \"$rec/script\"\n"
               "cat \"$rec/stdout\"\n"
               "cat \"$rec/stderr\" >&2\n"
               ". \"$rec/then\"\n",
               fs::perms(0755));
    answer(0, "", "", makes_shortcut());
  }

  void TearDown() override {
    // Every test, whether it passes or fails, must leave no script behind.
    EXPECT_TRUE(nothing_at(PowerShellShortcut::script_path(temp.string())))
        << "the script was left behind";
  }

  /// What the stand-in prints and how it ends (`then` runs last in its shell).
  void answer(int code, const std::string& out, const std::string& err,
              const std::string& then = "") {
    write_file(record / "stdout", out);
    write_file(record / "stderr", err);
    write_file(record / "then", then + "\nexit " + std::to_string(code) + "\n");
  }

  ShortcutResult create(std::chrono::milliseconds timeout = PowerShellShortcut::DEFAULT_TIMEOUT) {
    return PowerShellShortcut::create(target, temp.string(), desktop.string(), timeout);
  }

  /// The stand-in's last words when it is to leave a shortcut at `at` (by
  /// default where the shell's desktop keeps it).
  std::string makes_shortcut(const fs::path& at = {}) const {
    // A shell command that creates an empty file at the single-quoted path.
    return ": > '" + (at.empty() ? on_desktop() : at).string() + "'";
  }
  fs::path on_desktop() const { return desktop / "Arkvane 変換ツール.lnk"; }

  bool started() const { return !nothing_at(record / "started"); }

  ScratchDir scratch;
  fs::path bin = scratch / "bin";
  // Blanks and quotes in the temp folder must reach PowerShell unchanged:
  // the script's path travels as an argument, not inside the script.
  fs::path temp = scratch / "it's a \u2018temp\u2019 folder";
  fs::path record = scratch / "record";
  fs::path desktop = scratch / "デスクトップ";
  EnvOverride path{"PATH", bin.string() + ":/usr/bin:/bin"};
  // Windows-style paths that appear only in the script text; nothing on this filesystem is touched
  // through them.
  ShortcutTarget target{"C:\\Program Files\\Arkvane\\Arkvane.exe", "C:\\Program Files\\Arkvane"};
};

// Five code points count as single quotes here: the ASCII apostrophe and U+2018, U+2019, U+201A
// and U+201B. Each one is doubled, and every other character, including $, the backtick and double
// quotes, is left as it is.
TEST(PsEscape, DoublesEveryKindOfSingleQuoteAndNothingElse) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain C:\\path\\変換.exe", "plain C:\\path\\変換.exe"},
      {"O'Brien", "O''Brien"},
      {"''", "''''"},
      {"\u2018a\u2019", "\u2018\u2018a\u2019\u2019"},
      {"\u201Ab\u201B", "\u201A\u201Ab\u201B\u201B"},
      // Expansion characters and double quotes mean nothing in single quotes.
      {"$env:HOME `n \"x\" \u201Cy\u201D", "$env:HOME `n \"x\" \u201Cy\u201D"},
      {"'\u2018\u2019\u201A\u201B", "''\u2018\u2018\u2019\u2019\u201A\u201A\u201B\u201B"},
  };
  for (const auto& c : cases) EXPECT_EQ(PowerShellShortcut::_ps_escape(c.in), c.out) << c.in;
}

TEST_F(PowerShellShortcutTest, ScriptIsExactAndPowerShellGetsTheFixedArguments) {
  struct Case {
    std::string dir, dir_in_script;
  } cases[] = {
      {"C:\\Users\\O'Brien\\Arkvane", "C:\\Users\\O''Brien\\Arkvane"},
      {"C:\\Tools\\\u2018left\u2018", "C:\\Tools\\\u2018\u2018left\u2018\u2018"},
      {"C:\\Tools\\\u2019right\u2019", "C:\\Tools\\\u2019\u2019right\u2019\u2019"},
      {"C:\\Tools\\\u201Alow", "C:\\Tools\\\u201A\u201Alow"},
      {"C:\\Tools\\\u201Bhigh $x `y", "C:\\Tools\\\u201B\u201Bhigh $x `y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    // The folder and the executable path are both escaped by the same rule, as the expected script
    // shows.
    target = {c.dir + "\\Arkvane.exe", c.dir};
    answer(0, "", "", makes_shortcut());

    ShortcutResult result = create();

    ASSERT_TRUE(result.ok) << result.message;
    const std::string exe = c.dir_in_script + "\\Arkvane.exe";
    // The script must match byte for byte: three leading bytes, then CRLF line ends. It ends by
    // printing the shortcut's full name, which create() reads back.
    const std::string expected =
        "\xEF\xBB\xBF"
        "$shell = New-Object -ComObject WScript.Shell\r\n"
        "$desktop = $shell.SpecialFolders('Desktop')\r\n"
        "$sc = $shell.CreateShortcut((Join-Path $desktop 'Arkvane 変換ツール.lnk'))\r\n"
        "$sc.TargetPath = '" + exe + "'\r\n"
        "$sc.WorkingDirectory = '" + c.dir_in_script + "'\r\n"
        "$sc.IconLocation = '" + exe + "'\r\n"
        "$sc.Description = 'Arkvane 変換ツール'\r\n"
        "$sc.Save()\r\n"
        "Write-Output $sc.FullName\r\n";
    EXPECT_EQ(read_file(record / "script"), expected);
    const std::vector<std::string> args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                           "Bypass",     "-File",
                                           (temp / "arkvane_make_shortcut.ps1").string()};
    EXPECT_EQ(split_nul(read_file(record / "args")), args);
  }
}

TEST_F(PowerShellShortcutTest, OutcomeIsReadFromExitCodeAndOutput) {
  // 180 characters after three blanks. The blanks are trimmed and the rest is cut to 150
  // characters, which leaves 120 "エ" and 30 "x". The count is in characters, not bytes, since each
  // "エ" takes three bytes in UTF-8.
  const std::string long_error = repeat("エ", 120) + repeat("x", 60);
  // The 150th character is a blank, and the expected message keeps it, so no trimming happens
  // after the cut.
  const std::string blank_at_cut = repeat("エ", 149) + " " + repeat("y", 20);
  const fs::path elsewhere = scratch / "redirected desktop" / "Arkvane 変換ツール.lnk";
  fs::create_directories(elsewhere.parent_path());
  const std::string made = makes_shortcut();
  // Even when another path was printed, the missing-shortcut message names the shell's desktop
  // path, as the "a path printed, nothing there" case expects.
  const std::string not_there = "⚠ 作成に失敗しました: 作成したはずのショートカットがデスクトップにありません: ";
  // The printed path is trimmed, including the ideographic and no-break spaces. Output that is
  // only white space gives the general success message. A success is believed only if the shortcut
  // exists. stderr is used only for failures, and an end by kill -9 is a failure even though
  // `then` would have exited with 0.
  struct Case {
    const char* name;
    int code;
    std::string out, err, then;
    bool ok;
    std::string message;
  } cases[] = {
      {"path printed", 0, "\r\n C:\\Users\\u\\Desktop\\Arkvane 変換ツール.lnk\r\n", "noise", made,
       true, "✓ 作成しました: C:\\Users\\u\\Desktop\\Arkvane 変換ツール.lnk"},
      {"only white space printed", 0, "\u3000 \t\r\n\u00A0", "", made, true,
       "✓ デスクトップにショートカットを作成しました"},
      {"nothing printed", 0, "", "", made, true, "✓ デスクトップにショートカットを作成しました"},
      // A desktop that is not where the shell says: the printed path counts.
      {"made where it printed", 0, elsewhere.string() + "\r\n", "", makes_shortcut(elsewhere), true,
       "✓ 作成しました: " + elsewhere.string()},
      // Success said, nothing made (wine's PowerShell does just this).
      {"success without a shortcut", 0, "", "", "", false, not_there + on_desktop().string()},
      {"a path printed, nothing there", 0, elsewhere.string() + "\r\n", "", "", false,
       not_there + on_desktop().string()},
      {"long error is cut to 150 characters", 1, "C:\\x.lnk", " \t\u3000" + long_error + "\r\n",
       made, false, "⚠ 作成に失敗しました: " + repeat("エ", 120) + repeat("x", 30)},
      {"a cut may end in a blank", 2, "", blank_at_cut, "", false,
       "⚠ 作成に失敗しました: " + repeat("エ", 149) + " "},
      {"line ends of the error become LF", 1, "", "line 1\r\nline 2\rline 3\r\n", "", false,
       "⚠ 作成に失敗しました: line 1\nline 2\nline 3"},
      {"failure without error text", 1, "C:\\x.lnk\r\n", "", "", false, "⚠ 作成に失敗しました: "},
      {"killed, not succeeded", 0, "C:\\x.lnk\r\n", "dying", made + "; kill -9 $$", false,
       "⚠ 作成に失敗しました: dying"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(on_desktop());
    fs::remove(elsewhere);
    answer(c.code, c.out, c.err, c.then);
    ShortcutResult result = create();
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.message, c.message);
    EXPECT_TRUE(nothing_at(PowerShellShortcut::script_path(temp.string())));
  }
}

TEST_F(PowerShellShortcutTest, ScriptThatCannotBeWrittenStopsBeforePowerShell) {
  write_file(scratch / "plain file", "not a folder");
  // The temp folder lies below a regular file, so writing the script fails before PowerShell could
  // be started.
  temp = scratch / "plain file" / "tmp";

  ShortcutResult result = create();

  EXPECT_FALSE(result.ok);
  const std::string prefix = "⚠ 作成に失敗しました: ";
  ASSERT_EQ(result.message.substr(0, prefix.size()), prefix);
  EXPECT_NE(result.message.find("フォルダではありません: " + (temp / "arkvane_make_shortcut.ps1").string()),
            std::string::npos)
      << result.message;
  EXPECT_FALSE(started());
}

TEST_F(PowerShellShortcutTest, MissingPowerShellIsReportedAndTheScriptRemoved) {
  fs::create_directories(scratch / "empty");
  // PATH holds only an empty folder, so starting powershell fails. TearDown then checks that the
  // script written beforehand was removed.
  EnvOverride no_powershell("PATH", (scratch / "empty").string());

  ShortcutResult result = create();

  EXPECT_FALSE(result.ok);
  const std::string prefix = "⚠ 作成に失敗しました: ";
  ASSERT_EQ(result.message.substr(0, prefix.size()), prefix);
  EXPECT_NE(result.message.find("powershell"), std::string::npos) << result.message;
  EXPECT_FALSE(started());
}

TEST_F(PowerShellShortcutTest, StaleScriptIsReplacedNeverWrittenThrough) {
  const fs::path script = PowerShellShortcut::script_path(temp.string());
  const fs::path victim = scratch / "someone else's file";
  struct Case {
    const char* name;
    // Plants either a longer stale script or a symbolic link at the script's path before create()
    // runs.
    void (*plant)(const fs::path& script, const fs::path& victim);
  } cases[] = {
      {"stale script longer than the new one",
       [](const fs::path& s, const fs::path&) { write_file(s, repeat("Remove-Item C:\\\r\n", 500)); }},
      {"link to another file",
       [](const fs::path& s, const fs::path& v) { fs::create_symlink(v, s); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(victim, "keep me");
    c.plant(script, victim);

    ShortcutResult result = create();

    EXPECT_TRUE(result.ok) << result.message;
    // An exact match shows that the longer stale file was replaced as a whole and no tail of it
    // remains.
    EXPECT_EQ(read_file(record / "script"), PowerShellShortcut::script_text(target));
    // The link was replaced, not written through, so its target keeps its content.
    EXPECT_EQ(read_file(victim), "keep me");
    // nothing_at does not follow links, so a dangling link left at the script path would also fail
    // here.
    EXPECT_TRUE(nothing_at(script));
  }
}

TEST_F(PowerShellShortcutTest, HungPowerShellIsEndedAndReported) {
  answer(0, "", "", "exec sleep 60");

  ShortcutResult result = create(300ms);

  EXPECT_FALSE(result.ok);
  // The message gives the timeout in whole seconds, so a timeout of 300 ms is shown as 1.
  EXPECT_EQ(result.message, "⚠ 作成に失敗しました: PowerShell が 1 秒以内に終わりませんでした");
  // The failure comes from the timeout, not from PowerShell failing to start.
  EXPECT_TRUE(started());
}

}  // namespace
}  // namespace arkvane
