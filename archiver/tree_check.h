// Holding an extracted folder against the tree the headers promise.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "extraction_plan.h"

namespace arkvane::archiver {

/// Compares `folder` with `tree`: every expected entry present with its
/// kind, size and checksum (or link target), and nothing else. When
/// `contents_verified` is set, file contents were already checked while
/// they were written and only kinds, sizes and names are looked at;
/// otherwise every file is read back. Returns the first difference.
/// Top-level names in `preexisting` were in the folder before and are not
/// the archive's (unless the tree lists them).
std::optional<Finding> check_tree(const std::string& folder,
                                  const ExpectedTree& tree,
                                  const std::set<std::string>& preexisting, bool contents_verified);

}  // namespace arkvane::archiver
