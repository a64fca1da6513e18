// Deflate for ZIP entries: whole buffers through libdeflate (fast, and
// smaller than 7-Zip's default Deflate on text), pieces of large files
// through zlib, each primed with the 32 KiB before it, so that the pieces
// compressed apart form one stream.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "byte_buffer.h"

struct libdeflate_compressor;

namespace arkvane::archiver {

uint32_t crc32_of(uint32_t crc, const uint8_t* data, size_t n);
/// The CRC32 of A followed by B, from crc(A), crc(B) and B's length.
uint32_t crc32_join(uint32_t crc_a, uint32_t crc_b, uint64_t length_b);

/// One worker's compression state. Not shared between threads.
class Deflater {
 public:
  /// The window that primes a piece: Deflate never looks further back.
  static constexpr size_t kWindow = 32 * 1024;

  explicit Deflater(int level = 6);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  /// Raw Deflate of the whole of `data`, or an empty buffer when that is
  /// not smaller than `data` (the entry is then stored).
  ByteBuffer compress_whole(const uint8_t* data, size_t n);

  /// True when samples of random-looking data do not shrink: the entry is
  /// stored without compressing it all. `windows` are (pointer, length).
  bool looks_incompressible(const std::vector<std::pair<const uint8_t*, size_t>>& windows);

  /// One piece of a stream: `dict` (at most kWindow bytes just before
  /// `data` in the file) primes the window; the output ends on a byte
  /// boundary (sync flush) unless `last`, which ends the stream.
  ByteBuffer deflate_piece(const uint8_t* dict, size_t dict_n, const uint8_t* data, size_t n,
                           bool last);

 private:
  libdeflate_compressor* whole_ = nullptr;
  libdeflate_compressor* sampler_ = nullptr;
  z_stream stream_{};
  bool stream_ready_ = false;
  int level_;
};

}  // namespace arkvane::archiver
