// Deep folders, a low limit on open files, and file attributes that even
// root cannot ignore, for the tests of folder walks and removals.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace arkvane::testing {

/// The soft limit on open files lowered for the scope (the usual limit is
/// 1,024; a walk that held a descriptor per level would stop at about 60
/// levels under this one).
class FileLimit {
 public:
  explicit FileLimit(rlim_t n) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit tight{n, old_.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &tight) != 0) throw std::runtime_error("setrlimit failed");
  }
  ~FileLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  FileLimit(const FileLimit&) = delete;
  FileLimit& operator=(const FileLimit&) = delete;

 private:
  rlimit old_{};
};

/// Makes `levels` nested folders named `name` below `root` (never by full
/// path: it may be longer than PATH_MAX), with a file `leaf` holding
/// `content` at the bottom. Returns the relative path of that file.
inline std::string make_deep_tree(const std::string& root, int levels, const std::string& name = "d",
                                  const std::string& leaf = "f.txt", const std::string& content = "deep") {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string rel;
  for (int i = 0; i < levels && fd >= 0; ++i) {
    ::mkdirat(fd, name.c_str(), 0755);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    rel += name + "/";
  }
  if (fd < 0) throw std::runtime_error("cannot make the deep tree in " + root);
  const int f = ::openat(fd, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ::close(fd);
  if (f < 0 || ::write(f, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
    throw std::runtime_error("cannot write the deep file");
  ::close(f);
  return rel + leaf;
}

/// Sets or clears the append-only attribute of a folder: entries can be
/// made in it but not removed, by root neither. False where the file
/// system or the privileges do not allow it (the caller skips).
inline bool set_append_only(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace arkvane::testing
