/*
 * Tests how an output-folder setting becomes a path: "~" and relative settings resolve under the
 * home folder, taken from HOME or from the user database when HOME is unset or empty, and absolute
 * settings stay as written. The folder chooser opens at the nearest folder that exists. HomeFolder
 * changes HOME for the scope of one test and puts back the earlier value on destruction. The
 * engine test checks that conversions really write their ZIPs there and never relative to the
 * current folder.
 */
#include "engine/output_folder.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "engine_test_support.h"

namespace fs = std::filesystem;
using arkvane::existing_folder_for;
using arkvane::resolve_output_folder;

namespace {

/// Sets HOME (or removes it) for one test and puts it back afterwards.
class HomeFolder {
 public:
  // The old value is saved before HOME is touched, so the destructor can restore either that value
  // or the unset state.
  explicit HomeFolder(std::optional<std::string> home) {
    if (const char* h = std::getenv("HOME")) saved_ = h;
    if (home)
      setenv("HOME", home->c_str(), 1);
    else
      unsetenv("HOME");
  }
  ~HomeFolder() {
    if (saved_)
      setenv("HOME", saved_->c_str(), 1);
    else
      unsetenv("HOME");
  }

 private:
  // Empty when HOME was unset at construction, and then the destructor unsets it again.
  std::optional<std::string> saved_;
};

// The expected answer when HOME gives nothing: the home recorded for the current user id.
std::string user_database_home() { return ::getpwuid(::getuid())->pw_dir; }

}  // namespace

TEST(OutputFolder, TildeAndRelativeFoldersLieInTheHomeFolder) {
  HomeFolder home("/home/ユーザー");
  // Joining is textual, not normalised: "~/a/../b" keeps its dots, and "~//ZIP出力/" loses the
  // doubled slash but keeps the trailing one.
  struct Case {
    const char* setting;
    const char* folder;
  } cases[] = {
      {"~/ZIP出力", "/home/ユーザー/ZIP出力"},
      {"~", "/home/ユーザー"},
      {"~/", "/home/ユーザー"},
      {"~//ZIP出力/", "/home/ユーザー/ZIP出力/"},
      {"~/a/../b", "/home/ユーザー/a/../b"},
      {"ZIP出力", "/home/ユーザー/ZIP出力"},
      {"./out", "/home/ユーザー/./out"},
      {"../shared", "/home/ユーザー/../shared"},
      // Only the user's own home is meant by "~"; another user's is a name.
      {"~other/zips", "/home/ユーザー/~other/zips"},
      {"a~/b", "/home/ユーザー/a~/b"},
      {"/srv/zips", "/srv/zips"},
      {"/srv/~/zips", "/srv/~/zips"},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_output_folder(c.setting), c.folder) << c.setting;
}

TEST(OutputFolder, HomeComesFromTheUserDatabaseWithoutHOME) {
  // An empty HOME is treated like an unset one; both fall back to the user database.
  for (const auto& home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(home ? "HOME empty" : "HOME unset");
    HomeFolder h(home);
    EXPECT_EQ(resolve_output_folder("~/ZIP出力"), (fs::path(user_database_home()) / "ZIP出力").string());
    EXPECT_EQ(resolve_output_folder("~"), user_database_home());
    EXPECT_EQ(resolve_output_folder("out"), (fs::path(user_database_home()) / "out").string());
  }
}

TEST(OutputFolder, ChooserOpensAtTheNearestExistingFolder) {
  const fs::path root =
      fs::temp_directory_path() / ("arkvane_output_folder_" + std::to_string(::getpid()));
  // Clears any tree left from an earlier run with the same pid, so "nearest existing" is judged
  // against a known layout.
  fs::remove_all(root);
  fs::create_directories(root / "home" / "ZIP出力");
  fs::create_directories(root / "elsewhere");
  HomeFolder home((root / "home").string());
  const std::string h = (root / "home").string();
  struct Case {
    std::string setting, folder;
  } cases[] = {
      {"~/ZIP出力", h + "/ZIP出力"},
      {"ZIP出力", h + "/ZIP出力"},
      {"~/ZIP出力/2024/12", h + "/ZIP出力"},   // not made yet: its parent
      {"~/missing/deeper", h},
      {"", h},
      {"~", h},
      {(root / "elsewhere").string(), (root / "elsewhere").string()},
      {(root / "gone" / "x").string(), root.string()},
      // A file is no folder to open at.
      {(root / "home" / "ZIP出力" / "note.txt").string(), h + "/ZIP出力"},
  };
  // A file path falls back to its containing folder: ".../ZIP出力/note.txt" opens at h + "/ZIP出力".
  std::ofstream(root / "home" / "ZIP出力" / "note.txt") << "x";
  for (const auto& c : cases) EXPECT_EQ(existing_folder_for(c.setting), c.folder) << c.setting;
  fs::remove_all(root);
}

namespace arkvane::testing {

TEST_F(EngineTest, TildeAndRelativeOutputFoldersAreMadeInTheHomeFolder) {
  // The program may run from any folder: a "~" folder must never appear there.
  fs::create_directories(root / "cwd");
  fs::create_directories(root / "in");
  const auto cwd = fs::current_path();
  // The current folder is an empty one, so the is_empty check at the end shows that no "~" or
  // relative folder was made here.
  fs::current_path(root / "cwd");
  set("after_convert", "keep");
  set("output_mode", "custom_folder");
  make_engine();
  struct Case {
    const char* setting;
    fs::path folder;  // HOME is the test's root
  } cases[] = {
      {"~/ZIP出力", root / "ZIP出力"},
      {"~", root},
      {"相対/ZIP", root / "相対" / "ZIP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    auto src = make_rar("in/a.rar");
    set("output_folder", c.setting);
    run({src});
    const fs::path zip = c.folder / "a.zip";
    EXPECT_TRUE(fs::is_regular_file(zip)) << view.joined();
    EXPECT_NE(view.joined().find("  保存先: " + zip.string() + "\n"), std::string::npos)
        << view.joined();
    // Removing the ZIP means the next case checks only a ZIP that its own run made.
    fs::remove(zip);
  }
  fs::current_path(cwd);
  EXPECT_TRUE(fs::is_empty(root / "cwd"));
}

}  // namespace arkvane::testing
