#include "platform/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace arkvane::platform {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

/// A folder being walked: its names are read at once, so that no listing
/// stays open while the walk is below it.
struct Frame {
  std::string rel;   // below the root; "" for the root
  std::string leaf;  // its name in its parent
  struct stat st;    // as recorded when it was entered
  std::vector<std::string> names;
  size_t next = 0;
};

bool same_object(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// The names in the open folder `fd`, "." and ".." left out; errno on failure.
bool read_names(int fd, std::vector<std::string>& names, int& err) {
  const int listing = ::dup(fd);
  DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!d) {
    err = errno;
    if (listing >= 0) ::close(listing);
    return false;
  }
  ::rewinddir(d);  // the duplicate shares its position with `fd`
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) break;
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    names.emplace_back(n);
  }
  err = errno;
  ::closedir(d);
  return err == 0;
}

/// The folder at `rel` below the root, reopened by name component after
/// component, never through a link: for a folder whose ".." cannot be
/// looked up (no search permission).
Fd reopen_from_root(int root_fd, const std::string& rel) {
  Fd cur(::dup(root_fd));
  size_t start = 0;
  while (cur && start < rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    cur = Fd(::openat(cur.get(), rel.substr(start, end - start).c_str(), kFolderFlags));
    start = end + 1;
  }
  return cur;
}

}  // namespace

bool walk_folder(int root_fd, FolderVisitor& visitor) {
  std::vector<Frame> stack(1);
  Fd cur(::dup(root_fd));
  int err = 0;
  if (!cur || ::fstat(cur.get(), &stack[0].st) != 0 || !read_names(cur.get(), stack[0].names, err)) {
    visitor.failed("", err ? err : errno, "cannot read the folder");
    return false;
  }
  for (;;) {
    Frame& f = stack.back();
    if (f.next < f.names.size()) {
      const std::string leaf = std::move(f.names[f.next++]);
      const std::string rel = f.rel.empty() ? leaf : f.rel + "/" + leaf;
      struct stat st;
      if (::fstatat(cur.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) visitor.failed(rel, errno, "cannot read the entry's attributes");
        continue;
      }
      if (!visitor.visit(FolderEntry{cur.get(), leaf, rel, st, stack.size()}) || !S_ISDIR(st.st_mode)) continue;
      Fd sub(::openat(cur.get(), leaf.c_str(), kFolderFlags));
      if (!sub) {
        if (errno != ENOENT) visitor.failed(rel, errno, "cannot open the folder");
        continue;
      }
      Frame child;
      if (::fstat(sub.get(), &child.st) != 0) {
        visitor.failed(rel, errno, "cannot read the entry's attributes");
        continue;
      }
      if (!same_object(child.st, st)) {
        // Replaced between the look and the opening: not what was visited.
        visitor.failed(rel, ESTALE, "the folder was replaced while it was read");
        continue;
      }
      if (!read_names(sub.get(), child.names, err)) {
        visitor.failed(rel, err, "cannot read the folder");
        continue;
      }
      child.rel = rel;
      child.leaf = leaf;
      stack.push_back(std::move(child));
      cur = std::move(sub);
    } else {
      if (stack.size() == 1) return true;
      Frame done = std::move(stack.back());
      stack.pop_back();
      Fd parent(::openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!parent) parent = reopen_from_root(root_fd, stack.back().rel);
      struct stat pst;
      err = !parent ? errno : ::fstat(parent.get(), &pst) != 0 ? errno : same_object(pst, stack.back().st) ? 0 : ESTALE;
      if (err != 0) {
        // The folder was moved elsewhere meanwhile: going on would walk
        // whatever now surrounds it.
        visitor.failed(stack.back().rel, err, "the folder was moved while it was walked");
        return false;
      }
      cur = std::move(parent);
      visitor.leave(FolderEntry{cur.get(), done.leaf, done.rel, done.st, stack.size()});
    }
  }
}

}  // namespace arkvane::platform
