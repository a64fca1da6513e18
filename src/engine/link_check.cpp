#include "engine/link_check.h"

#include <filesystem>

#include "platform/paths.h"
#include "platform/utf16.h"

namespace fs = std::filesystem;

namespace arkvane {
namespace {

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

}  // namespace

std::optional<std::string> find_link_leaving(const std::string& folder) {
  const auto root_resolved = platform::resolved_path(folder);
  if (!root_resolved) return std::nullopt;
  const fs::path root = platform::fs_path(*root_resolved);
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string entry = platform::path_utf8(it->path());
    if (!platform::is_link(entry)) continue;
    // Never walked into: on Windows the iterator would enter a folder link.
    it.disable_recursion_pending();
    // Resolving follows every link on the way, chains included, so a link
    // to a link that leaves is caught too.
    const auto resolved = platform::resolved_path(entry);
    if (!resolved || !is_within(platform::fs_path(*resolved), root))
      return platform::path_utf8(it->path().lexically_relative(root));
  }
  return std::nullopt;
}

}  // namespace arkvane
