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

#include "platform/folder_removal.h"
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

std::string reason(int err) { return std::error_code(err, std::generic_category()).message(); }

RemovalError removal_error(const std::string& folder, const RemovalFailure& f) {
  return RemovalError{folder, f.entry, reason(f.error)};
}

/// Writes the marker into the new folder `dir`; false with errno.
bool write_marker(int dir) {
  const int fd = ::openat(dir, WORKING_DIR_MARKER, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string_view text = WORKING_DIR_MARKER_TEXT;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int err = errno;
  ::close(fd);
  errno = err;
  return ok;
}

/// Whether the open folder `dir` holds the marker: a plain file of this
/// user with exactly the marker's text.
bool is_marked(int dir) {
  const int fd = ::openat(dir, WORKING_DIR_MARKER, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string_view text = WORKING_DIR_MARKER_TEXT;
  struct stat st;
  std::string read(text.size() + 1, '\0');
  const bool marked = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                      ::read(fd, read.data(), read.size()) == static_cast<ssize_t>(text.size()) &&
                      std::string_view(read.data(), text.size()) == text;
  ::close(fd);
  return marked;
}

/// Empties a working folder (open as `dir`), the content first, so that
/// whatever stays after a failure is still marked as the program's.
std::optional<RemovalFailure> empty_working_folder(int dir) {
  if (auto f = remove_entry_at(dir, WORKING_DIR_CONTENT)) return f;
  return remove_folder_content(dir);
}

}  // namespace

WorkingDir::WorkingDir(std::string folder, int lock_fd)
    : lock_fd_(lock_fd), folder_(std::move(folder)), content_(folder_ + "/" + WORKING_DIR_CONTENT) {}

std::unique_ptr<WorkingDir> WorkingDir::create(const std::string& parent, const std::string& prefix) {
  std::string path = make_unique_dir(parent, prefix);
  int fd = open_folder(AT_FDCWD, path.c_str());
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || !write_marker(fd) ||
      ::mkdirat(fd, WORKING_DIR_CONTENT, 0700) != 0) {
    int e = errno;
    if (fd >= 0) ::close(fd);
    remove_tree(path);
    throw std::system_error(e, std::generic_category(), path);
  }
  return std::unique_ptr<WorkingDir>(new WorkingDir(std::move(path), fd));
}

WorkingDir::~WorkingDir() {
  remove();
  ::close(lock_fd_);
}

std::string WorkingDir::links_record() const { return folder_ + "/" + WORKING_DIR_LINKS; }

std::optional<RemovalError> WorkingDir::remove() {
  if (removed_) return std::nullopt;
  removed_ = true;
  // Removed while the lock is still held: no sweep can meet it half gone.
  std::optional<RemovalError> error;
  if (auto f = empty_working_folder(lock_fd_)) error = removal_error(folder_, *f);
  if (::rmdir(folder_.c_str()) != 0 && errno != ENOENT && !error)
    error = removal_error(folder_, RemovalFailure{"", errno});
  ::flock(lock_fd_, LOCK_UN);
  return error;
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
    // Only what this program made, and only while no owner holds the lock
    // it keeps for as long as it uses the folder.
    if (is_marked(fd) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && !empty_working_folder(fd) &&
        ::unlinkat(parent_fd, e->d_name, AT_REMOVEDIR) == 0)
      ++removed;
    ::close(fd);
  }
  ::closedir(d);
  ::close(parent_fd);
  return removed;
}

bool remove_tree(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  const std::string leaf = slash == std::string::npos ? p : p.substr(slash + 1);
  if (leaf.empty() || leaf == "." || leaf == ".." || leaf == "/") return false;
  const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return errno == ENOENT;
  const bool gone = !remove_entry_at(parent_fd, leaf);
  ::close(parent_fd);
  return gone;
}

}  // namespace arkvane::platform
