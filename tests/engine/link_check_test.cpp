// The program's one rule for links before packing: a link that leads out of
// the working folder (or nowhere the system can resolve) stops the
// conversion; links that stay inside, dangling ones included, do not.
#include "engine_test_support.h"
#include "engine/link_check.h"

#include <unistd.h>

namespace arkvane::testing {
namespace {

TEST(LinkCheck, FindsTheLinkThatLeavesTheFolder) {
  struct Link {
    const char* name;
    const char* target;  ///< "@" stands for the folder beside the checked one
  };
  struct Case {
    const char* label;
    std::vector<Link> links;
    std::optional<std::string> leaving;
  };
  const std::vector<Case> cases = {
      {"no link", {}, std::nullopt},
      {"to a file inside", {{"to-file", "a.txt"}}, std::nullopt},
      {"to a folder inside, from deeper down", {{"sub/to-dir", "../dir"}}, std::nullopt},
      {"to the folder itself, never walked into", {{"sub/self", ".."}, {"dir/here", "."}}, std::nullopt},
      {"to nothing, inside", {{"dangling", "missing.txt"}}, std::nullopt},
      {"climbing out", {{"sub/out", "../../beside/secret.txt"}}, "sub/out"},
      {"absolute, out", {{"abs", "@/secret.txt"}}, "abs"},
      {"through a link that leaves", {{"sub/hop", "../abs-dir/secret.txt"}, {"abs-dir", "@"}}, "sub/hop|abs-dir"},
      {"a loop", {{"dir/a", "b"}, {"dir/b", "a"}}, "dir/a|dir/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path top = fs::temp_directory_path() / ("arkvane-link-check-" + std::to_string(::getpid()));
    fs::remove_all(top);
    const fs::path work = top / "work", beside = top / "beside";
    fs::create_directories(work / "sub");
    fs::create_directories(work / "dir");
    fs::create_directories(beside);
    write_file(beside / "secret.txt", "secret");
    write_file(work / "a.txt", "a");
    for (const auto& l : c.links) {
      std::string target = l.target;
      if (target[0] == '@') target = beside.string() + target.substr(1);
      fs::create_symlink(target, work / l.name);
    }
    const auto found = find_link_leaving(work.string());
    if (!c.leaving) {
      EXPECT_EQ(found, std::nullopt) << *found;
    } else {
      ASSERT_TRUE(found.has_value());
      EXPECT_NE(("|" + *c.leaving + "|").find("|" + *found + "|"), std::string::npos) << *found;
    }
    fs::remove_all(top);
  }
}

}  // namespace
}  // namespace arkvane::testing
