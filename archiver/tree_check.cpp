/*
 * Holds the link checks shared by both systems' tree checks. check_link_target compares a link's
 * target as text, or by size and digest when the entry keeps the target in its data.
 * RecordedLinkIndex maps recorded links by path, so a walk can tell recorded missing links from
 * absent ones and find records that match no link of the tree.
 */
#include "tree_check.h"

namespace arkvane::archiver {

std::optional<Finding> check_link_target(const std::string& path, const std::string& target,
                                         const RarHeaderEntry& want) {
  // Example: an expected target "lib/a.so" against "lib/b.so" on disk gives a Checksum finding
  // naming both.
  if (!want.target_in_data) {
    if (target != want.target)
      return Finding{ErrorKey::Checksum, path, "the link points to \"" + target + "\" instead of \"" + want.target + "\""};
    return std::nullopt;
  }
  // Size is compared before the digest, so a truncated target is reported as Short.
  if (want.size_known && target.size() != want.size)
    return Finding{ErrorKey::Short, path,
                   "the link's target has " + std::to_string(target.size()) + " bytes instead of " + std::to_string(want.size)};
  DigestStream d(false);
  d.update(target.data(), target.size());
  if (auto diff = digest_mismatch(d, want.digest); !diff.empty()) return Finding{ErrorKey::Checksum, path, "link target: " + diff};
  return std::nullopt;
}

// by_path_ points into links_, so the vector passed in must outlive this index unchanged; for a
// duplicate path emplace keeps the first.
RecordedLinkIndex::RecordedLinkIndex(const std::vector<RecordedLink>& links) : links_(links) {
  for (const auto& l : links) by_path_.emplace(l.path, &l);
}

Finding RecordedLinkIndex::taken(const std::string& path, const std::string& what) {
  return Finding{ErrorKey::Damaged, path, "recorded as a link that could not be made, but " + what + " is at its path"};
}

std::optional<Finding> RecordedLinkIndex::absent_link(const ExpectedTree& tree, uint32_t node) const {
  const std::string path = tree.path(node);
  const auto it = by_path_.find(path);
  if (it == by_path_.end()) return Finding{ErrorKey::Missing, path, "listed in the headers but not extracted"};
  return check_link_target(path, it->second->target, tree.content(node));
}

std::optional<Finding> RecordedLinkIndex::stray(const ExpectedTree& tree) const {
  for (const auto& l : links_) {
    const uint32_t node = tree.find(l.path);
    // A record whose path the tree lacks, or names a folder or file there, is stray.
    if (node == kNoIndex || tree[node].kind != ExpectedNode::Kind::Symlink)
      return Finding{ErrorKey::Damaged, l.path, "recorded as a link, but the archive has no link there"};
  }
  return std::nullopt;
}

}  // namespace arkvane::archiver
