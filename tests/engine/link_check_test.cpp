#include "engine/link_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "../platform/fs_test_support.h"
#include "platform/paths.h"
#include "platform/working_dir.h"

namespace fs = std::filesystem;

namespace arkvane::testing {
namespace {

// Links resolved as the system resolves them, every link on the way
// followed, at any depth with 64 open files allowed: the first that leads
// out of the folder (or nowhere the system can resolve) is named.
TEST(LinkCheck, NamesALinkThatLeadsOutAsTheSystemWouldResolveIt) {
  const fs::path parent = platform::make_unique_dir(fs::temp_directory_path(), "link_check_");
  struct Removed {
    fs::path p;
    ~Removed() { platform::remove_tree(p.string()); }
  } removed{parent};
  std::ofstream(parent / "secret.txt") << "outside";
  std::string up_1101, deep;
  for (int i = 0; i < 1101; ++i) up_1101 += "../";
  for (int i = 0; i < 1100; ++i) deep += "d/";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // where → target
    std::optional<std::string> leaving;                      // "*": either of the links
  } cases[] = {
      {"relative, inside", {{"a/l", "../b.txt"}}, std::nullopt},
      {"dangling, inside", {{"l", "missing/x.txt"}}, std::nullopt},
      {"climbing out", {{"a/l", "../../secret.txt"}}, "a/l"},
      {"absolute, outside", {{"l", (parent / "secret.txt").string()}}, "l"},
      {"absolute, inside", {{"l", "<root>/b.txt"}}, std::nullopt},
      {"out and back in by the folder's own name", {{"l", "../<name>/b.txt"}}, std::nullopt},
      // "hop/../.." is the folder itself to the eye, but hop is a link to
      // the folder: the system goes above it.
      {"through a link, above", {{"a/hop", ".."}, {"a/l", "hop/../../secret.txt"}}, "a/l"},
      {"a loop", {{"l1", "l2"}, {"l2", "l1"}}, "*"},
      {"to the folder itself, never walked into", {{"a/self", ".."}, {"here", "."}}, std::nullopt},
      {"to a link that leaves", {{"a/hop", "../out/secret.txt"}, {"out", parent.string()}}, "*"},
      {"1,100 folders deep, back to the top", {{deep + "l", up_1101.substr(3) + "b.txt"}}, std::nullopt},
      {"1,100 folders deep, one level too far", {{deep + "l", up_1101 + "secret.txt"}}, deep + "l"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = parent / c.name;
    fs::create_directories(root / "a");
    std::ofstream(root / "b.txt") << "inside";
    for (auto [where, target] : c.links) {
      if (size_t at = target.find("<root>"); at != std::string::npos) target.replace(at, 6, root.string());
      if (size_t at = target.find("<name>"); at != std::string::npos) target.replace(at, 6, c.name);
      const size_t slash = where.rfind('/');
      if (slash != std::string::npos && where.size() > 1000)
        make_deep_tree(root.string(), 1100, "d", "unused.txt", "");
      else if (slash != std::string::npos)
        fs::create_directories(root / where.substr(0, slash));
      // By a path relative to the root: the deep ones pass PATH_MAX only
      // with the root in front.
      const fs::path cwd = fs::current_path();
      fs::current_path(root);
      fs::create_symlink(target, where);
      fs::current_path(cwd);
    }
    std::optional<std::string> found;
    {
      FileLimit limit(64);
      found = find_link_leaving(root.string());
    }
    if (c.leaving && *c.leaving == "*") {
      EXPECT_TRUE(found);
    } else {
      EXPECT_EQ(found, c.leaving);
    }
  }
}

}  // namespace
}  // namespace arkvane::testing
