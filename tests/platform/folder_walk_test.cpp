#include "platform/folder_walk.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "fs_test_support.h"
#include "platform/folder_removal.h"
#include "platform/paths.h"
#include "platform/working_dir.h"

namespace fs = std::filesystem;
using namespace arkvane::platform;
using arkvane::testing::FileLimit;
using arkvane::testing::make_deep_tree;
using arkvane::testing::set_append_only;

namespace {

class FolderWalkTest : public ::testing::Test {
 protected:
  void SetUp() override { parent = make_unique_dir(fs::temp_directory_path(), "walk_test_"); }
  // A deep tree outlives fs::remove_all, which holds a descriptor per level.
  void TearDown() override { remove_tree(parent.string()); }

  fs::path fresh(const std::string& name) {
    fs::create_directories(parent / name);
    return parent / name;
  }

  fs::path parent;
};

void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

/// Records what a walk meets.
struct Recorder : FolderVisitor {
  bool visit(const FolderEntry& e) override {
    visited[e.rel] = S_ISDIR(e.st.st_mode) ? "dir" : S_ISLNK(e.st.st_mode) ? "link" : "file";
    // The entry is where the walk says: in the folder it hands over.
    struct stat st;
    if (::fstatat(e.dirfd, e.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_ino != e.st.st_ino)
      misplaced.insert(e.rel);
    if (e.depth > deepest) deepest = e.depth;
    if (on_visit) on_visit(e);
    return true;
  }
  void leave(const FolderEntry& e) override { left.insert(e.rel); }
  void failed(const std::string& rel, int err, const char* doing) override {
    failures.push_back(rel + ": " + doing + " (" + std::to_string(err) + ")");
  }
  std::map<std::string, std::string> visited;
  std::set<std::string> left, misplaced;
  std::vector<std::string> failures;
  size_t deepest = 0;
  std::function<void(const FolderEntry&)> on_visit;
};

bool walk(const fs::path& root, FolderVisitor& v) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool whole = walk_folder(fd, v);
  ::close(fd);
  return whole;
}

// Every entry once, a folder left after its content, links met and never
// followed, at any depth: with 64 open files allowed, a walk that held a
// descriptor per level would stop at about 60.
TEST_F(FolderWalkTest, MeetsEveryEntryOnceAtAnyDepthNeverThroughALink) {
  const fs::path outside = fresh("outside");
  write(outside / "secret.txt", "outside");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    size_t entries;
    size_t depth;
    std::map<std::string, std::string> some;  // entries that must be there, with their kind
  } cases[] = {
      {"300 files in one folder",
       [](const fs::path& r) {
         for (int i = 0; i < 300; ++i) write(r / ("f" + std::to_string(i)), "x");
       },
       300, 1, {{"f0", "file"}, {"f299", "file"}}},
      {"3,000 folders deep", [](const fs::path& r) { make_deep_tree(r.string(), 3000); }, 3001, 3001,
       {{"d", "dir"}, {"d/d/d", "dir"}}},
      {"links to a folder and a file outside",
       [&](const fs::path& r) {
         fs::create_directories(r / "in");
         fs::create_directory_symlink(outside, r / "in" / "to folder");
         fs::create_symlink(outside / "secret.txt", r / "in" / "to file");
       },
       3, 2, {{"in", "dir"}, {"in/to folder", "link"}, {"in/to file", "link"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = fresh(c.name);
    c.make(root);
    Recorder r;
    {
      FileLimit limit(64);
      EXPECT_TRUE(walk(root, r));
    }
    EXPECT_EQ(r.visited.size(), c.entries);
    EXPECT_EQ(r.deepest, c.depth);
    for (const auto& [rel, kind] : c.some) EXPECT_EQ(r.visited[rel], kind) << rel;
    EXPECT_TRUE(r.misplaced.empty()) << *r.misplaced.begin();
    EXPECT_TRUE(r.failures.empty()) << r.failures.front();
    size_t folders = 0;
    for (const auto& [rel, kind] : r.visited)
      if (kind == "dir") {
        ++folders;
        EXPECT_TRUE(r.left.count(rel)) << rel;
      }
    EXPECT_EQ(r.left.size(), folders);
  }
}

// A folder moved out of the tree while the walk is below it: going back
// up through ".." would land outside, beside a file of the same name as
// one the walk still has to visit. The walk stops instead, and what lies
// outside is never touched.
TEST_F(FolderWalkTest, StopsWhenAFolderIsMovedOutWhileItIsWalked) {
  const fs::path root = fresh("root"), outside = fresh("outside");
  fs::create_directories(root / "a" / "b" / "c");
  write(root / "a" / "b" / "c" / "x.txt", "x");
  write(root / "a" / "zz.txt", "inside");
  write(outside / "zz.txt", "outside: must stay");
  Recorder r;
  r.on_visit = [&](const FolderEntry& e) {
    if (e.rel == "a/b/c/x.txt") fs::rename(root / "a" / "b", outside / "b");
    // What a removal does: the entry goes.
    if (!S_ISDIR(e.st.st_mode)) ::unlinkat(e.dirfd, e.leaf.c_str(), 0);
  };
  EXPECT_FALSE(walk(root, r));
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures[0], "a: the folder was moved while it was walked (" + std::to_string(ESTALE) + ")");
  EXPECT_TRUE(fs::exists(outside / "zz.txt"));
  EXPECT_TRUE(fs::exists(outside / "b" / "c"));
}

// Removal at any depth, never through a link, going on past what resists
// and naming the first entry that stayed. An append-only folder keeps its
// entries even from root.
TEST_F(FolderWalkTest, RemovalTakesAnyDepthAndNamesWhatStayed) {
  const fs::path outside = fresh("outside");
  write(outside / "secret.txt", "outside");
  struct Case {
    const char* name;
    std::function<bool(const fs::path&)> make;  // false: the system cannot make the case
    std::string stayed;                         // the first entry that stayed, "" for none
    int error;
    std::set<std::string> left;  // what is still there afterwards
  } cases[] = {
      {"3,000 folders deep",
       [](const fs::path& r) {
         make_deep_tree(r.string(), 3000);
         return true;
       },
       "", 0, {}},
      {"links to outside: the links go, not their targets",
       [&](const fs::path& r) {
         fs::create_directory_symlink(outside, r / "to folder");
         fs::create_symlink(outside / "secret.txt", r / "to file");
         return true;
       },
       "", 0, {}},
      {"an append-only folder inside, the rest goes",
       [](const fs::path& r) {
         make_deep_tree(r.string(), 70, "a");
         fs::create_directories(r / "keep");
         write(r / "keep" / "only.txt", "stays");
         write(r / "z.txt", "goes");
         return set_append_only((r / "keep").string(), true);
       },
       "keep/only.txt", EPERM, {"keep", "keep/only.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = fresh(c.name);
    // Whatever fails below, nothing append-only outlives the test.
    struct Unlock {
      fs::path keep;
      ~Unlock() { set_append_only(keep.string(), false); }
    } unlock{root / "keep"};
    if (!c.make(root)) {
      std::cout << "skipped: the file system does not keep the append-only attribute here\n";
      continue;
    }
    std::optional<RemovalFailure> failure;
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    {
      FileLimit limit(64);
      failure = remove_folder_content(fd);
    }
    ::close(fd);
    if (c.stayed.empty()) {
      EXPECT_FALSE(failure) << failure->entry << ": " << failure->error;
    } else {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->entry, c.stayed);
      EXPECT_EQ(failure->error, c.error);
    }
    std::set<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(root)) left.insert(e.path().lexically_relative(root));
    EXPECT_EQ(left, c.left);
    // Through the parent: the failure names the entry from there.
    if (!c.stayed.empty()) {
      const int pfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      auto again = remove_entry_at(pfd, c.name);
      ASSERT_TRUE(again);
      EXPECT_EQ(again->entry, std::string(c.name) + "/" + c.stayed);
      set_append_only((root / "keep").string(), false);
      EXPECT_FALSE(remove_entry_at(pfd, c.name));
      ::close(pfd);
      EXPECT_FALSE(fs::exists(root));
    }
  }
  EXPECT_TRUE(fs::exists(outside / "secret.txt"));
}

}  // namespace
