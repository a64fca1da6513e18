#include "platform/working_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string_view>
#include <system_error>

#include "platform/paths.h"

namespace arkvane::platform {
namespace {

/// What mkdtemp puts after the prefix: six or more letters and digits
/// (WorkingDir::create asks for eight).
constexpr size_t RANDOM_PART = 8;

bool is_random_part(std::string_view s) {
  if (s.size() != RANDOM_PART) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

int open_folder(int at, const char* name) {
  return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

/// Removes everything inside the open folder `dir`; goes on past failures.
/// Returns whether every entry went.
bool remove_content(int dir) {
  int listing = ::dup(dir);
  if (listing < 0) return false;
  DIR* d = ::fdopendir(listing);
  if (!d) {
    ::close(listing);
    return false;
  }
  bool all = true;
  // Removing entries while reading the folder may make readdir skip some:
  // read again until a pass removes nothing more.
  for (bool removed_some = true; removed_some;) {
    removed_some = false;
    ::rewinddir(d);
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        // A folder extracted without write or search permission must still
        // be emptied.
        if ((st.st_mode & S_IRWXU) != S_IRWXU) ::fchmodat(dir, e->d_name, S_IRWXU, 0);
        int sub = open_folder(dir, e->d_name);
        if (sub >= 0) {
          remove_content(sub);
          ::close(sub);
        }
        if (::unlinkat(dir, e->d_name, AT_REMOVEDIR) == 0) removed_some = true;
      } else if (::unlinkat(dir, e->d_name, 0) == 0) {
        removed_some = true;
      }
    }
  }
  ::rewinddir(d);
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") all = false;
  }
  ::closedir(d);
  return all;
}

}  // namespace

std::unique_ptr<WorkingDir> WorkingDir::create(const std::string& parent, const std::string& prefix) {
  std::string path = make_unique_dir(parent, prefix);
  int fd = open_folder(AT_FDCWD, path.c_str());
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    if (fd >= 0) ::close(fd);
    remove_tree(path);
    throw std::system_error(e, std::generic_category(), path);
  }
  return std::unique_ptr<WorkingDir>(new WorkingDir(std::move(path), fd));
}

WorkingDir::~WorkingDir() {
  // Removed while the lock is still held: no sweep can meet it half gone.
  remove_tree(path_);
  ::close(lock_fd_);
}

int remove_stale_working_dirs(const std::string& parent, const std::string& prefix,
                              std::chrono::seconds min_age) {
  int parent_fd = open_folder(AT_FDCWD, parent.c_str());
  if (parent_fd < 0) return 0;
  DIR* d = ::fdopendir(::dup(parent_fd));
  if (!d) {
    ::close(parent_fd);
    return 0;
  }
  const std::time_t now = std::time(nullptr);
  int removed = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() != prefix.size() + RANDOM_PART || name.substr(0, prefix.size()) != prefix ||
        !is_random_part(name.substr(prefix.size())))
      continue;
    struct stat st;
    if (::fstatat(parent_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (now - st.st_mtime < min_age.count()) continue;
    int fd = open_folder(parent_fd, e->d_name);
    if (fd < 0) continue;
    // Its owner holds this lock for as long as it uses the folder.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      remove_content(fd);
      if (::unlinkat(parent_fd, e->d_name, AT_REMOVEDIR) == 0) ++removed;
    }
    ::close(fd);
  }
  ::closedir(d);
  ::close(parent_fd);
  return removed;
}

bool remove_tree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.c_str(), S_IRWXU);
  int fd = open_folder(AT_FDCWD, path.c_str());
  if (fd >= 0) {
    remove_content(fd);
    ::close(fd);
  }
  return ::rmdir(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace arkvane::platform
