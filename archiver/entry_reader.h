// What a decoder gives the extraction: the archive's entries in order, each
// with its data. The writing side (extraction.h) is shared by every decoder
// that runs in this program; a reader only decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report.h"

namespace arkvane::archiver {

/// One entry as the decoder read it, before its data.
struct ReadEntry {
  /// Its path in UTF-8, in every form the decoder offers (libarchive on
  /// Windows gives two); empty when it read no name.
  std::vector<std::string> names;
  /// The decoder found the entry at the header's own place in the archive:
  /// it is that header's entry whatever its names say.
  bool at_header = false;
  bool directory = false;
  /// RAR4 links: the target, which is the entry's data.
  std::string link_target;
  bool mtime_set = false;
  int64_t mtime = 0;
  long mtime_nsec = 0;
  uint32_t permissions = 0;  ///< the mode's permission bits
  /// Where the header lies in the decoder's input: a reader that returns a
  /// header no further on than the last one is looping.
  int64_t header_position = 0;
};

/// A piece of an entry's data, or its end, or the decoder's failure.
struct DataBlock {
  enum class Kind { Data, End, Failed };
  Kind kind = Kind::End;
  const char* data = nullptr;
  size_t size = 0;
  int64_t offset = 0;  ///< where in the file the piece goes; a jump is a hole (zeros)
};

/// A decoder's view of the archive. Its promise: entries come in the
/// archive's order, each once; after `next`, the entry's data comes through
/// `read` (until End or Failed) or is passed over by `skip`. A reader never
/// judges content: every byte it returns is checked by the writing side.
class EntryReader {
 public:
  enum class Next { Entry, End, Failed };
  virtual ~EntryReader() = default;
  /// The decoder's name in messages ("libarchive", "libunarr").
  virtual const char* decoder() const = 0;
  /// Opens the set's volumes; nothing, or why it cannot read them.
  virtual std::optional<Finding> open() = 0;
  virtual Next next(ReadEntry& entry) = 0;
  /// The data block stays valid until the next call.
  virtual DataBlock read() = 0;
  virtual bool skip() = 0;
  /// What the decoder said last, prefixed with its name.
  virtual std::string words() const = 0;
};

}  // namespace arkvane::archiver
