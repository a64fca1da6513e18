// Where the settings live: beside the executable in a program folder laid out
// by hand, in the user's configuration folder for the package's program
// folder (which holds the package's marker). An installed program whose
// user cannot write there runs on with the defaults and never writes into
// its own folder, also when that folder could be written.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/installation.h"
#include "platform/system_reason.h"
#include "settings/settings_location.h"
#include "settings/settings_store.h"
#include "settings_test_files.h"

namespace arkvane {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

/// Sets (nullopt: unsets) one environment variable while it lives.
class EnvOverride {
 public:
  EnvOverride(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ~EnvOverride() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

/// The user whose files the access tests use: the one running the tests, or
/// "nobody" when that is root, whom no permission bit stops.
struct OrdinaryUser {
  uid_t uid;
  gid_t gid;
};

OrdinaryUser ordinary_user() {
  if (::geteuid() != 0) return {::geteuid(), ::getegid()};
  const passwd* pw = ::getpwnam("nobody");
  if (!pw) throw std::runtime_error("no user 'nobody' to run the access checks as");
  return {pw->pw_uid, pw->pw_gid};
}

/// While it lives, this process's file accesses are checked as the
/// ordinary user's (root only switches its effective ids; it switches back).
class AsOrdinaryUser {
 public:
  explicit AsOrdinaryUser(const OrdinaryUser& user) {
    if (::geteuid() != 0) return;
    if (::setegid(user.gid) != 0 || ::seteuid(user.uid) != 0)
      throw std::runtime_error(std::string("cannot act as an ordinary user: ") + std::strerror(errno));
    switched_ = true;
  }
  ~AsOrdinaryUser() {
    if (switched_) {
      (void)::seteuid(0);
      (void)::setegid(0);
    }
  }
  AsOrdinaryUser(const AsOrdinaryUser&) = delete;
  AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

 private:
  bool switched_ = false;
};

/// Every path below `folder`, relative to it, sorted.
std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.push_back(fs::relative(entry.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

/// A program folder ("prog") with or without the package's marker, and a
/// home folder; HOME points at the home, XDG_CONFIG_HOME is unset.
class SettingsLocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(prog);
    fs::create_directories(home);
  }

  void lay_marker() { testing::write_file(prog / std::string(platform::PACKAGE_MARKER), "laid out by the package\n"); }

  ScratchFolder scratch;
  fs::path prog = fs::path(scratch.path()) / "prog";
  fs::path home = fs::path(scratch.path()) / "home";
  EnvOverride home_env{"HOME", home.string()};
  EnvOverride config_env{"XDG_CONFIG_HOME", std::nullopt};
};

TEST_F(SettingsLocationTest, FolderOfTheSettingsByProgramFolderAndEnvironment) {
  const std::string xdg = scratch / "xdg";
  struct Case {
    const char* name;
    std::function<void(const fs::path& prog)> lay_out;  // nullptr: the package's marker
    std::optional<std::string> config_home;
    std::string expected;
  } cases[] = {
      {"laid out by hand", [](const fs::path&) {}, xdg, prog.string()},
      {"package, no XDG_CONFIG_HOME", nullptr, std::nullopt, (home / ".config/arkvane").string()},
      {"package, empty XDG_CONFIG_HOME", nullptr, "", (home / ".config/arkvane").string()},
      {"package, relative XDG_CONFIG_HOME", nullptr, "cfg", (home / ".config/arkvane").string()},
      {"package, XDG_CONFIG_HOME", nullptr, xdg, xdg + "/arkvane"},
      {"package, XDG_CONFIG_HOME with a slash at its end", nullptr, xdg + "/", xdg + "/arkvane"},
      {"a folder of the marker's name", [](const fs::path& p) { fs::create_directory(p / std::string(platform::PACKAGE_MARKER)); },
       xdg, prog.string()},
      {"a link of the marker's name",
       [](const fs::path& p) {
         testing::write_file((p / "note").string(), "x");
         fs::create_symlink("note", p / std::string(platform::PACKAGE_MARKER));
       },
       xdg, prog.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(prog);
    fs::create_directories(prog);
    if (c.lay_out)
      c.lay_out(prog);
    else
      lay_marker();
    EnvOverride config_home("XDG_CONFIG_HOME", c.config_home);

    EXPECT_EQ(settings_dir_for(prog.string()), c.expected);
    EXPECT_EQ(config_path_for(prog.string()), c.expected + "/config.json");
  }
}

TEST_F(SettingsLocationTest, InstalledProgramMakesItsFolderOnFirstStartAndKeepsItsOwnFolderClean) {
  lay_marker();
  const fs::path config = home / ".config/arkvane/config.json";

  EXPECT_EQ(load_settings_for(prog.string()), make_default_settings());

  EXPECT_EQ(testing::read_file(config.string()), testing::DEFAULT_FILE);
  EXPECT_EQ(mode_of(home / ".config"), 0700u);
  EXPECT_EQ(mode_of(home / ".config/arkvane"), 0700u);

  SettingsRecord record = make_default_settings();
  record.set(KEY_AUTO_CLOSE, true);
  const SaveResult saved = save_settings_for(record, prog.string());
  ASSERT_TRUE(saved.ok) << *saved.error;
  EXPECT_EQ(load_settings_for(prog.string()), record);
  EXPECT_EQ(tree(home / ".config/arkvane"), std::vector<std::string>{"config.json"});
  EXPECT_EQ(tree(prog), std::vector<std::string>{std::string(platform::PACKAGE_MARKER)});
}

TEST_F(SettingsLocationTest, ProgramFolderLaidOutByHandKeepsItsSettingsBesideTheExecutable) {
  EnvOverride config_home("XDG_CONFIG_HOME", scratch / "xdg");

  EXPECT_EQ(load_settings_for(prog.string()), make_default_settings());

  EXPECT_EQ(testing::read_file((prog / "config.json").string()), testing::DEFAULT_FILE);
  EXPECT_TRUE(tree(home).empty());
  EXPECT_FALSE(testing::exists(scratch / "xdg"));
}

// A user's configuration folder that cannot take the settings: the program
// loads the defaults, a save fails with a message that names the place, and
// nothing is written into the program folder, which the user could write
// here, or at the blocked place.
TEST_F(SettingsLocationTest, UnwritableConfigurationFolderFailsTheSaveAndLeavesTheProgramFolderAlone) {
  const OrdinaryUser user = ordinary_user();
  auto own = [&](const fs::path& path) {
    if (::lchown(path.c_str(), user.uid, user.gid) != 0) throw std::runtime_error("chown " + path.string());
  };
  struct Case {
    const char* name;
    std::function<void()> block;  // lays the obstacle out, below home
    std::string named;            // the path the error must name
    int reason;
  } cases[] = {
      {"read-only ~/.config",
       [&] {
         fs::create_directory(home / ".config");
         own(home / ".config");
         fs::permissions(home / ".config", fs::perms(0555));
       },
       (home / ".config/arkvane").string(), EACCES},
      {"a file in place of ~/.config",
       [&] {
         testing::write_file((home / ".config").string(), "in the way");
         own(home / ".config");
       },
       (home / ".config/arkvane").string(), ENOTDIR},
      {"a file in place of ~/.config/arkvane",
       [&] {
         fs::create_directory(home / ".config");
         testing::write_file((home / ".config/arkvane").string(), "in the way");
         own(home / ".config");
         own(home / ".config/arkvane");
       },
       (home / ".config/arkvane").string(), ENOTDIR},
      {"read-only ~/.config/arkvane",
       [&] {
         fs::create_directories(home / ".config/arkvane");
         own(home / ".config");
         own(home / ".config/arkvane");
         fs::permissions(home / ".config/arkvane", fs::perms(0555));
       },
       (home / ".config/arkvane/config.json.tmp").string(), EACCES},
  };

  // The program folder is the user's to write here, so that a save that
  // strayed into it would succeed and be seen.
  fs::permissions(scratch.path(), fs::perms(0755));
  fs::permissions(prog, fs::perms(0777));
  lay_marker();
  own(home);
  {
    // Every folder above the scratch folder must let others through, as on
    // any installed system; a root made from a private 0700 folder (as some
    // chroots are) does not, and then nothing here can be tried.
    AsOrdinaryUser as_user(user);
    struct stat st;  // by the effective ids, which access() would not use
    if (::stat(prog.c_str(), &st) != 0)
      GTEST_SKIP() << "an ordinary user cannot reach " << prog << ": " << std::strerror(errno);
  }
  SettingsRecord edited = make_default_settings();
  edited.set(KEY_AFTER_CONVERT, "keep");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (testing::exists((home / ".config/arkvane").string())) fs::permissions(home / ".config/arkvane", fs::perms(0755));
    if (fs::is_directory(home / ".config")) fs::permissions(home / ".config", fs::perms(0755));
    fs::remove_all(home / ".config");
    c.block();
    const std::vector<std::string> before = tree(home);

    SettingsRecord loaded;
    SaveResult saved;
    {
      AsOrdinaryUser as_user(user);
      loaded = load_settings_for(prog.string());
      saved = save_settings_for(edited, prog.string());
    }

    EXPECT_EQ(loaded, make_default_settings());
    EXPECT_FALSE(saved.ok);
    ASSERT_TRUE(saved.error);
    EXPECT_NE(saved.error->find("'" + c.named + "'"), std::string::npos) << *saved.error;
    EXPECT_NE(saved.error->find(platform::errno_reason(c.reason)), std::string::npos) << *saved.error;
    EXPECT_EQ(tree(prog), std::vector<std::string>{std::string(platform::PACKAGE_MARKER)});
    EXPECT_EQ(tree(home), before);
    if (fs::is_regular_file(home / ".config")) {
      EXPECT_EQ(testing::read_file((home / ".config").string()), "in the way");
    }
  }
  fs::permissions(home / ".config/arkvane", fs::perms(0755));
}

}  // namespace
}  // namespace arkvane
