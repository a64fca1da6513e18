#include "engine/link_check.h"

#include <deque>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "platform/paths.h"
#include "platform/system_reason.h"
#include "platform/utf16.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/folder_walk.h"
#endif

namespace fs = std::filesystem;

namespace arkvane {
namespace {

/// More links than this on one path is a loop, as the system takes it.
constexpr int kMaxHops = 40;

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

/// The components of a link's target or of a path below the folder; a
/// recorded target is split at '\' too (the ZIP holds it with '/').
std::deque<std::string> components(std::string_view path, bool backslash_too) {
  std::deque<std::string> parts;
  const char* separators = backslash_too ? "/\\" : "/";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of(separators, start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

/// A recorded target that names a place of its own, wherever the ZIP is
/// unpacked: "/x", "\x", "\\server\share", "C:x".
bool rooted(std::string_view target) {
  if (!target.empty() && (target[0] == '/' || target[0] == '\\')) return true;
  return target.size() >= 2 && target[1] == ':' &&
         ((target[0] >= 'A' && target[0] <= 'Z') || (target[0] >= 'a' && target[0] <= 'z'));
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

/// What the folder on disk holds at a path below its root.
struct DiskEntry {
  enum class Kind { Nothing, Link, Other, Unknown };
  Kind kind = Kind::Nothing;
  std::string target;  ///< Link: as written
};

class Disk {
 public:
  virtual ~Disk() = default;
  /// The entry at `path` (components below the root, all but the last
  /// real folders), never followed.
  virtual DiskEntry at(const std::vector<std::string>& path) = 0;
  /// Whether the absolute `path` leads inside the root when the system
  /// resolves it, every link followed: a link on disk may be absolute and
  /// still lead in (only where links are made).
  virtual bool absolute_stays_inside(const std::string& path) = 0;
};

/// Resolves a link's target from the folder that holds it, component by
/// component, following the links met on the way: those on disk (read by
/// `disk`) and the recorded ones (by their paths), at most kMaxHops of
/// them. A part that does not exist on disk ends the lookups on disk, and
/// the rest is taken as written, as weakly_canonical does; a recorded link
/// is met there all the same, since the ZIP will hold it.
class Resolver {
 public:
  Resolver(Disk& disk, const std::vector<archiver::RecordedLink>& recorded) : disk_(disk) {
    for (const auto& l : recorded) recorded_.emplace(l.path, &l);
  }

  /// Whether `target`, the target of the link in folder `base`, stays
  /// inside. `from_record`: the link is a recorded one.
  bool stays_inside(std::vector<std::string> base, const std::string& target, bool from_record) {
    // After a recorded link the rules are the ZIP's: no system resolves
    // anything out there for the reader.
    bool lexical = from_record;
    if (from_record && rooted(target)) return false;
    std::vector<std::string> cur = std::move(base);
    std::deque<std::string> todo = components(target, from_record);
    if (!from_record && !target.empty() && target[0] == '/') return disk_.absolute_stays_inside(target);
    bool on_disk = true;
    int hops = 0;
    while (!todo.empty()) {
      std::string c = std::move(todo.front());
      todo.pop_front();
      if (c == ".") continue;
      if (c == "..") {
        if (cur.empty()) {
          if (lexical) return false;
          // Above the root: only the system can say where the rest leads.
          std::string rest = "..";
          for (const auto& r : todo) rest += "/" + r;
          return disk_.absolute_stays_inside(rest);
        }
        cur.pop_back();
        continue;
      }
      cur.push_back(std::move(c));
      if (const auto it = recorded_.find(joined(cur)); it != recorded_.end()) {
        const std::string& next = it->second->target;
        if (++hops > kMaxHops || rooted(next)) return false;
        cur.pop_back();
        auto more = components(next, true);
        todo.insert(todo.begin(), more.begin(), more.end());
        lexical = true;
        continue;
      }
      if (!on_disk) continue;
      const DiskEntry e = disk_.at(cur);
      switch (e.kind) {
        case DiskEntry::Kind::Nothing: on_disk = false; continue;
        case DiskEntry::Kind::Other: continue;
        case DiskEntry::Kind::Unknown: return false;
        case DiskEntry::Kind::Link: break;
      }
      if (++hops > kMaxHops) return false;
      cur.pop_back();
      if (!e.target.empty() && e.target[0] == '/') {
        if (lexical) return false;
        std::string rest = e.target;
        for (const auto& r : todo) rest += "/" + r;
        return disk_.absolute_stays_inside(rest);
      }
      auto more = components(e.target, false);
      todo.insert(todo.begin(), more.begin(), more.end());
    }
    return true;
  }

 private:
  Disk& disk_;
  std::unordered_map<std::string, const archiver::RecordedLink*> recorded_;
};

/// The recorded links held against the folder: the first that leaves.
LinkCheck check_recorded(Resolver& resolver, const std::vector<archiver::RecordedLink>& recorded) {
  for (const auto& l : recorded) {
    auto parts = components(l.path, false);
    if (parts.empty()) return {LinkCheck::Verdict::Leaves, l.path, {}};
    parts.pop_back();
    if (!resolver.stays_inside({parts.begin(), parts.end()}, l.target, true))
      return {LinkCheck::Verdict::Leaves, l.path, {}};
  }
  return {};
}

LinkCheck unchecked(const std::string& reason) { return {LinkCheck::Verdict::Unchecked, {}, reason}; }

#ifndef _WIN32

/// The folder on disk below its open root; folders are opened by name from
/// the root, never through a link, so any depth resolves.
class PosixDisk : public Disk {
 public:
  PosixDisk(int root_fd, const fs::path& root) : root_fd_(root_fd), root_(root) {}

  DiskEntry at(const std::vector<std::string>& path) override {
    std::vector<std::string> parent(path.begin(), path.end() - 1);
    const int dir = open_folder(parent);
    struct stat st;
    if (dir < 0 || ::fstatat(dir, path.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (dir >= 0) ::close(dir);
      return {};
    }
    if (!S_ISLNK(st.st_mode)) {
      ::close(dir);
      return {DiskEntry::Kind::Other, {}};
    }
    std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlinkat(dir, path.back().c_str(), target.data(), target.size());
    ::close(dir);
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return {DiskEntry::Kind::Unknown, {}};
    target.resize(static_cast<size_t>(n));
    return {DiskEntry::Kind::Link, std::move(target)};
  }

  bool absolute_stays_inside(const std::string& path) override {
    std::error_code ec;
    const fs::path p = path[0] == '/' ? fs::path(path) : root_ / path;
    const fs::path resolved = fs::weakly_canonical(p, ec);
    return !ec && is_within(resolved, root_);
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
  explicit LinkFinder(Resolver& resolver) : resolver_(resolver) {}

  bool visit(const platform::FolderEntry& e) override {
    if (result.verdict != LinkCheck::Verdict::Inside) return false;
    if (!S_ISLNK(e.st.st_mode)) return true;
    std::string target(static_cast<size_t>(e.st.st_size) + 1, '\0');
    const ssize_t n = ::readlinkat(e.dirfd, e.leaf.c_str(), target.data(), target.size());
    bool inside = n >= 0 && static_cast<size_t>(n) < target.size();
    if (inside) {
      target.resize(static_cast<size_t>(n));
      auto base = components(e.rel, false);
      base.pop_back();
      inside = resolver_.stays_inside({base.begin(), base.end()}, target, false);
    }
    if (!inside) result = {LinkCheck::Verdict::Leaves, e.rel, {}};
    return false;
  }

  // What cannot be looked at may hold a link that leaves.
  void failed(const std::string& rel, int err, const char* doing) override {
    if (result.verdict == LinkCheck::Verdict::Inside)
      result = unchecked((rel.empty() ? std::string() : rel + ": ") + doing + ": " + std::strerror(err));
  }

  LinkCheck result;

 private:
  Resolver& resolver_;
};

#else

/// The folder on disk, by paths below the root. Its own links were
/// resolved by the system already; one met on the way of a recorded link
/// cannot be read here, and stops the check (Unknown).
class WindowsDisk : public Disk {
 public:
  explicit WindowsDisk(const fs::path& root) : root_(root) {}

  DiskEntry at(const std::vector<std::string>& path) override {
    fs::path p = root_;
    for (const auto& c : path) p /= platform::fs_path(c);
    const std::string utf8 = platform::path_utf8(p);
    if (platform::is_link(utf8)) return {DiskEntry::Kind::Unknown, {}};
    std::error_code ec;
    const auto status = fs::symlink_status(p, ec);
    if (ec || !fs::exists(status)) return {};
    return {DiskEntry::Kind::Other, {}};
  }

  bool absolute_stays_inside(const std::string&) override { return false; }

 private:
  fs::path root_;
};

#endif

}  // namespace

#ifndef _WIN32

LinkCheck find_link_leaving(const std::string& folder, const std::vector<archiver::RecordedLink>& recorded) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(platform::fs_path(folder), ec);
  if (ec) return unchecked("the folder cannot be resolved: " + platform::system_reason(ec));
  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return unchecked(std::string("the folder cannot be opened: ") + std::strerror(errno));
  PosixDisk disk(root_fd, root);
  Resolver resolver(disk, recorded);
  LinkFinder finder(resolver);
  const bool whole = platform::walk_folder(root_fd, finder);
  LinkCheck result = finder.result;
  // A walk cut short (a folder moved meanwhile) has not looked everywhere.
  if (result.verdict == LinkCheck::Verdict::Inside && !whole)
    result = unchecked("the folder changed while it was looked at");
  if (result.verdict == LinkCheck::Verdict::Inside) result = check_recorded(resolver, recorded);
  ::close(root_fd);
  return result;
}

#else

LinkCheck find_link_leaving(const std::string& folder, const std::vector<archiver::RecordedLink>& recorded) {
  const auto root_resolved = platform::resolved_path(folder);
  if (!root_resolved) return unchecked("the folder cannot be resolved: " + folder);
  const fs::path root = platform::fs_path(*root_resolved);
  std::error_code ec;
  bool made_links = false;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string entry = platform::path_utf8(it->path());
    if (!platform::is_link(entry)) continue;
    made_links = true;
    // Never walked into: on Windows the iterator would enter a folder link.
    it.disable_recursion_pending();
    // Resolving follows every link on the way, chains included, so a link
    // to a link that leaves is caught too.
    const auto resolved = platform::resolved_path(entry);
    if (!resolved || !is_within(platform::fs_path(*resolved), root))
      return {LinkCheck::Verdict::Leaves, platform::path_utf8(it->path().lexically_relative(root)), {}};
  }
  if (ec) return unchecked("the folder cannot be listed: " + platform::system_reason(ec));
  // The system resolved the made links without knowing of the recorded
  // ones, which a made link could lead through: the two are not mixed.
  if (made_links && !recorded.empty())
    return unchecked("the folder holds links made and links recorded, which are not checked together");
  WindowsDisk disk(root);
  Resolver resolver(disk, recorded);
  return check_recorded(resolver, recorded);
}

#endif

}  // namespace arkvane
