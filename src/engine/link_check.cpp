#include "engine/link_check.h"

#include <filesystem>

#include "platform/paths.h"
#include "platform/utf16.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "platform/folder_walk.h"
#endif

namespace fs = std::filesystem;

namespace arkvane {
namespace {

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

#ifndef _WIN32

/// An absolute target stays inside when the system resolves it (every
/// link on the way followed) to a place inside the root.
bool absolute_stays_inside(const std::string& target, const fs::path& root) {
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(target, ec);
  return !ec && is_within(resolved, root);
}

std::deque<std::string> components(const std::string& path) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

/// Resolves a relative link target as the system would, below the open
/// root: from the folder `base` (components below the root, all of them
/// real folders), each link met on the way followed by reading it, at
/// most 40 of them; a part that does not exist ends the lookup and the
/// rest is taken as written, as weakly_canonical does. Folders are opened
/// by name from the root, never through a link, so any depth resolves.
class InsideResolver {
 public:
  InsideResolver(int root_fd, const fs::path& root) : root_fd_(root_fd), root_(root) {}

  bool stays_inside(std::vector<std::string> base, const std::string& target) {
    std::vector<std::string> cur = std::move(base);
    std::deque<std::string> todo = components(target);
    bool exists = true;
    int links = 0;
    while (!todo.empty()) {
      const std::string c = std::move(todo.front());
      todo.pop_front();
      if (c == ".") continue;
      if (c == "..") {
        if (cur.empty()) {
          // Above the root: only the system can say where the rest leads.
          std::string rest = root_.string() + "/..";
          for (const auto& r : todo) rest += "/" + r;
          return absolute_stays_inside(rest, root_);
        }
        cur.pop_back();
        continue;
      }
      if (!exists) {
        cur.push_back(c);
        continue;
      }
      const int dir = open_folder(cur);
      struct stat st;
      if (dir < 0 || ::fstatat(dir, c.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (dir >= 0) ::close(dir);
        exists = false;
        cur.push_back(c);
        continue;
      }
      if (!S_ISLNK(st.st_mode)) {
        ::close(dir);
        cur.push_back(c);
        continue;
      }
      std::string next(static_cast<size_t>(st.st_size) + 1, '\0');
      const ssize_t n = ::readlinkat(dir, c.c_str(), next.data(), next.size());
      ::close(dir);
      if (n < 0 || ++links > 40) return false;
      next.resize(static_cast<size_t>(n));
      if (!next.empty() && next[0] == '/') {
        for (const auto& rest : todo) next += "/" + rest;
        return absolute_stays_inside(next, root_);
      }
      auto more = components(next);
      todo.insert(todo.begin(), more.begin(), more.end());
    }
    return true;
  }

 private:
  /// The folder `path` below the root; -1 when a part is no folder.
  int open_folder(const std::vector<std::string>& path) const {
    int fd = ::dup(root_fd_);
    for (const auto& c : path) {
      if (fd < 0) return -1;
      const int next = ::openat(fd, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    return fd;
  }

  int root_fd_;
  fs::path root_;
};

/// Every link below the root, held against the root; the walk holds a
/// handful of descriptors whatever the depth.
class LinkFinder : public platform::FolderVisitor {
 public:
  LinkFinder(int root_fd, const fs::path& root) : root_(root), resolver_(root_fd, root) {}

  bool visit(const platform::FolderEntry& e) override {
    if (found) return false;
    if (!S_ISLNK(e.st.st_mode)) return true;
    std::string target(static_cast<size_t>(e.st.st_size) + 1, '\0');
    const ssize_t n = ::readlinkat(e.dirfd, e.leaf.c_str(), target.data(), target.size());
    bool inside = n >= 0 && static_cast<size_t>(n) < target.size();
    if (inside) {
      target.resize(static_cast<size_t>(n));
      if (!target.empty() && target[0] == '/') {
        inside = absolute_stays_inside(target, root_);
      } else {
        auto base = components(e.rel);
        base.pop_back();
        inside = resolver_.stays_inside({base.begin(), base.end()}, target);
      }
    }
    if (!inside) found = e.rel;
    return false;
  }

  // A folder that cannot be read cannot be packed either: the packer
  // fails there, and no link from it reaches a ZIP.
  void failed(const std::string&, int, const char*) override {}

  std::optional<std::string> found;

 private:
  const fs::path root_;
  InsideResolver resolver_;
};

#endif

}  // namespace

#ifndef _WIN32

std::optional<std::string> find_link_leaving(const std::string& folder) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(platform::fs_path(folder), ec);
  if (ec) return std::nullopt;
  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return std::nullopt;
  LinkFinder finder(root_fd, root);
  const bool whole = platform::walk_folder(root_fd, finder);
  ::close(root_fd);
  // A walk cut short (a folder moved meanwhile) has not looked everywhere.
  if (!whole && !finder.found) return std::string(".");
  return finder.found;
}

#else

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

#endif

}  // namespace arkvane
