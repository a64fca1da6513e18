#include "pending_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "children.h"
#include "pack_failure.h"

namespace arkvane::archiver {
namespace {

PackFailure exists(const char* what) {
  return PackFailure(Key::Exists, "", std::string(what) + " is already there; it is left as it is");
}

const char* what_is_there(mode_t mode) {
  if (S_ISLNK(mode)) return "a link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISREG(mode)) return "a file";
  return "an entry";
}

}  // namespace

void refuse_existing(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) throw exists(what_is_there(st.st_mode));
}

PendingFile::PendingFile(const std::string& final_path) : final_(final_path) {
  std::string dir, base = final_path;
  const size_t slash = final_path.rfind('/');
  if (slash != std::string::npos) {
    dir = final_path.substr(0, slash + 1);
    base = final_path.substr(slash + 1);
  }
  // A dot file, so that file managers do not show a half-written ZIP; the
  // random part keeps two runs for the same name apart.
  constexpr size_t kAdded = 1 + 1 + 6 + 4;  // "." "." "XXXXXX" ".tmp"
  if (base.size() + kAdded > NAME_MAX) base.resize(NAME_MAX - kAdded);
  std::string tmpl = dir + "." + base + ".XXXXXX.tmp";
  const mode_t mask = ::umask(0);
  ::umask(mask);
  {
    StopsBlocked blocked;  // no stop between creating the file and registering it
    fd_ = ::mkostemps(tmpl.data(), 4, O_CLOEXEC);
    if (fd_ < 0) {
      const int err = errno;
      throw system_failure(err, "", "cannot create a file in the ZIP's folder");
    }
    temp_ = tmpl;
    remove_on_stop(temp_);
  }
  ::fchmod(fd_, 0666 & ~mask);
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!published_ && !temp_.empty()) ::unlink(temp_.c_str());
  remove_on_stop("");
}

void PendingFile::publish() {
  if (::fdatasync(fd_) != 0) throw system_failure(errno, "", "cannot write the ZIP to the disk");
  if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, final_.c_str(), RENAME_NOREPLACE) == 0) {
    published_ = true;
    return;
  }
  int err = errno;
  if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
    // No RENAME_NOREPLACE here: a hard link fails the same way on a taken name.
    if (::link(temp_.c_str(), final_.c_str()) == 0) {
      published_ = true;
      ::unlink(temp_.c_str());
      return;
    }
    err = errno;
    if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS) {
      // No hard links either (some FUSE file systems): claim the name with
      // an exclusive create, then move over that empty claim only.
      const int claim = ::open(final_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (claim >= 0) {
        ::close(claim);
        if (::rename(temp_.c_str(), final_.c_str()) == 0) {
          published_ = true;
          return;
        }
        err = errno;
        ::unlink(final_.c_str());
        throw system_failure(err, "", "cannot give the ZIP its name");
      }
      err = errno;
    }
  }
  if (err == EEXIST) {
    struct stat st;
    const bool known = ::lstat(final_.c_str(), &st) == 0;
    throw exists(known ? what_is_there(st.st_mode) : "an entry");
  }
  throw system_failure(err, "", "cannot give the ZIP its name");
}

}  // namespace arkvane::archiver
