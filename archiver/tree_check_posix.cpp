#include "tree_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace arkvane::archiver {
namespace {

/// Every path below `dirfd`, relative, without following links.
bool list_tree(int dirfd, const std::string& prefix, std::vector<std::string>& out, int& err) {
  int fd = ::dup(dirfd);
  DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!d) {
    err = errno;
    if (fd >= 0) ::close(fd);
    return false;
  }
  std::vector<std::string> subdirs;
  while (dirent* de = ::readdir(d)) {
    const std::string n = de->d_name;
    if (n == "." || n == "..") continue;
    out.push_back(prefix + n);
    struct stat st;
    if (::fstatat(dirfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) subdirs.push_back(n);
  }
  ::closedir(d);
  for (const auto& n : subdirs) {
    int sub = ::openat(dirfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      err = errno;
      return false;
    }
    const bool ok = list_tree(sub, prefix + n + "/", out, err);
    ::close(sub);
    if (!ok) return false;
  }
  return true;
}

const char* kind_name(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return "a file";
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISLNK(st.st_mode)) return "a link";
  return "a special file";
}

std::optional<Finding> check_node(int root, const ExpectedTree& tree, uint32_t node, bool contents_verified) {
  const std::string path = tree.path(node);
  struct stat st;
  if (::fstatat(root, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Finding{ErrorKey::Missing, path, "listed in the headers but not extracted"};
  if (tree[node].kind == ExpectedNode::Kind::Directory) {
    if (!S_ISDIR(st.st_mode)) return Finding{ErrorKey::Damaged, path, std::string(kind_name(st)) + " instead of a folder"};
    return std::nullopt;
  }
  const RarHeaderEntry& want = tree.content(node);
  switch (tree[node].kind) {
    case ExpectedNode::Kind::Directory:
      if (!S_ISDIR(st.st_mode)) return Finding{ErrorKey::Damaged, path, std::string(kind_name(st)) + " instead of a folder"};
      return std::nullopt;
    case ExpectedNode::Kind::Symlink: {
      if (!S_ISLNK(st.st_mode)) return Finding{ErrorKey::Damaged, path, std::string(kind_name(st)) + " instead of a link"};
      std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
      ssize_t n = ::readlinkat(root, path.c_str(), target.data(), target.size());
      if (n < 0) return Finding{ErrorKey::Damaged, path, std::string("the link cannot be read: ") + std::strerror(errno)};
      target.resize(static_cast<size_t>(n));
      if (!want.target_in_data && target != want.target)
        return Finding{ErrorKey::Checksum, path, "the link points to \"" + target + "\" instead of \"" + want.target + "\""};
      if (want.target_in_data) {
        if (want.size_known && target.size() != want.size)
          return Finding{ErrorKey::Short, path, "the link's target has " + std::to_string(target.size()) + " bytes instead of " + std::to_string(want.size)};
        DigestStream d(false);
        d.update(target.data(), target.size());
        if (auto diff = digest_mismatch(d, want.digest); !diff.empty()) return Finding{ErrorKey::Checksum, path, "link target: " + diff};
      }
      return std::nullopt;
    }
    case ExpectedNode::Kind::File: {
      if (!S_ISREG(st.st_mode)) return Finding{ErrorKey::Damaged, path, std::string(kind_name(st)) + " instead of a file"};
      if (want.size_known && static_cast<uint64_t>(st.st_size) != want.size)
        return Finding{ErrorKey::Short, path, std::to_string(st.st_size) + " bytes instead of " + std::to_string(want.size)};
      if (contents_verified || !want.digest.any()) return std::nullopt;
      DigestStream d(want.digest.blake2sp.has_value());
      if (!digest_file(root, path, d))
        return Finding{key_for_errno(errno, ErrorKey::Damaged), path, std::string("cannot be read back: ") + std::strerror(errno)};
      if (auto diff = digest_mismatch(d, want.digest); !diff.empty()) return Finding{ErrorKey::Checksum, path, diff};
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Finding> check_tree(const std::string& folder, const ExpectedTree& tree,
                                  const std::set<std::string>& preexisting, bool contents_verified) {
  int root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return Finding{key_for_errno(errno, ErrorKey::Damaged), "", "cannot open " + folder + ": " + std::strerror(errno)};
  std::vector<std::string> found;
  int err = 0;
  std::optional<Finding> result;
  if (!list_tree(root, "", found, err)) {
    result = Finding{key_for_errno(err, ErrorKey::Damaged), "", std::string("cannot list the folder: ") + std::strerror(err)};
  } else {
    for (const auto& p : found) {
      const std::string top = p.substr(0, p.find('/'));
      if (!tree.contains(top) && preexisting.count(top)) continue;
      if (!tree.contains(p)) {
        result = Finding{ErrorKey::Damaged, p, "extracted, but not listed in the archive's headers"};
        break;
      }
    }
    for (uint32_t i = 0; !result && i < tree.size(); ++i) result = check_node(root, tree, i, contents_verified);
  }
  ::close(root);
  return result;
}

}  // namespace arkvane::archiver
