#include "settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/system_reason.h"
#include "settings/settings_store.h"

namespace arkvane {

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  /// Closes now, so that a late write error (close reports some) is seen.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::string reason(int error_number) { return platform::errno_reason(error_number); }

std::string quoted(const std::string& path) { return "'" + path + "'"; }

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// Opened without blocking so that a FIFO at the path cannot stall start-up.
std::optional<std::string> read_regular_file(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return content;
    if (content.size() + n > SETTINGS_FILE_MAX_BYTES) return std::nullopt;
    content.append(buf, static_cast<size_t>(n));
  }
}

std::optional<std::string> write_through_temporary(const std::string& text, const std::string& path) {
  const std::string tmp = temporary_path_for(path);
  // Whatever is at the temporary path (a file left by an interrupted write,
  // or a link someone planted) is replaced, never written through: it is
  // removed, and the new file must be created by this very open.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
    int e = errno;
    return std::string("一時ファイル " + quoted(tmp) + " を置き換えられません: " + reason(e));
  }
  FileDescriptor fd(
      ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
  if (fd.get() < 0) {
    int e = errno;
    return std::string("一時ファイル " + quoted(tmp) + " を作成できません: " + reason(e));
  }
  // fsync: without it a crash soon after the rename can leave an empty
  // config.json on some file systems. Devices and some file systems refuse
  // fsync with EINVAL, which is no failure of the write.
  if (!write_all(fd.get(), text) || (::fsync(fd.get()) != 0 && errno != EINVAL) || fd.close() != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::string("一時ファイル " + quoted(tmp) + " に書き込めません: " + reason(e));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::string(quoted(path) + " を一時ファイル " + quoted(tmp) + " で置き換えられません: " + reason(e));
  }
  return std::nullopt;
}

bool something_at(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace arkvane
