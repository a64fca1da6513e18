#include "platform/folder_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/folder_walk.h"

namespace arkvane::platform {
namespace {

/// A folder extracted without write or search permission must still be
/// emptied: it is opened up first, never through a link (glibc does that
/// through the entry's own descriptor).
void open_up(int dirfd, const std::string& leaf, const struct stat& st) {
  if ((st.st_mode & S_IRWXU) != S_IRWXU) ::fchmodat(dirfd, leaf.c_str(), S_IRWXU, AT_SYMLINK_NOFOLLOW);
}

class Remover : public FolderVisitor {
 public:
  bool visit(const FolderEntry& e) override {
    if (S_ISDIR(e.st.st_mode)) {
      open_up(e.dirfd, e.leaf, e.st);
      return true;
    }
    gone(::unlinkat(e.dirfd, e.leaf.c_str(), 0), e.rel);
    return false;
  }
  void leave(const FolderEntry& e) override { gone(::unlinkat(e.dirfd, e.leaf.c_str(), AT_REMOVEDIR), e.rel); }
  void failed(const std::string& rel, int err, const char*) override { note(rel, err); }

  bool removed_some = false;
  std::optional<RemovalFailure> failure;

 private:
  void gone(int rc, const std::string& rel) {
    if (rc == 0) removed_some = true;
    else note(rel, errno);
  }
  /// The first failure is the telling one: a folder that stays after it
  /// only says that something inside stayed.
  void note(const std::string& rel, int err) {
    if (err != ENOENT && !failure) failure = RemovalFailure{rel, err};
  }
};

bool is_empty(int dirfd) {
  class Any : public FolderVisitor {
   public:
    bool visit(const FolderEntry&) override {
      found = true;
      return false;
    }
    void failed(const std::string&, int, const char*) override { found = true; }
    bool found = false;
  } any;
  return walk_folder(dirfd, any) && !any.found;
}

}  // namespace

std::optional<RemovalFailure> remove_folder_content(int dirfd) {
  // Something still writing there (a child that is being ended) may add
  // entries while they go: another pass takes them, a bounded number of
  // times, so that nothing waits for ever.
  constexpr int kPasses = 16;
  for (int i = 1;; ++i) {
    Remover pass;
    const bool whole = walk_folder(dirfd, pass);
    if (whole && !pass.failure && is_empty(dirfd)) return std::nullopt;
    if (!whole || !pass.removed_some || i == kPasses)
      return pass.failure ? pass.failure : RemovalFailure{"", ENOTEMPTY};
  }
}

std::optional<RemovalFailure> remove_entry_at(int dirfd, const std::string& leaf) {
  struct stat st;
  if (::fstatat(dirfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? std::nullopt : std::optional(RemovalFailure{leaf, errno});
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dirfd, leaf.c_str(), 0) == 0 || errno == ENOENT) return std::nullopt;
    return RemovalFailure{leaf, errno};
  }
  open_up(dirfd, leaf, st);
  const int fd = ::openat(dirfd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
    // A link swapped in after the look: the link goes, never what it points to.
    if (::unlinkat(dirfd, leaf.c_str(), 0) == 0 || errno == ENOENT) return std::nullopt;
    return RemovalFailure{leaf, errno};
  }
  std::optional<RemovalFailure> inside;
  if (fd < 0) {
    inside = RemovalFailure{"", errno};
  } else {
    struct stat now;
    if (::fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) inside = remove_folder_content(fd);
    ::close(fd);
  }
  if (::unlinkat(dirfd, leaf.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return std::nullopt;
  if (inside) return RemovalFailure{leaf + (inside->entry.empty() ? "" : "/" + inside->entry), inside->error};
  return RemovalFailure{leaf, errno};
}

}  // namespace arkvane::platform
