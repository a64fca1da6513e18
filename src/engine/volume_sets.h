// The archives of one batch as items: a multi-volume set named through any
// of its volumes, once or many times, is one item, converted from its first
// volume and disposed of as a whole.
#pragma once

#include <string>
#include <vector>

namespace arkvane {

struct BatchItem {
  std::string path;                  ///< what is converted: the archive, or a set's first volume
  std::vector<std::string> volumes;  ///< what is disposed of after a success (path first)
};

/// Groups the batch's paths (quotes already stripped) in the order of first
/// mention. Membership comes from the volume headers: RAR4's volume and
/// first-volume flags, RAR5's volume flag and volume number; a RAR4 set made
/// before the first-volume flag existed is recognised by its names. A plain
/// archive named twice stays two items; a file named like a later volume
/// that is no volume is a plain archive.
std::vector<BatchItem> group_volume_sets(const std::vector<std::string>& paths);

}  // namespace arkvane
