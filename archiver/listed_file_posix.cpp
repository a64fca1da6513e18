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

NativeFile open_listed_file(const SourceEntry& e) {
  const int fd = ::open(e.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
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

unsigned usable_cores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

void lower_this_thread_priority() { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10); }

}  // namespace arkvane::archiver
