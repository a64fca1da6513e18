// A RAR4 set of volumes presented as one archive of a single volume, for a
// decoder that reads one stream and knows nothing of volumes (libunarr):
// the first volume's marker and main header (its volume flags cleared), then
// for each entry its first part's header made whole (split flags cleared,
// the packed size the sum of its parts', the CRC of the file the last
// part's, the header's own CRC recomputed) followed by all its parts' data,
// then an end block. Nothing is copied: each read takes its bytes from the
// volume files as it needs them. A single volume is a set of one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "extraction.h"
#include "native_file.h"
#include "rar_headers.h"
#include "report.h"

namespace arkvane::archiver {

class Rar4Stream {
 public:
  /// `listing` must have been read with its parts (read_rar_headers'
  /// `with_parts`) and outlive the stream. Reads further into the set count
  /// as progress in `input` (may be null).
  Rar4Stream(const RarListing& listing, InputProgress* input);
  ~Rar4Stream();
  Rar4Stream(const Rar4Stream&) = delete;
  Rar4Stream& operator=(const Rar4Stream&) = delete;

  /// Why the set cannot be presented as one archive (TOO_LARGE: a file's
  /// parts add up to more than its header can declare; DAMAGED: the parts do
  /// not match the entries), or nothing.
  const std::optional<Finding>& refusal() const { return refusal_; }

  /// Copies up to `n` bytes from the current position; fewer only at the
  /// end or when a volume cannot be read (`error()` then says why).
  size_t read(void* into, size_t n);
  bool seek(int64_t offset, int whence);
  int64_t tell() const { return static_cast<int64_t>(at_); }
  uint64_t size() const { return size_; }
  const std::string& error() const { return error_; }

  /// Where entry `entry`'s header starts in the stream.
  uint64_t header_offset(size_t entry) const { return segments_[entry_segment_[entry]].at; }
  /// Entry `entry`'s header as the stream presents it; empty when it cannot
  /// be read.
  std::string header(size_t entry);
  /// The sum of the entry's parts' packed sizes.
  uint64_t packed_size(size_t entry) const { return packed_[entry]; }

 private:
  struct Segment {
    enum class Kind : uint8_t { Prefix, Header, Data, End };
    uint64_t at = 0;    ///< where it starts in the stream
    uint64_t size = 0;
    uint64_t file_at = 0;  ///< Header/Data: where its bytes are in the volume
    uint32_t volume = 0;
    uint32_t entry = 0;  ///< Header: the entry it opens
    Kind kind = Kind::Data;
  };

  bool volume_read(uint32_t volume, void* into, size_t n, uint64_t at);
  bool patched_header(uint32_t entry, std::string& out);

  const RarListing& l_;
  InputProgress* input_;
  std::optional<Finding> refusal_;
  std::vector<Segment> segments_;
  std::vector<size_t> entry_segment_;  ///< per entry: its header's segment
  std::vector<uint64_t> packed_;
  std::string prefix_, end_;
  uint64_t size_ = 0;
  uint64_t at_ = 0;
  std::string error_;
  // The volume open now: reads run through the set in order.
  uint32_t open_volume_ = 0;
  NativeFile file_ = kNoFile;
  // The header last made whole, for reads that take it piece by piece.
  std::optional<uint32_t> cached_entry_;
  std::string cached_header_;
};

}  // namespace arkvane::archiver
