#include "platform/working_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>

#include "fs_test_support.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
using arkvane::platform::remove_stale_working_dirs;
using arkvane::platform::remove_tree;
using arkvane::platform::WorkingDir;
using arkvane::platform::WORKING_DIR_CONTENT;
using arkvane::platform::WORKING_DIR_MARKER;
using arkvane::platform::WORKING_DIR_MARKER_TEXT;
using arkvane::testing::FileLimit;
using arkvane::testing::make_deep_tree;
using arkvane::testing::set_append_only;

namespace {

class WorkingDirTest : public ::testing::Test {
 protected:
  void SetUp() override { parent = arkvane::platform::make_unique_dir(fs::temp_directory_path(), "wd_test_"); }
  // Deep trees outlive fs::remove_all, which holds a descriptor per level.
  void TearDown() override { remove_tree(parent.string()); }
  fs::path parent;
};

std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::set<std::string> list(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
  return names;
}

// The folder is private while it lives, and goes with everything in it:
// links are removed, never followed.
TEST_F(WorkingDirTest, OwnerRemovesTheFolderCompletelyAndNothingElse) {
  fs::create_directories(parent / "outside");
  std::ofstream(parent / "outside" / "keep.txt") << "kept";
  std::string path, folder;
  {
    auto dir = WorkingDir::create(parent.string(), "arkvane_");
    path = dir->path();
    folder = dir->folder();
    EXPECT_EQ(fs::path(folder).parent_path(), parent);
    EXPECT_EQ(fs::path(folder).filename().string().rfind("arkvane_", 0), 0u);
    // The content has a folder of its own beside the marker.
    EXPECT_EQ(fs::path(path), fs::path(folder) / arkvane::platform::WORKING_DIR_CONTENT);
    EXPECT_EQ(read_text(fs::path(folder) / arkvane::platform::WORKING_DIR_MARKER),
              arkvane::platform::WORKING_DIR_MARKER_TEXT);
    EXPECT_EQ(list(folder), (std::set<std::string>{arkvane::platform::WORKING_DIR_MARKER,
                                                   arkvane::platform::WORKING_DIR_CONTENT}));
    EXPECT_TRUE(fs::is_empty(path));
    struct stat st;
    for (const auto& p : {folder, path}) {
      ASSERT_EQ(::stat(p.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    }
    fs::create_directories(fs::path(path) / "a" / "b" / "c");
    for (int i = 0; i < 300; ++i) std::ofstream(fs::path(path) / "a" / ("f" + std::to_string(i))) << i;
    fs::create_directory_symlink(parent / "outside", fs::path(path) / "a" / "link");
    fs::permissions(fs::path(path) / "a" / "b", fs::perms::owner_read | fs::perms::owner_exec);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_TRUE(fs::exists(parent / "outside" / "keep.txt"));
}

TEST_F(WorkingDirTest, RemoveTreeTakesFilesFoldersAndLinksAndSaysWhatIsLeft) {
  std::ofstream(parent / "file") << "x";
  fs::create_directory_symlink(parent, parent / "loop");
  fs::create_directories(parent / "tree" / "sub");
  EXPECT_TRUE(remove_tree((parent / "file").string()));
  EXPECT_TRUE(remove_tree((parent / "loop").string()));
  EXPECT_TRUE(fs::exists(parent / "tree" / "sub")) << "the link's target was emptied";
  EXPECT_TRUE(remove_tree((parent / "tree").string()));
  EXPECT_TRUE(remove_tree((parent / "never there").string()));
  EXPECT_TRUE(fs::is_empty(parent));
}

/// A working folder as a crash leaves it: made, filled and locked by a
/// process that then ends without removing it. Returns the folder.
std::string left_by_a_crash(const fs::path& parent, int levels) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    try {
      auto dir = WorkingDir::create(parent.string(), "arkvane_");
      make_deep_tree(dir->path(), levels);
      const bool told = ::write(out[1], dir->folder().data(), dir->folder().size()) > 0;
      ::_exit(told ? 0 : 1);  // no destructor runs: the folder stays, its lock goes
    } catch (...) {
      ::_exit(1);
    }
  }
  ::close(out[1]);
  std::string folder;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) folder.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return folder;
}

void age(const fs::path& p) { fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1)); }

// The start-up sweep takes what a crash left, however deep, with 64 open
// files allowed; it never takes a folder in use, nor one made a moment
// ago, nor anything that lacks the marker or carries a false one, whatever
// its name and age.
TEST_F(WorkingDirTest, SweepTakesOnlyMarkedFoldersThatNobodyUses) {
  fs::create_directories(parent / "elsewhere");
  std::ofstream(parent / "elsewhere" / WORKING_DIR_MARKER) << WORKING_DIR_MARKER_TEXT;
  auto in_use = WorkingDir::create(parent.string(), "arkvane_");
  auto made = [&](const std::string& name, const std::string& marker_text) {
    fs::create_directories(parent / name / "sub");
    std::ofstream(parent / name / "sub" / "f.txt") << "the user's";
    if (!marker_text.empty()) std::ofstream(parent / name / WORKING_DIR_MARKER) << marker_text;
    return (parent / name).string();
  };
  struct Case {
    const char* name;
    std::string folder;
    bool aged;
    bool removed;
  } cases[] = {
      {"left by a crash, 2,000 folders deep", left_by_a_crash(parent, 2000), true, true},
      {"left by a crash a moment ago", left_by_a_crash(parent, 1), false, false},
      {"in use by its owner", in_use->folder(), true, false},
      {"the user's own, named like one", made("arkvane_20261214", ""), true, false},
      {"a marker with other text", made("arkvane_OtHeRtXt", "Arkvane working folder"), true, false},
      {"a marker that is a link to a true one", [&] {
         auto f = made("arkvane_LiNkEdMk", "");
         fs::create_symlink(parent / "elsewhere" / WORKING_DIR_MARKER, fs::path(f) / WORKING_DIR_MARKER);
         return f;
       }(), true, false},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.folder.empty()) << c.name;
    if (c.aged) age(c.folder);
  }
  int removed;
  {
    FileLimit limit(64);
    removed = remove_stale_working_dirs(parent.string(), "arkvane_");
  }
  EXPECT_EQ(removed, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!fs::exists(fs::symlink_status(c.folder)), c.removed);
  }
  EXPECT_TRUE(fs::exists(parent / "arkvane_20261214" / "sub" / "f.txt"));
  EXPECT_TRUE(fs::exists(parent / "elsewhere" / WORKING_DIR_MARKER));
}

// The owner's removal takes any depth with 64 open files allowed, and
// says what stayed instead of leaving it unsaid; what stays is still
// marked, so the next start's sweep takes it once it can.
TEST_F(WorkingDirTest, RemovalSaysWhatStayedAndLeavesItMarked) {
  struct Case {
    const char* name;
    std::function<bool(const fs::path&)> fill;  // false: the system cannot make the case
    std::string stayed;                         // below the folder; "" when all goes
  } cases[] = {
      {"1,100 folders deep", [](const fs::path& c) {
         make_deep_tree(c.string(), 1100);
         return true;
       }, ""},
      {"an append-only folder inside", [](const fs::path& c) {
         make_deep_tree(c.string(), 80);
         fs::create_directories(c / "sub");
         std::ofstream(c / "sub" / "x.txt") << "kept";
         return set_append_only((c / "sub").string(), true);
       }, std::string(WORKING_DIR_CONTENT) + "/sub/x.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = WorkingDir::create(parent.string(), "arkvane_");
    const fs::path folder = dir->folder();
    struct Unlock {
      fs::path sub;
      ~Unlock() { set_append_only(sub.string(), false); }
    } unlock{fs::path(dir->path()) / "sub"};
    if (!c.fill(dir->path())) {
      std::cout << "skipped: the file system does not keep the append-only attribute here\n";
      continue;
    }
    std::optional<arkvane::platform::RemovalError> error;
    {
      FileLimit limit(64);
      error = dir->remove();
    }
    if (c.stayed.empty()) {
      EXPECT_FALSE(error) << error->entry << ": " << error->reason;
      EXPECT_FALSE(fs::exists(folder));
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->folder, folder.string());
    EXPECT_EQ(error->entry, c.stayed);
    EXPECT_EQ(error->reason, std::strerror(EPERM));
    EXPECT_FALSE(dir->remove()) << "said once";
    EXPECT_EQ(read_text(folder / WORKING_DIR_MARKER), WORKING_DIR_MARKER_TEXT);
    EXPECT_EQ(list(folder / WORKING_DIR_CONTENT), std::set<std::string>{"sub"}) << "the rest went";
    dir.reset();
    set_append_only((folder / WORKING_DIR_CONTENT / "sub").string(), false);
    EXPECT_EQ(remove_stale_working_dirs(parent.string(), "arkvane_", std::chrono::seconds(0)), 1);
    EXPECT_FALSE(fs::exists(folder));
  }
}

}  // namespace
