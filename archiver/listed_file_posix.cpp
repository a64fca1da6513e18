#include "listed_file.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "pack_failure.h"

namespace arkvane::archiver {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

/// The folder this thread opened last, kept for the next file: entries
/// come sorted by name, so that siblings follow each other and most files
/// cost one open, as by full path. One descriptor per packing thread.
struct LastFolder {
  std::string path;
  size_t root_size = 0;
  int fd = -1;
  ~LastFolder() {
    if (fd >= 0) ::close(fd);
  }
};
thread_local LastFolder t_last_folder;

/// Opens the folder `path`: its first `root_size` bytes name the folder
/// the listing began in, opened as a whole, then each name below it,
/// never through a link. -1 with errno on failure.
int open_folder_below_root(const std::string& path, size_t root_size) {
  int dir = ::open(path.substr(0, root_size).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t start = root_size;
  while (dir >= 0) {
    while (start < path.size() && path[start] == '/') ++start;
    if (start >= path.size()) return dir;
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const int next = ::openat(dir, path.substr(start, end - start).c_str(), kFolderFlags);
    const int err = errno;
    ::close(dir);
    errno = err;
    dir = next;
    start = end;
  }
  return -1;
}

/// Opens the listed file at `path` by name below the folder the listing
/// began in, never by its full path, so any depth and length opens.
int open_below_root(const std::string& path, size_t root_size) {
  constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  const size_t slash = path.rfind('/');
  if (root_size >= path.size() || slash == std::string::npos || slash < root_size)
    return ::open(path.c_str(), kFileFlags);  // the source itself, or at the top
  LastFolder& last = t_last_folder;
  if (last.fd < 0 || last.root_size != root_size || last.path.compare(0, std::string::npos, path, 0, slash) != 0) {
    if (last.fd >= 0) ::close(last.fd);
    last.path = path.substr(0, slash);
    last.root_size = root_size;
    last.fd = open_folder_below_root(last.path, root_size);
    if (last.fd < 0) return -1;
  }
  return ::openat(last.fd, path.c_str() + slash + 1, kFileFlags);
}

}  // namespace

NativeFile open_listed_file(const SourceEntry& e) {
  const int fd = open_below_root(e.path, e.root_size);
  if (fd < 0) throw system_failure(errno, e.name, "cannot open the file");
  FileCloser file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) throw system_failure(errno, e.name, "cannot read the file's attributes");
  if (st.st_dev != e.device || st.st_ino != e.inode || !S_ISREG(st.st_mode))
    throw PackFailure(Key::Damaged, e.name, "the file was replaced while it was packed");
  return file.release();
}

void expect_unchanged(NativeFile fd, const SourceEntry& e) {
  struct stat st;
  if (::fstat(fd, &st) != 0) throw system_failure(errno, e.name, "cannot read the file's attributes");
  if (st.st_mtim.tv_sec != e.mtime || st.st_mtim.tv_nsec != e.mtime_ns)
    throw PackFailure(Key::Damaged, e.name, "the file was changed while it was packed");
}

bool identity_of(NativeFile f, uint64_t* device, uint64_t* inode) {
  struct stat st;
  if (::fstat(f, &st) != 0) return false;
  *device = st.st_dev;
  *inode = st.st_ino;
  return true;
}

bool modification_time(const std::string& path, int64_t* seconds, long* nanoseconds) {
  struct stat st;
  if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  *seconds = st.st_mtim.tv_sec;
  *nanoseconds = st.st_mtim.tv_nsec;
  return true;
}

unsigned usable_cores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

void lower_this_thread_priority() { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10); }

}  // namespace arkvane::archiver
