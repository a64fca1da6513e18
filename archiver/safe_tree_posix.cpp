/*
 * Implements SafeTree on POSIX with descriptors. Every operation first calls open_parent, which
 * walks the relative path from root_fd_ with openat and O_NOFOLLOW. On the way it creates missing
 * folders and unlinks any file or link standing where a folder must be, and it hands back a new
 * descriptor of the leaf's parent. The last subfolder opened is cached in parent_fd_/parent_, so
 * entries of one folder reuse it; rename_entry drops that cache. Each operation then acts on the
 * leaf with the *at calls, and failures store errno through failed and come back as text.
 */
#include "safe_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "recorded_links.h"

namespace arkvane::archiver {
namespace {

// strerror's text for an errno value, used in every reason returned.
std::string reason(int err) { return std::strerror(err); }

// Owns one descriptor and closes it at scope end, so early returns leak nothing.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

/// symlinkat, or the failure a test provokes with ARKVANE_7Z_TEST_LINKS:
/// "privilege" (EPERM, as on a file system without links) or
/// "unsupported" (EOPNOTSUPP). The variable is read here only.
bool create_symbolic_link(const std::string& target, int dirfd, const std::string& leaf) {
  // Read once per process, on the first call; an unset variable matches neither fault, so the real
  // symlinkat runs.
  static const std::string fault = [] {
    const char* v = std::getenv("ARKVANE_7Z_TEST_LINKS");
    return std::string(v ? v : "");
  }();
  if (fault == "privilege" || fault == "unsupported") {
    // errno is set as symlinkat would set it, so make_symlink's errno test treats the provoked
    // failure like a real one.
    errno = fault == "privilege" ? EPERM : EOPNOTSUPP;
    return false;
  }
  // The link itself is created at leaf inside dirfd, so the target text is stored as given and
  // never resolved here.
  return ::symlinkat(target.c_str(), dirfd, leaf.c_str()) == 0;
}

}  // namespace

// EEXIST is accepted, so an existing folder is reused; only the walk below root_fd_ refuses links.
SafeTree::SafeTree(const std::string& root) {
  if (::mkdir(root.c_str(), 0755) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot create the folder " + root + ": " + reason(errno));
  root_fd_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd_ < 0) throw std::runtime_error("cannot open the folder " + root + ": " + reason(errno));
}

// parent_fd_ is the cached folder from open_parent and is owned here too.
SafeTree::~SafeTree() {
  if (root_fd_ >= 0) ::close(root_fd_);
  if (parent_fd_ >= 0) ::close(parent_fd_);
}

// Must run before any other call that may change errno, or the reason and last_error_ describe the
// wrong failure.
std::string SafeTree::failed(const std::string& what) {
  last_error_ = errno;
  return what + ": " + reason(last_error_);
}

// On success *dirfd is a new descriptor the caller must close; on failure none is handed out, and
// each folder opened on the way has been closed by its Fd.
std::string SafeTree::open_parent(const std::string& rel, int* dirfd, std::string* leaf) {
  auto parts = path_components(rel);
  if (parts.empty()) return "empty name";
  *leaf = parts.back();
  // Entries come folder by folder: the folder opened last is opened again
  // from its descriptor, not component by component (a deep tree would
  // cost one open per level and entry).
  std::string parent;
  // Example: "a/b/c.txt" gives parent "a/b" and leaf "c.txt"; a one-component name gives an empty
  // parent, the root itself, which is never cached.
  for (size_t i = 0; i + 1 < parts.size(); ++i) parent += (i ? "/" : "") + parts[i];
  if (parent_fd_ >= 0 && !parent.empty() && parent == parent_) {
    *dirfd = ::dup(parent_fd_);
    // A dup, so the caller may close its copy while the cache keeps its own.
    return *dirfd < 0 ? failed("cannot open folder") : std::string();
  }
  int cur = ::dup(root_fd_);
  if (cur < 0) return failed("cannot open folder");
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // Closes the folder one level up once this iteration ends, so at most two walk descriptors are
    // open at a time.
    Fd here(cur);
    const char* part = parts[i].c_str();
    int next = ::openat(cur, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // ELOOP means the component is a symbolic link refused by O_NOFOLLOW; ENOTDIR means it is a
    // file.
    if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
      // Never opened through: the link or file itself goes, a folder takes its place.
      if (::unlinkat(cur, part, 0) != 0) return failed("cannot replace \"" + parts[i] + "\" by a folder");
      // Treated as absent, so the creation branch below makes the folder.
      errno = ENOENT;
    }
    if (next < 0 && errno == ENOENT) {
      // EEXIST is tolerated when the folder appeared meanwhile; the reopen still refuses a link.
      if (::mkdirat(cur, part, 0755) != 0 && errno != EEXIST) return failed("cannot create folder");
      next = ::openat(cur, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) return failed("cannot open folder \"" + parts[i] + "\"");
    cur = next;
  }
  *dirfd = cur;
  if (!parent.empty()) {
    forget_parent();
    // If dup fails, parent_fd_ stays -1 and the cache is off until the next walk.
    parent_fd_ = ::dup(cur);
    parent_ = std::move(parent);
  }
  return {};
}

void SafeTree::forget_parent() {
  if (parent_fd_ >= 0) ::close(parent_fd_);
  parent_fd_ = -1;
  parent_.clear();
}

// Errors are ignored: a leaf that stays makes the following O_EXCL open, symlinkat or linkat fail
// with EEXIST rather than write through it.
void SafeTree::clear_leaf(int dirfd, const std::string& leaf) {
  struct stat st;
  if (::fstatat(dirfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
    ::unlinkat(dirfd, leaf.c_str(), 0);
}

std::string SafeTree::make_directory(const std::string& rel) {
  int dirfd;
  std::string leaf;
  if (auto e = open_parent(rel, &dirfd, &leaf); !e.empty()) return e;
  Fd d(dirfd);
  struct stat st;
  // An existing folder counts as success; anything else there is unlinked so the folder replaces
  // it.
  if (::fstatat(dirfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    ::unlinkat(dirfd, leaf.c_str(), 0);
  }
  if (::mkdirat(dirfd, leaf.c_str(), 0755) != 0 && errno != EEXIST) return failed("cannot create folder");
  return {};
}

std::string SafeTree::create_file(const std::string& rel, unsigned mode, NativeFile* fd) {
  int dirfd;
  std::string leaf;
  if (auto e = open_parent(rel, &dirfd, &leaf); !e.empty()) return e;
  Fd d(dirfd);
  clear_leaf(dirfd, leaf);
  // O_EXCL with O_NOFOLLOW fails if anything reappeared at the leaf after clear_leaf; mode is
  // reduced by the process umask.
  int f = ::openat(dirfd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (f < 0) return failed("cannot create file");
  *fd = f;
  return {};
}

// to_folder matters only on Windows. cannot_make_links_ is reset first so it describes this call
// alone.
std::string SafeTree::make_symlink(const std::string& rel, const std::string& target, bool) {
  cannot_make_links_ = false;
  int dirfd;
  std::string leaf;
  if (auto e = open_parent(rel, &dirfd, &leaf); !e.empty()) return e;
  Fd d(dirfd);
  clear_leaf(dirfd, leaf);
  if (create_symbolic_link(target, dirfd, leaf)) return {};
  // EPERM is what a file system without links (FAT, exFAT) answers.
  if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS)
    return record_or_refuse(rel, target, failed("a symbolic link cannot be made here: the folder's file system holds none"));
  return failed("cannot create symbolic link");
}

std::string SafeTree::make_hardlink(const std::string& rel, const std::string& existing_rel) {
  int src_dir, dst_dir;
  std::string src_leaf, dst_leaf;
  // The second open_parent replaces the cache, but s keeps its own descriptor of the source
  // folder.
  if (auto e = open_parent(existing_rel, &src_dir, &src_leaf); !e.empty()) return e;
  Fd s(src_dir);
  if (auto e = open_parent(rel, &dst_dir, &dst_leaf); !e.empty()) return e;
  Fd d(dst_dir);
  clear_leaf(dst_dir, dst_leaf);
  // With flags 0, Linux links to a symbolic link itself, not to what it points to.
  if (::linkat(src_dir, src_leaf.c_str(), dst_dir, dst_leaf.c_str(), 0) != 0)
    return failed("cannot create hard link");
  return {};
}

std::string SafeTree::open_for_reading(const std::string& rel, NativeFile* fd) {
  int dirfd;
  std::string leaf;
  if (auto e = open_parent(rel, &dirfd, &leaf); !e.empty()) return e;
  Fd d(dirfd);
  // O_NOFOLLOW makes a leaf that is a symbolic link fail with ELOOP instead of being read through.
  int f = ::openat(dirfd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (f < 0) return failed("cannot open \"" + rel + "\"");
  *fd = f;
  return {};
}

std::string SafeTree::rename_entry(const std::string& from_rel, const std::string& to_rel) {
  forget_parent();  // a folder may move away from its path
  int src_dir, dst_dir;
  std::string src_leaf, dst_leaf;
  if (auto e = open_parent(from_rel, &src_dir, &src_leaf); !e.empty()) return e;
  Fd s(src_dir);
  if (auto e = open_parent(to_rel, &dst_dir, &dst_leaf); !e.empty()) return e;
  Fd d(dst_dir);
  const bool moved = ::renameat(src_dir, src_leaf.c_str(), dst_dir, dst_leaf.c_str()) == 0;
  const std::string err = moved ? std::string() : failed("cannot rename \"" + from_rel + "\"");
  // The cached folder may be the one moved or lie below it, so the cache is dropped again after
  // the move.
  forget_parent();
  return err;
}

void SafeTree::set_mtime(const std::string& rel, int64_t seconds, long nanoseconds) {
  // A recorded link has nothing on disk at rel, so its time goes into the record.
  if (LinkRecorder* record = link_recorder(); record && record->holds(rel)) {
    record->set_time(rel, seconds, nanoseconds);  // without it the link gets the folder's time
    return;
  }
  int dirfd;
  std::string leaf;
  // Failures are silent, so an entry that is gone keeps its time.
  if (!open_parent(rel, &dirfd, &leaf).empty()) return;
  Fd d(dirfd);
  struct timespec ts[2];
  // UTIME_OMIT leaves the access time unchanged; AT_SYMLINK_NOFOLLOW sets a link's own time.
  ts[0].tv_sec = 0;
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_sec = seconds;
  ts[1].tv_nsec = nanoseconds;
  ::utimensat(dirfd, leaf.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

}  // namespace arkvane::archiver
