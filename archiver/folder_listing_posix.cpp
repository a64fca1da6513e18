/*
 * Builds the POSIX listing: list_sources hands each Source to one Walker, which reads every
 * entry's attributes without following a link and records it in the shared Listing. A named source
 * is looked up from the working folder and, if it is a folder, opened and checked against that
 * lookup before platform::walk_folder walks it. A contents_only source is opened and walked
 * directly, with an empty name prefix. walk_folder calls visit for each entry and failed on an
 * error, and both use the prefixes that add_contents set just before the walk. finish_listing then
 * sorts the result and refuses duplicate names.
 */
#include "folder_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pack_failure.h"
#include "platform/folder_walk.h"

namespace arkvane::archiver {
namespace {

// Doubles the buffer until readlinkat returns fewer bytes than it holds, since readlinkat does not
// give the target's length and a full buffer may be cut short. A 300-byte target returns 256 from
// the first buffer, then 300 from a 512-byte one, which is trimmed to 300.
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

/// Lists what the folders below a source hold; any depth, a handful of
/// descriptors (platform/folder_walk.h).
class Walker : public platform::FolderVisitor {
 public:
  Walker(Listing& out, uint64_t skip_dev, uint64_t skip_ino)
      : out_(out), skip_dev_(skip_dev), skip_ino_(skip_ino) {}

  /// Adds the source `path` itself as `name`, and what it holds.
  void add_source(const std::string& path, const std::string& name) {
    struct stat st;
    if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      throw system_failure(errno, name, "cannot read the entry's attributes");
    // add returns false for the ZIP itself and for devices, FIFOs and sockets, so a folder is
    // descended into only when its own entry went into the listing.
    if (add(AT_FDCWD, path.c_str(), st, name, path, path.size()) && S_ISDIR(st.st_mode)) {
      // Opening by path again could reach another entry than the one just looked up. O_NOFOLLOW
      // refuses a link there, and the device and inode comparison below catches a folder that was
      // swapped.
      const FileCloser fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (fd.get() < 0) throw system_failure(errno, name, "cannot open the folder");
      struct stat now;
      if (::fstat(fd.get(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        throw PackFailure(Key::Damaged, name, "the folder was replaced while it was read");
      // root_size is the source path's length: for "src/a" it is 5, so a child "src/a/x" is
      // reached by names below the opened folder.
      add_contents(fd.get(), name + "/", path + "/", path.size());
    }
  }

  /// Adds what the open folder `fd` holds, names and paths prefixed.
  void add_contents(int fd, const std::string& name_prefix, const std::string& path_prefix, size_t root_size) {
    // These are members because visit and failed receive only the entry's relative name. They
    // apply to the whole walk_folder call that follows.
    name_prefix_ = name_prefix;
    path_prefix_ = path_prefix;
    root_size_ = root_size;
    platform::walk_folder(fd, *this);
  }

  bool visit(const platform::FolderEntry& e) override {
    return add(e.dirfd, e.leaf.c_str(), e.st, name_prefix_ + e.rel, path_prefix_ + e.rel, root_size_);
  }

  void failed(const std::string& rel, int err, const char* doing) override {
    const std::string name = name_prefix_ + rel;
    // A trailing '/' is dropped so the message names a folder the way its entry is named:
    // "src/sub/" becomes "src/sub".
    throw system_failure(err, !name.empty() && name.back() == '/' ? name.substr(0, name.size() - 1) : name, doing);
  }

 private:
  /// Adds the entry `leaf` of `dirfd`; whether it went in.
  bool add(int dirfd, const char* leaf, const struct stat& st, const std::string& name, const std::string& path,
           size_t root_size) {
    // The ZIP being written is recognised by device and inode, whatever path leads to it.
    // Returning false keeps it out of the listing and out of the descent.
    if (st.st_dev == skip_dev_ && st.st_ino == skip_ino_) return false;
    SourceEntry e;
    e.name = name;
    e.path = path;
    e.root_size = root_size;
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
      // The target is read by leaf name relative to dirfd, the same folder that gave the stat.
      e.link_target = read_link_at(dirfd, leaf, name);
      e.size = e.link_target.size();
    } else if (S_ISDIR(st.st_mode)) {
      e.kind = SourceEntry::Kind::Directory;
    } else {
      out_.skipped.push_back({name, "not a file, folder or link (a device, FIFO or socket)"});
      return false;
    }
    out_.entries.push_back(std::move(e));
    return true;
  }

  Listing& out_;
  uint64_t skip_dev_;
  uint64_t skip_ino_;
  std::string name_prefix_, path_prefix_;
  size_t root_size_ = 0;
};

}  // namespace

Listing list_sources(const std::vector<Source>& sources, uint64_t skip_device, uint64_t skip_inode) {
  Listing out;
  Walker walker(out, skip_device, skip_inode);
  for (const auto& s : sources) {
    if (s.contents_only) {
      const FileCloser fd(::open(s.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      // No entry name is given, since a contents_only source has no name of its own in the ZIP.
      if (fd.get() < 0) throw system_failure(errno, "", "cannot open the folder " + s.path);
      // Names start at the ZIP's top level. For "/" the path prefix stays "/", so children are
      // "/etc" rather than "//etc".
      walker.add_contents(fd.get(), "", s.path == "/" ? "/" : s.path + "/", s.path.size());
    } else {
      const std::string name = base_name(s.path);
      // base_name("a/b/") is "b" and is accepted. ".", ".." and "/" give no name of their own and
      // are refused.
      if (name.empty() || name == "." || name == ".." || name == "/")
        throw PackFailure(Key::Damaged, "", "a source needs a name of its own: " + s.path);
      walker.add_source(s.path, name);
    }
  }
  // Sorting and the duplicate check run once every source is listed, so a clash across sources is
  // found: "x/data" and "y/data" would both give "data".
  finish_listing(out);
  return out;
}

}  // namespace arkvane::archiver
