#include "engine/link_check.h"

#include <filesystem>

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
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(platform::fs_path(folder), ec);
  if (ec) return std::nullopt;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    // weakly_canonical follows every link on the way, chains included, so
    // a link to a link that leaves is caught too.
    std::error_code rec;
    fs::path resolved = fs::weakly_canonical(it->path(), rec);
    if (rec || !is_within(resolved, root))
      return platform::path_utf8(it->path().lexically_relative(root));
  }
  return std::nullopt;
}

}  // namespace arkvane
