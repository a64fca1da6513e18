/*
 * Lists every regular file below an opened folder and later reopens them, stepping one path
 * component at a time with openat and O_NOFOLLOW so that no symbolic link below the root is
 * followed. The constructor holds the root descriptor for the object's life, and each path is
 * resolved from a duplicate of it. list() walks the tree depth-first from a stack of relative
 * paths and records folders or entries it cannot read instead of stopping. open_file reuses
 * open_dir for the parent folder and accepts only a regular file.
 */
#include "folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace arkvane::scanner {
namespace {

// O_NOFOLLOW makes openat fail on a link, and O_DIRECTORY makes it fail on anything but a
// directory.
constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

FolderWalk::FolderWalk(const std::string& folder) {
  // The root is opened without O_NOFOLLOW, so a link naming the folder itself is followed; only
  // components below it are checked.
  root_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_ < 0) throw std::system_error(errno, std::generic_category(), "Can't open directory " + folder);
}

FolderWalk::~FolderWalk() {
  if (root_ >= 0) ::close(root_);
}

int FolderWalk::open_dir(const std::string& relative) const {
  // The duplicate lets the loop close every descriptor alike while root_ stays open. An empty path
  // returns this duplicate, which is the root.
  int fd = ::fcntl(root_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -1;
  size_t pos = 0;
  while (pos < relative.size()) {
    size_t end = relative.find('/', pos);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(pos, end - pos);
    int next = ::openat(fd, part.c_str(), DIR_FLAGS);
    // errno is saved before close(), which may overwrite it.
    const int e = errno;
    ::close(fd);
    if (next < 0) {
      errno = e;
      return -1;
    }
    fd = next;
    // Steps past the slash: for "a/b", "a" is opened, pos becomes 2, "b" is opened, and pos
    // becomes 4, which ends the loop.
    pos = end + 1;
  }
  return fd;
}

FolderListing FolderWalk::list() const {
  FolderListing listing;
  // Folders still to read, by path: a deep tree costs memory, not
  // descriptors.
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    int fd = open_dir(dir);
    // On success fdopendir owns fd and closedir releases it; on failure fd is still open and is
    // closed below.
    DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!d) {
      const int e = errno;
      if (fd >= 0) ::close(fd);
      listing.unreadable.push_back({dir.empty() ? "." : dir, std::strerror(e)});
      continue;
    }
    const std::string prefix = dir.empty() ? "" : dir + "/";
    std::vector<std::string> subdirs;
    // readdir leaves errno untouched at the end of the stream, so a zero errno afterwards means
    // the end was reached and not an error.
    errno = 0;
    while (dirent* entry = ::readdir(d)) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      struct stat st{};
      // AT_SYMLINK_NOFOLLOW reports a link as a link, so it matches neither branch below and is
      // skipped.
      if (::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        listing.unreadable.push_back({prefix + name, std::strerror(errno)});
        continue;
      }
      if (S_ISDIR(st.st_mode))
        subdirs.push_back(prefix + name);
      else if (S_ISREG(st.st_mode))
        listing.files.push_back({prefix + name, static_cast<uint64_t>(st.st_size)});
      errno = 0;
    }
    if (errno != 0) listing.unreadable.push_back({dir.empty() ? "." : dir, std::strerror(errno)});
    ::closedir(d);
    // Read in name order, so that the same folder is always walked alike.
    std::sort(subdirs.rbegin(), subdirs.rend());
    for (auto& s : subdirs) pending.push_back(std::move(s));
  }
  return listing;
}

int FolderWalk::open_file(const std::string& relative) const {
  const size_t slash = relative.rfind('/');
  Fd dir{slash == std::string::npos ? ::fcntl(root_, F_DUPFD_CLOEXEC, 0)
                                    : open_dir(relative.substr(0, slash))};
  if (dir.fd < 0) return -1;
  const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  // O_NONBLOCK: whatever sits there now, a FIFO above all, must never hold
  // the scan; it is taken off again for the reading.
  int fd = ::openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st{};
  // A failed fstat keeps its errno; an open that is not a regular file gives EINVAL.
  const int e = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (e != 0) {
    ::close(fd);
    errno = e;
    return -1;
  }
  ::fcntl(fd, F_SETFL, 0);
  return fd;
}

}  // namespace arkvane::scanner
