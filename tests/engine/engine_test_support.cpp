/*
 * Extracts a ZIP with the real 7zz into a scratch folder and maps each relative entry path to its
 * content. Folders are keyed with a trailing "/" and an empty value, and links as "-> target". The
 * scratch folder is emptied before and after, so entries of an earlier call never appear.
 */
#include "engine_test_support.h"

#include <map>

#include "platform/child_process.h"

namespace arkvane::testing {

std::map<std::string, std::string> zip_content(const std::string& zip, const fs::path& scratch) {
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  auto c = platform::ChildProcess::start({"7zz", "x", zip, "-o" + scratch.string(), "-y"});
  c->wait();
  EXPECT_EQ(c->exit_code(), 0) << c->err();
  std::map<std::string, std::string> content;
  for (auto& e : fs::recursive_directory_iterator(scratch)) {
    // lexically: fs::relative would resolve a link to its target's name.
    auto rel = e.path().lexically_relative(scratch).string();
    if (e.is_symlink()) content[rel] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_directory()) content[rel + "/"] = "";
    else content[rel] = read_file(e.path());
  }
  fs::remove_all(scratch);
  return content;
}

}  // namespace arkvane::testing
