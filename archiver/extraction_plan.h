// From the headers to what a correct extraction leaves in the folder: one
// step per file header (what to write where) and the final tree that every
// decoder's output is held against.
//
// The plan's invariant: every entry with content has a node of its own in
// the tree, so that after a correct extraction it is in the folder exactly
// once, under some path; and since `res/7z x` exits 0 only when the folder
// is exactly that tree, it exits 0 only when every entry with content is
// there. Content is a file's data, a link's target, and a hard link's or
// file copy's target's data when that target is in the archive; an older
// version counts unless its BLAKE2sp and size equal the kept version's (a
// CRC32 alone is no proof: anyone can give other bytes the same one). An
// entry's kind follows its data: one whose header carries data is a file,
// whatever its mode, attributes or folder flag say (a device, FIFO or
// socket, or a "folder"), so that no reading of those fields can drop it
// (nor a decoder that takes it for a folder: its data is read all the
// same, or the archive fails). Nothing is
// dropped to settle a name: an entry whose name cannot be kept as it is (a
// clash with another entry, a file where a folder must be, "..", a drive
// prefix, a name that decodes to nothing, a component longer than the
// system holds; on Windows also a name it forbids or one that differs from
// another only in letter case) keeps its content under a free name beside
// where it belonged, "name (2).ext", and a RENAMED warning names both.
// Entries without content (devices, FIFOs and sockets without data, links
// to files the archive does not hold) are left out with a SKIPPED warning.
//
// Cost: planning is linear in the total length of the names (one index from
// a folder and a name to its node; paths are never keys), and an archive
// beyond the limits below is refused before anything is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rar_headers.h"
#include "report.h"

namespace arkvane::archiver {

/// Limits against hostile headers, far beyond real archives; beyond one the
/// plan is refused with ErrorKey::TooLarge (and kMaxEntries, rar_headers.h).
constexpr size_t kMaxPathBytes = 4096;   ///< an entry's name, in bytes
constexpr size_t kMaxPathLevels = 1024;  ///< an entry's name, in '/'-separated components
/// A component longer than this is shortened: bytes on Linux, UTF-16 units
/// on Windows (what each system holds).
constexpr size_t kMaxComponent = 255;

constexpr uint32_t kNoIndex = UINT32_MAX;

/// One entry of the folder after a correct extraction.
struct ExpectedNode {
  enum class Kind : uint8_t { File, Directory, Symlink };
  Kind kind = Kind::Directory;
  bool implicit = false;      ///< a folder only because entries lie inside it
  uint32_t parent = kNoIndex;   ///< the folder it is in; kNoIndex at the top
  uint32_t entry = kNoIndex;    ///< the listing's entry written here (none for implicit folders)
  uint32_t content = kNoIndex;  ///< the entry whose size, checksum or link target it holds
  std::string name;             ///< this component, as it is spelled in the folder
};

/// The folder's final tree: nodes by index, each knowing its parent, and an
/// index from (folder, name) to the node the system takes that name for
/// (the same bytes on Linux; on Windows the same name without letter case).
/// It refers to the listing it was planned from, which must outlive it.
class ExpectedTree {
 public:
  explicit ExpectedTree(const RarListing& listing) : listing_(&listing) {}

  size_t size() const { return nodes_.size(); }
  const ExpectedNode& operator[](uint32_t i) const { return nodes_[i]; }
  /// The node's '/'-separated path below the folder.
  std::string path(uint32_t i) const;
  /// The node at `path`, spelled exactly as planned, or kNoIndex.
  uint32_t find(std::string_view path) const;
  bool contains(std::string_view path) const { return find(path) != kNoIndex; }
  /// The entry whose content node `i` must hold (files and links only).
  const RarHeaderEntry& content(uint32_t i) const { return listing_->entries[nodes_[i].content]; }

  // Building, for the planner.
  /// The child of `parent` that the system takes `name` for, or kNoIndex.
  uint32_t child(uint32_t parent, std::string_view name) const;
  /// `name` as the system compares names: itself on Linux, without letter
  /// case on Windows.
  std::string key_of(std::string_view name) const;
  /// Adds a node whose name no child of its parent takes yet.
  uint32_t add(ExpectedNode node);
  /// A folder takes the name of node `file`, which moves to `new_name`
  /// (free beside it); returns the folder's index.
  uint32_t displace(uint32_t file, ExpectedNode folder, std::string new_name);
  /// For changes other than the name.
  ExpectedNode& at(uint32_t i) { return nodes_[i]; }
  /// Room for `nodes` nodes, ahead of adding them.
  void reserve(size_t nodes);

 private:
  std::string_view key(uint32_t i) const;
  size_t hash(uint32_t parent, std::string_view key) const;
  /// The slot that holds (parent, key), or the empty one where it would go.
  size_t slot(uint32_t parent, std::string_view key) const;
  void index(uint32_t i);
  void grow();

  const RarListing* listing_;
  std::vector<ExpectedNode> nodes_;
#ifdef _WIN32
  std::vector<std::string> keys_;  // each node's name without letter case
#endif
  std::vector<uint32_t> slots_;  // open addressing: node indices, kNoIndex empty
};

/// What one file header turns into.
struct PlanStep {
  enum class Action : uint8_t {
    Write,  ///< write the entry at `node` (file, folder or link, by the node's kind)
    Copy,   ///< `node` gets a copy of the file at `from` (file-copy reference; on Windows hard links too)
    Link,   ///< `node` becomes a hard link to `from`
    Skip,   ///< nothing is written (no content, or an older version proved equal to the kept one)
  };
  Action action = Action::Skip;
  /// Copy and Link whose target comes later in the archive: done once every
  /// entry has been written, since decoders write in the archive's order.
  bool deferred = false;
  uint32_t node = kNoIndex;
  uint32_t from = kNoIndex;  ///< Copy, Link: the node of the file whose content it repeats
};

struct PlannedWarning {
  WarningKey key;
  std::string entry;
  std::string what;
};

struct ExtractionPlan {
  explicit ExtractionPlan(const RarListing& listing) : tree(listing) {}
  std::vector<PlanStep> steps;  ///< one per RarListing::entries, same order
  ExpectedTree tree;
  std::vector<PlannedWarning> warnings;  ///< in the order of the entries
  std::optional<Finding> refusal;        ///< the archive cannot be extracted at all
  std::string path(const PlanStep& s) const { return tree.path(s.node); }
};

/// Names become paths inside the folder: '/' separates folders ('\' too in
/// RAR4, where it is the separator; in RAR5 it is part of a name and becomes
/// '_', since neither ZIP nor Windows can hold it); empty, "." and ".."
/// components, a leading '/' and a drive prefix are dropped so that nothing
/// lands outside the folder, and a NUL ends a name; RAR5's older versions
/// get RAR's own name for them, "name;N". A name of which nothing is left
/// keeps its last component with '.' and ':' as '_' ("__" for ".."), or
/// "_". A component longer than kMaxComponent is shortened, never inside a
/// character, keeping its extension: its bytes that are no UTF-8 become '_'
/// first, so that it never shrinks to nothing or to a hidden ".ext". On
/// Windows, where names are UTF-16, such bytes always become '_', and each
/// component is then one Windows can hold (windows_names.h); hard links
/// become copies of their target. A symbolic link keeps its target as the archive gives it, on
/// Windows too: where it leads is judged before packing, on both systems,
/// by the program's own link check.
ExtractionPlan plan_extraction(const RarListing& listing);

/// Whether the symbolic link at node `link`, with `target` ('/' or '\'
/// separated), leads to a folder of the plan: Windows makes a link to a
/// folder as a folder link, which the target's kind alone cannot tell
/// while the target is not written yet. Links on the way are followed in
/// the plan; an absolute target, one above the folder, a name the plan
/// lacks or a loop lead to no folder.
bool link_leads_to_folder(const ExpectedTree& tree, uint32_t link, std::string_view target);

/// "stem (n).ext" for a name (n >= 2), shortened as needed so that it stays
/// within kMaxComponent: the free name an entry gets beside a taken one.
std::string numbered_name(std::string_view name, uint32_t n);

/// The name shortened to kMaxComponent, keeping its extension; bytes that
/// are no UTF-8 become '_' when it is shortened, so that neither its start
/// nor its extension is lost. Never empty for a name that is not.
std::string fitted_name(std::string_view name);

}  // namespace arkvane::archiver
