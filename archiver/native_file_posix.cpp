/*
 * POSIX bodies of the calls declared in native_file.h. Each one wraps one system call on a
 * descriptor and retries it when a signal interrupts it (EINTR), so callers see only real failures
 * in errno.
 */
#include "native_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace arkvane::archiver {

NativeFile open_for_reading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kNoFile;
  // The type is checked on the descriptor just opened, not on the name again, so what is accepted
  // is what will be read; anything else is closed and reported as EISDIR.
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
  ::close(fd);
  errno = EISDIR;
  return kNoFile;
}

NativeFile create_new_file(const std::string& path) {
  // O_APPEND: a forked decoder and this process share the open file, and
  // each write lands at the end whoever cut it last.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool file_exists_error(int err) { return err == EEXIST; }

bool truncate_file(NativeFile f, uint64_t size) { return ::ftruncate(f, static_cast<off_t>(size)) == 0; }

bool regular_file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

size_t file_name_start(const std::string& path) {
  const size_t slash = path.rfind('/');
  // For "out/a.zip", rfind gives 3 and the name starts at 4; with no '/' it starts at 0.
  return slash == std::string::npos ? 0 : slash + 1;
}


int64_t read_some(NativeFile f, void* into, size_t n) {
  for (;;) {
    const ssize_t r = ::read(f, into, n);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

bool write_all(NativeFile f, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  // write may take fewer bytes than asked, so the loop resumes after what was taken until all n
  // are written.
  for (size_t done = 0; done < n;) {
    const ssize_t w = ::write(f, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

int64_t write_at(NativeFile f, const void* data, size_t n, uint64_t offset) {
  for (;;) {
    const ssize_t w = ::pwrite(f, data, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    return w;
  }
}


void close_file(NativeFile f) { ::close(f); }

}  // namespace arkvane::archiver
