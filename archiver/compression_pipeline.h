// Compressing a listing's files on several threads while one thread writes
// them, in the listing's order, with bounded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "folder_listing.h"

namespace arkvane::archiver {

/// Receives the entries in order, on the calling thread of compress_in_order.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  /// Entry `index` of the listing starts; its data is raw Deflate when
  /// `deflated`, else the bytes themselves (a link's data is its target).
  virtual void begin(size_t index, bool deflated) = 0;
  /// `n` bytes of the entry's data, standing for `size` bytes of the file:
  /// the whole entry, or one piece of a large file (a piece of a Deflate
  /// stream ends on a byte boundary; the next is primed with the 32 KiB
  /// before it).
  virtual void data(const uint8_t* bytes, size_t n, uint64_t size) = 0;
  /// `crc` and `size` are those of the uncompressed bytes that were read.
  virtual void end(uint32_t crc, uint64_t size) = 0;
};

struct PipelineLimits {
  /// Bytes of file data in memory at once (read, compressed, waiting to be
  /// written), counted at their worst case.
  size_t memory = 224u << 20;
  /// Files up to this size are compressed whole by libdeflate; larger ones
  /// in pieces by zlib, so one file never needs more than this in memory.
  uint64_t whole_limit = 64u << 20;
  size_t piece = 4u << 20;
  /// Files up to this size are grouped, many to one task.
  uint64_t small = 1u << 20;
};

/// Reads and compresses every entry of `entries` and hands it to `sink` in
/// order. Workers: one per core but one at normal priority, and one more at
/// lowered priority, so the window keeps a core while an idle machine is
/// used in full. A file is stored when Deflate does not make it smaller
/// (large ones decided by samples). Throws PackFailure: NO_ACCESS for an
/// unreadable file, DAMAGED for a file that changed size or was replaced
/// while packed; whatever `sink` throws ends the work too.
void compress_in_order(const std::vector<SourceEntry>& entries, EntrySink& sink,
                       const PipelineLimits& limits = {});

}  // namespace arkvane::archiver
