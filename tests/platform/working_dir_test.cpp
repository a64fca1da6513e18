#include "platform/working_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/paths.h"

namespace fs = std::filesystem;
using arkvane::platform::remove_tree;
using arkvane::platform::WorkingDir;

namespace {

class WorkingDirTest : public ::testing::Test {
 protected:
  void SetUp() override { parent = arkvane::platform::make_unique_dir(fs::temp_directory_path(), "wd_test_"); }
  void TearDown() override { fs::remove_all(parent); }
  fs::path parent;
};

// The folder is private while it lives, and goes with everything in it:
// links are removed, never followed.
TEST_F(WorkingDirTest, OwnerRemovesTheFolderCompletelyAndNothingElse) {
  fs::create_directories(parent / "outside");
  std::ofstream(parent / "outside" / "keep.txt") << "kept";
  std::string path;
  {
    auto dir = WorkingDir::create(parent.string(), "arkvane_");
    path = dir->path();
    EXPECT_EQ(fs::path(path).parent_path(), parent);
    EXPECT_EQ(fs::path(path).filename().string().rfind("arkvane_", 0), 0u);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::create_directories(fs::path(path) / "a" / "b" / "c");
    for (int i = 0; i < 300; ++i) std::ofstream(fs::path(path) / "a" / ("f" + std::to_string(i))) << i;
    fs::create_directory_symlink(parent / "outside", fs::path(path) / "a" / "link");
    fs::permissions(fs::path(path) / "a" / "b", fs::perms::owner_read | fs::perms::owner_exec);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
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

}  // namespace
