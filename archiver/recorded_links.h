// Symbolic links that `x` could not make, kept in a file beside the folder
// instead (the switch -arkvane-links=FILE), so that an archive with links
// still converts where the system makes none (Windows without Developer
// Mode or elevation, wine, a file system without links). A ZIP holds a link
// as an entry of its own, so nothing needs to exist on disk for it: `a`,
// given the same file, packs each recorded link as the link entry it packs
// for a real one.
//
// The record's invariant: a link is either made on disk or recorded, never
// both and never neither (the tree check holds the folder plus the record
// against the plan); nothing is made on disk in a recorded link's place, and
// nothing is ever followed through it. The record file never lies inside
// the folder it speaks of, so it is never extracted over or packed as
// content.
//
// The file's text, UTF-8 names, any byte allowed in them:
//   arkvane-links 1\n                                      (once, first)
//   L <path bytes> <target bytes>\n<path><target>\n         (a link)
//   T <path bytes> <seconds> <nanoseconds>\n<path>\n        (its time, later)
// The lengths are decimal byte counts, so a name holding a newline or a
// blank is read back exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "native_file.h"
#include "report.h"

namespace arkvane::archiver {

/// One link of the archive recorded instead of made.
struct RecordedLink {
  std::string path;    ///< below the folder, '/'-separated, as the plan names it
  std::string target;  ///< as the archive has it: relative stays relative, '\' is kept
  bool has_time = false;
  int64_t seconds = 0;  ///< with has_time: the archive entry's modification time
  long nanoseconds = 0;
};

/// What a record holds, or why it cannot be read (`error` not empty).
struct LinkRecordContents {
  std::vector<RecordedLink> links;  ///< in the order they were recorded
  std::string error;
};

/// Parses a record's text. Refused: a missing or unknown first line, a
/// length that runs past the end, a path that is empty, absolute, holds an
/// empty, "." or ".." component or a NUL (on Windows also '\' or ':'), a
/// path recorded twice, and a time for a path never recorded: a record is
/// only ever written by `x`, so anything else is not one.
LinkRecordContents parse_link_record(std::string_view text);

/// Reads and parses the record file `file` (parse_link_record).
LinkRecordContents read_link_record(const std::string& file);

/// The text of one link, and of one link's time, as the record holds them.
std::string link_record_header();
std::string link_record_entry(const std::string& path, const std::string& target);
std::string link_record_time(const std::string& path, int64_t seconds, long nanoseconds);

/// The record `x` writes. Created new (never over an existing file) with
/// the first line only; links are appended as they are met.
class LinkRecorder {
 public:
  /// Creates `file`: EXISTS when anything is there, else the system's
  /// reason. The recorder is usable only without a finding.
  explicit LinkRecorder(const std::string& file);
  ~LinkRecorder();
  LinkRecorder(const LinkRecorder&) = delete;
  LinkRecorder& operator=(const LinkRecorder&) = delete;

  const std::optional<Finding>& failure() const { return failure_; }
  const std::string& file() const { return file_; }

  /// Records the link at `rel` to `target`; an empty string, else the
  /// reason (last_system_error() says why).
  std::string add(const std::string& rel, const std::string& target);
  /// Whether this process recorded `rel`.
  bool holds(const std::string& rel) const { return recorded_.count(rel) > 0; }
  /// The time of the recorded link `rel`.
  std::string set_time(const std::string& rel, int64_t seconds, long nanoseconds);
  /// Back to the first line alone: a decoder that runs after a failed one
  /// (whose folder was emptied) starts from an empty record too.
  std::string reset();

 private:
  std::string append(const std::string& text);

  std::string file_;
  NativeFile fd_ = kNoFile;
  std::optional<Finding> failure_;
  std::unordered_set<std::string> recorded_;
};

/// The recorder of this process's extraction, or none. `x` sets it from its
/// switch before any decoder runs; SafeTree records through it the links the
/// system refuses, and without it such a link fails the extraction
/// (NO_LINKS), so that `res/7z` used by hand never silently drops a link.
LinkRecorder* link_recorder();
void use_link_recorder(LinkRecorder* recorder);

/// Whether `file` lies inside `folder`, or is it, by their paths made
/// absolute and normal ("a/../b" is "b"): a record there would be taken for
/// content.
bool lies_inside(const std::string& file, const std::string& folder);

}  // namespace arkvane::archiver
