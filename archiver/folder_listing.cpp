/*
 * Sorts a listing's entries by name and refuses duplicate names; also takes a path's last
 * component.
 */
#include "folder_listing.h"

#include <algorithm>
#include <string_view>

#include "pack_failure.h"

namespace arkvane::archiver {

void finish_listing(Listing& out) {
  std::sort(out.entries.begin(), out.entries.end(),
            [](const SourceEntry& a, const SourceEntry& b) { return a.name < b.name; });
  // After sorting, equal names sit side by side, so checking neighbours finds every duplicate.
  for (size_t i = 1; i < out.entries.size(); ++i)
    if (out.entries[i].name == out.entries[i - 1].name)
      throw PackFailure(Key::Damaged, out.entries[i].name, "two sources give the same name");
}

std::string base_name(std::string path) {
#ifdef _WIN32
  const char* separators = "/\\";
#else
  const char* separators = "/";
#endif
  while (path.size() > 1 && std::string_view(separators).find(path.back()) != std::string_view::npos) path.pop_back();
  // Trailing separators were stripped except a lone one: "a/b/" gives "b", "/" gives "".
  const size_t slash = path.find_last_of(separators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace arkvane::archiver
