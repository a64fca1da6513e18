// The archives of one batch as items: a file named more than once (by any
// spelling) is one item, and a multi-volume set named through any of its
// volumes, once or many times, is one item, converted from its first volume
// and disposed of as a whole.
#pragma once

#include <string>
#include <vector>

namespace arkvane {

struct BatchItem {
  std::string path;                  ///< what is converted: the archive, or a set's first volume
  std::vector<std::string> volumes;  ///< what is disposed of after a success (path first)
  /// Part of a multi-volume set (its ZIP is named after the set).
  bool volume_set = false;
  /// A set named only through later volumes whose first volume (`path`) is
  /// not there: nothing can be read, and the first volume is what is missing.
  bool first_volume_missing = false;
  /// The path as the batch first named the item.
  std::string named;
};

/// Groups the batch's paths (quotes already stripped) in the order of first
/// mention. Paths that name the same file (platform::file_identity, else
/// the same path once ".." and links are resolved) are one item, named as
/// first given. Membership in a set comes from the volume headers: RAR4's
/// volume and first-volume flags, RAR5's volume flag and volume number; a
/// RAR4 set made before the first-volume flag existed is recognised by its
/// names. A file named like a later volume that is no volume is a plain
/// archive.
std::vector<BatchItem> group_volume_sets(const std::vector<std::string>& paths);

}  // namespace arkvane
