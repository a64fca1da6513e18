// Holding an extracted folder against the tree the headers promise.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "extraction_plan.h"
#include "recorded_links.h"

namespace arkvane::archiver {

/// Compares `folder` plus the links `recorded` instead of made
/// (recorded_links.h) with `tree`: every expected entry present with its
/// kind, size and checksum (or link target), and nothing else. A link of
/// the tree is either on disk as a link or recorded, exactly once; a
/// recorded link must be a link of the tree, with its target, and nothing
/// may be on disk at its path. When
/// `contents_verified` is set, file contents were already checked while
/// they were written and only kinds, sizes and names are looked at;
/// otherwise every file is read back. Returns the first difference.
/// Top-level names in `preexisting` were in the folder before and are not
/// the archive's (unless the tree lists them).
std::optional<Finding> check_tree(const std::string& folder,
                                  const ExpectedTree& tree,
                                  const std::set<std::string>& preexisting, bool contents_verified,
                                  const std::vector<RecordedLink>& recorded = {});

// Shared by both systems' checks (tree_check.cpp).

/// A link's target, as read from disk or from the record, against its
/// entry's: the target itself, or for a RAR4 link whose target is its data,
/// that data's size and checksum.
std::optional<Finding> check_link_target(const std::string& path, const std::string& target,
                                         const RarHeaderEntry& want);

/// The recorded links by path, held against the tree.
class RecordedLinkIndex {
 public:
  explicit RecordedLinkIndex(const std::vector<RecordedLink>& links);
  bool contains(const std::string& path) const { return by_path_.count(path) > 0; }
  /// Something, `what` ("a file"...), is on disk where a link is recorded.
  static Finding taken(const std::string& path, const std::string& what);
  /// Node `node`, a link of the tree that is not on disk: nothing when it
  /// is recorded with the entry's target; else what differs, or MISSING.
  std::optional<Finding> absent_link(const ExpectedTree& tree, uint32_t node) const;
  /// The first recorded link that is no link of the tree, if any.
  std::optional<Finding> stray(const ExpectedTree& tree) const;

 private:
  const std::vector<RecordedLink>& links_;
  std::unordered_map<std::string, const RecordedLink*> by_path_;
};

}  // namespace arkvane::archiver
