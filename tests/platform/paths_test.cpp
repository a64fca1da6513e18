/*
 * Tests where the program finds its own folder, how private scratch folders are made and removed,
 * and when two paths name the same file. The folder test copies the helper built as PRINT_BASE_DIR
 * into a scratch tree, starts it by each kind of name and compares what it prints with the real
 * folder. The removal test puts a folder link inside the tree, and the identity test tries five
 * other names for one file.
 */
#include "platform/paths.h"
#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace arkvane::platform;

TEST(Paths, BaseDirHoldsTheRunningExecutable) {
  EXPECT_TRUE(fs::exists(executable_path()));
  // The parent is compared as an exact string, so the base folder is expected with no trailing
  // separator.
  EXPECT_EQ(fs::path(executable_path()).parent_path().string(), get_base_dir());
}

// The installed program is started as /usr/bin/arkvane, a link into its
// folder, where res/7z and the readme lie: the folder is the real one, by
// whatever name the program was started.
TEST(Paths, BaseDirIsTheRealFolderWhenStartedThroughLinks) {
  const std::string scratch = make_unique_dir(fs::temp_directory_path().string(), "arkvane_paths_test_");
  // The space in "prog folder" means the printed path must come through a space in a folder name
  // unchanged.
  const fs::path real = fs::path(scratch) / "lib" / "prog folder";
  const fs::path bin = fs::path(scratch) / "bin";
  fs::create_directories(real);
  fs::create_directories(bin);
  fs::copy_file(PRINT_BASE_DIR, real / "prog");
  fs::create_symlink(real / "prog", bin / "absolute");
  // The relative target is resolved from bin, so "../lib/prog folder/prog" reaches the copy, and
  // "chained" adds a second hop through that link by its bare name.
  fs::create_symlink("../lib/prog folder/prog", bin / "relative");
  fs::create_symlink("relative", bin / "chained");
  // Starting the program through this folder link only gives the real folder if the linked folder
  // is resolved as well as the file.
  fs::create_directory_symlink(real, fs::path(scratch) / "folder link");

  // The last case runs env with PATH set to bin, so "chained" is found by a PATH search and the
  // program starts with only a bare name.
  struct Case {
    std::string name;
    std::vector<std::string> argv;
  } cases[] = {
      {"itself", {(real / "prog").string()}},
      {"absolute link", {(bin / "absolute").string()}},
      {"relative link", {(bin / "relative").string()}},
      {"link to a link", {(bin / "chained").string()}},
      {"through a linked folder", {(fs::path(scratch) / "folder link" / "prog").string()}},
      {"by name on PATH", {"/usr/bin/env", "PATH=" + bin.string(), "chained"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = ChildProcess::start(c.argv);
    // The child is waited on for at most 30 seconds; a timeout ends the test before the output of
    // a still-running child is read.
    ASSERT_TRUE(child->wait(std::chrono::seconds(30)));
    EXPECT_EQ(child->exit_code(), 0) << child->err();
    // The newline is the one the helper's printf adds after the folder.
    EXPECT_EQ(child->out(), real.string() + "\n");
  }
  remove_tree_quietly(scratch);
}

TEST(Paths, UniqueDirsAreNewPrivateAndRemovable) {
  auto parent = fs::temp_directory_path();
  auto a = make_unique_dir(parent, "arkvane_");
  auto b = make_unique_dir(parent, "arkvane_");
  EXPECT_NE(a, b);
  // rfind with position 0 only matches at the start, so this checks that the name begins with the
  // prefix.
  EXPECT_EQ(fs::path(a).filename().string().rfind("arkvane_", 0), 0u);
  struct stat st;
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A link inside must be removed, not followed.
  auto outside = fs::path(b) / "keep.txt";
  std::ofstream(outside) << "x";
  // The link in a points to b, so removing a must delete the link itself and leave keep.txt in b.
  fs::create_directory_symlink(b, fs::path(a) / "link");
  remove_tree_quietly(a);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(outside));
  remove_tree_quietly(b);
}

TEST(Paths, UniqueDirBelowARegularFileFailsWithThePath) {
  auto file = fs::temp_directory_path() / "arkvane_paths_test_file";
  std::ofstream(file) << "x";
  try {
    // The parent is a regular file, so no folder can be made below it; reaching ADD_FAILURE means
    // no exception was thrown.
    make_unique_dir(file.string(), "arkvane_");
    ADD_FAILURE();
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos);
  }
  fs::remove(file);
}

TEST(Paths, EveryNameOfOneFileHasOneIdentity) {
  // The process id keeps runs of different test processes apart, and remove_all clears what an
  // earlier run left.
  const auto dir = fs::temp_directory_path() / ("arkvane_identity_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "a.rar") << "a";
  std::ofstream(dir / "b.rar") << "a";  // same content, another file
  fs::create_symlink(dir / "a.rar", dir / "link.rar");
  fs::create_directory_symlink(dir, dir / "sub" / "up");
  fs::create_hard_link(dir / "a.rar", dir / "hard.rar");

  const auto a = file_identity((dir / "a.rar").string());
  ASSERT_TRUE(a.has_value());
  // The hard link shares no path with a.rar, so the identity must come from the file itself and
  // not from its name.
  for (const fs::path& same : {dir / "sub" / ".." / "a.rar", dir / "link.rar", dir / "sub" / "up" / "a.rar",
                               dir / "hard.rar", dir / "." / "a.rar"})
    EXPECT_EQ(file_identity(same.string()), a) << same;
  // b.rar has the same bytes as a.rar, so equal content must not give equal identity.
  EXPECT_NE(file_identity((dir / "b.rar").string()), a);
  // A missing file gives an empty result, not an exception.
  EXPECT_FALSE(file_identity((dir / "missing.rar").string()).has_value());
  fs::remove_all(dir);
}
