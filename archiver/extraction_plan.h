// From the headers to what a correct extraction leaves in the folder: one
// step per file header (what to write where) and the final tree that every
// decoder's output is held against.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rar_headers.h"
#include "report.h"

namespace arkvane::archiver {

/// One entry of the folder after a correct extraction.
struct ExpectedNode {
  enum class Kind { File, Directory, Symlink };
  Kind kind = Kind::Directory;
  bool implicit = false;  ///< a folder only because entries lie inside it
  uint64_t size = 0;
  bool size_known = false;
  ExpectedDigest digest;  ///< a file's content, or a RAR4 link's target text
  std::optional<std::string> link_target;  ///< RAR5: from the checksummed header
  std::string entry_name;                  ///< as the archive names it, for messages
};

/// What one file header turns into.
struct PlanStep {
  enum class Action {
    Write,  ///< write the entry at `path` (file, folder or link, by the entry's kind)
    Copy,   ///< `path` gets a copy of the file at `from` (RAR5 file-copy reference)
    Link,   ///< `path` becomes a hard link to `from`
    Skip,   ///< nothing is written (older version, device, unusable name...)
  };
  Action action = Action::Skip;
  std::string path;
  std::string from;
  ExpectedNode node;  ///< what `path` holds right after this step
};

struct PlannedWarning {
  WarningKey key;
  std::string entry;
  std::string what;
};

struct ExtractionPlan {
  std::vector<PlanStep> steps;  ///< one per RarListing::entries, same order
  std::map<std::string, ExpectedNode> tree;
  std::vector<PlannedWarning> warnings;
  std::optional<Finding> refusal;  ///< the archive cannot be extracted at all
};

/// The path a name is written under: '/' separates folders ('\' too in
/// RAR4, where it is the separator; in RAR5 it is part of a name and becomes
/// '_', since neither ZIP nor Windows can hold it), and ".", "..", a leading
/// '/' and drive letters are dropped so that nothing lands outside the folder.
/// On Windows each component is then made one Windows can hold
/// (windows_names.h); there symbolic links are left out (they need a
/// privilege) and hard links become copies of their target.
std::string expected_path(const RarHeaderEntry& e, RarListing::Format format);

ExtractionPlan plan_extraction(const RarListing& listing);

}  // namespace arkvane::archiver
