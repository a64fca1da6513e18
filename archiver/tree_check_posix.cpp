/*
 * Checks an extracted folder on POSIX in one walk: check_tree opens the folder and walk_folder
 * calls Checker::visit for each entry met. visit looks the entry's relative path up in the
 * expected tree, marks that node as met and stores any difference check_node finds. An entry the
 * tree lacks ends the check unless it is a preexisting top-level name, and a path that is also a
 * recorded link is noted as taken. After the walk, result reports in a fixed order: an extra
 * entry, an unreadable folder, then node by node missing entries, unrecorded links and
 * differences, and last a stray record.
 */
#include "tree_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "platform/folder_walk.h"

namespace arkvane::archiver {
namespace {

// Sockets, fifos and devices all read as "a special file" in messages.
const char* kind_name(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return "a file";
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISLNK(st.st_mode)) return "a link";
  return "a special file";
}

/// Holds the entry `leaf` of `dir` (attributes `st`), found at `path`,
/// against what node `node` of the tree promises there.
std::optional<Finding> check_node(int dir, const std::string& leaf, const struct stat& st, const std::string& path,
                                  const ExpectedTree& tree, uint32_t node, bool contents_verified) {
  // Folders are settled here, before tree.content is looked up for the node.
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
      // The buffer is one byte longer than lstat's size; it is cut to the n bytes readlinkat
      // wrote, which include no terminating null.
      std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
      ssize_t n = ::readlinkat(dir, leaf.c_str(), target.data(), target.size());
      if (n < 0) return Finding{ErrorKey::Damaged, path, std::string("the link cannot be read: ") + std::strerror(errno)};
      target.resize(static_cast<size_t>(n));
      return check_link_target(path, target, want);
    }
    case ExpectedNode::Kind::File: {
      if (!S_ISREG(st.st_mode)) return Finding{ErrorKey::Damaged, path, std::string(kind_name(st)) + " instead of a file"};
      // Example: 100 bytes on disk against a header size of 120 gives Short "100 bytes instead of
      // 120".
      if (want.size_known && static_cast<uint64_t>(st.st_size) != want.size)
        return Finding{ErrorKey::Short, path, std::to_string(st.st_size) + " bytes instead of " + std::to_string(want.size)};
      // With no digest in the header there is nothing to compare the content with.
      if (contents_verified || !want.digest.any()) return std::nullopt;
      DigestStream d(want.digest.blake2sp.has_value());
      // The read's errno chooses the error key, so a read failure is not always reported as
      // damage.
      if (!digest_file(dir, leaf, d))
        return Finding{key_for_errno(errno, ErrorKey::Damaged), path, std::string("cannot be read back: ") + std::strerror(errno)};
      if (auto diff = digest_mismatch(d, want.digest); !diff.empty()) return Finding{ErrorKey::Checksum, path, diff};
      return std::nullopt;
    }
  }
  return std::nullopt;
}

/// Walks the folder once (any depth, a handful of descriptors): every
/// entry found is held against the tree at once; what the tree lists and
/// the walk never met is missing.
class Checker : public platform::FolderVisitor {
 public:
  Checker(const ExpectedTree& tree, const std::set<std::string>& preexisting, bool contents_verified,
          const RecordedLinkIndex& recorded)
      : tree_(tree), preexisting_(preexisting), contents_verified_(contents_verified), recorded_(recorded),
        met_(tree.size()) {}

  bool visit(const platform::FolderEntry& e) override {
    // Once an extra entry is found nothing more is checked, since result reports it first.
    if (extra_) return false;
    const uint32_t node = tree_.find(e.rel);
    if (node == kNoIndex) {
      // What was in the folder before is not the archive's.
      if (e.depth == 1 && preexisting_.count(e.rel)) return false;
      extra_ = Finding{ErrorKey::Damaged, e.rel, "extracted, but not listed in the archive's headers"};
      return false;
    }
    // Marked before the recorded test, so a taken path is not also reported as missing.
    met_[node] = true;
    if (recorded_.contains(e.rel)) {
      differences_.emplace(node, RecordedLinkIndex::taken(e.rel, kind_name(e.st)));
      return false;
    }
    if (auto f = check_node(e.dirfd, e.leaf, e.st, e.rel, tree_, node, contents_verified_))
      differences_.emplace(node, std::move(*f));
    return true;
  }

  void failed(const std::string& rel, int err, const char* doing) override {
    // Only the first failure the walk reports is kept.
    if (!unreadable_) unreadable_ = Finding{key_for_errno(err, ErrorKey::Damaged), rel, std::string(doing) + ": " + std::strerror(err)};
  }

  /// The first difference: something not listed, a folder that could not
  /// be read, else the first node of the tree that is missing or differs.
  std::optional<Finding> result() const {
    if (extra_) return extra_;
    if (unreadable_) return unreadable_;
    // Nodes are scanned in index order, so the difference reported is the lowest node's, not the
    // first the walk met.
    for (uint32_t i = 0; i < tree_.size(); ++i) {
      if (!met_[i]) {
        if (tree_[i].kind != ExpectedNode::Kind::Symlink)
          return Finding{ErrorKey::Missing, tree_.path(i), "listed in the headers but not extracted"};
        // A link missing on disk is accepted when it is recorded with its entry's target.
        if (auto d = recorded_.absent_link(tree_, i)) return d;
      }
      if (auto d = differences_.find(i); d != differences_.end()) return d->second;
    }
    return recorded_.stray(tree_);
  }

 private:
  const ExpectedTree& tree_;
  const std::set<std::string>& preexisting_;
  const bool contents_verified_;
  const RecordedLinkIndex& recorded_;
  // Indexed by node; set for each node the walk found.
  std::vector<bool> met_;  // by node: found by the walk
  std::map<uint32_t, Finding> differences_;
  std::optional<Finding> extra_, unreadable_;
};

}  // namespace

std::optional<Finding> check_tree(const std::string& folder, const ExpectedTree& tree,
                                  const std::set<std::string>& preexisting, bool contents_verified,
                                  const std::vector<RecordedLink>& recorded) {
  // On failure the finding's empty path stands for the folder itself.
  int root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return Finding{key_for_errno(errno, ErrorKey::Damaged), "", "cannot open " + folder + ": " + std::strerror(errno)};
  // index borrows recorded, which outlives the walk and result below.
  const RecordedLinkIndex index(recorded);
  Checker checker(tree, preexisting, contents_verified, index);
  platform::walk_folder(root, checker);
  ::close(root);
  return checker.result();
}

}  // namespace arkvane::archiver
