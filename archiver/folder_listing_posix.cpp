#include "folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pack_failure.h"

namespace arkvane::archiver {
namespace {

class DirStream {
 public:
  explicit DirStream(DIR* d) : d_(d) {}
  ~DirStream() {
    if (d_) ::closedir(d_);
  }
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  DIR* get() const { return d_; }

 private:
  DIR* d_;
};

std::string read_link_at(int dirfd, const char* name, const std::string& entry) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dirfd, name, target.data(), target.size());
    if (n < 0) throw system_failure(errno, entry, "cannot read the link");
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

class Walker {
 public:
  Walker(Listing& out, uint64_t skip_dev, uint64_t skip_ino)
      : out_(out), skip_dev_(skip_dev), skip_ino_(skip_ino) {}

  /// Adds the entry `leaf` of the folder `dirfd` as `name`; descends into folders.
  void add(int dirfd, const char* leaf, const std::string& name, const std::string& path) {
    struct stat st;
    if (::fstatat(dirfd, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0)
      throw system_failure(errno, name, "cannot read the entry's attributes");
    if (st.st_dev == skip_dev_ && st.st_ino == skip_ino_) return;
    SourceEntry e;
    e.name = name;
    e.path = path;
    e.mode = st.st_mode;
    e.mtime = st.st_mtim.tv_sec;
    e.mtime_ns = st.st_mtim.tv_nsec;
    e.device = st.st_dev;
    e.inode = st.st_ino;
    if (S_ISREG(st.st_mode)) {
      e.kind = SourceEntry::Kind::File;
      e.size = static_cast<uint64_t>(st.st_size);
    } else if (S_ISLNK(st.st_mode)) {
      e.kind = SourceEntry::Kind::Symlink;
      e.link_target = read_link_at(dirfd, leaf, name);
      e.size = e.link_target.size();
    } else if (S_ISDIR(st.st_mode)) {
      e.kind = SourceEntry::Kind::Directory;
    } else {
      out_.skipped.push_back({name, "not a file, folder or link (a device, FIFO or socket)"});
      return;
    }
    out_.entries.push_back(std::move(e));
    if (S_ISDIR(st.st_mode)) {
      const int fd = ::openat(dirfd, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) throw system_failure(errno, name, "cannot open the folder");
      add_children(fd, name + "/", path + "/");
    }
  }

  /// Adds what the folder `fd` holds (and takes `fd` over), names prefixed.
  void add_children(int fd, const std::string& name_prefix, const std::string& path_prefix) {
    DirStream dir(::fdopendir(fd));
    if (!dir.get()) {
      const int err = errno;
      ::close(fd);
      throw system_failure(err, strip_slash(name_prefix), "cannot read the folder");
    }
    std::vector<std::string> leaves;
    for (;;) {
      errno = 0;
      const dirent* d = ::readdir(dir.get());
      if (!d) {
        if (errno != 0) throw system_failure(errno, strip_slash(name_prefix), "cannot read the folder");
        break;
      }
      const std::string leaf = d->d_name;
      if (leaf == "." || leaf == "..") continue;
      leaves.push_back(leaf);
    }
    for (const auto& leaf : leaves)
      add(::dirfd(dir.get()), leaf.c_str(), name_prefix + leaf, path_prefix + leaf);
  }

 private:
  static std::string strip_slash(const std::string& s) {
    return s.empty() || s.back() != '/' ? s : s.substr(0, s.size() - 1);
  }

  Listing& out_;
  uint64_t skip_dev_;
  uint64_t skip_ino_;
};

}  // namespace

Listing list_sources(const std::vector<Source>& sources, uint64_t skip_device, uint64_t skip_inode) {
  Listing out;
  Walker walker(out, skip_device, skip_inode);
  for (const auto& s : sources) {
    if (s.contents_only) {
      const int fd = ::open(s.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) throw system_failure(errno, "", "cannot open the folder " + s.path);
      walker.add_children(fd, "", s.path == "/" ? "/" : s.path + "/");
    } else {
      const std::string name = base_name(s.path);
      if (name.empty() || name == "." || name == ".." || name == "/")
        throw PackFailure(Key::Damaged, "", "a source needs a name of its own: " + s.path);
      walker.add(AT_FDCWD, s.path.c_str(), name, s.path);
    }
  }
  finish_listing(out);
  return out;
}

}  // namespace arkvane::archiver
