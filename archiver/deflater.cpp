#include "deflater.h"

#include <libdeflate.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace arkvane::archiver {

uint32_t crc32_of(uint32_t crc, const uint8_t* data, size_t n) {
  return libdeflate_crc32(crc, data, n);
}

uint32_t crc32_join(uint32_t crc_a, uint32_t crc_b, uint64_t length_b) {
#ifdef _WIN32
  // MinGW's zlib declares no crc32_combine64, and its z_off_t is 32 bits;
  // what is joined are pieces of a large file (PipelineLimits::piece, a
  // few MiB), far below that.
  return static_cast<uint32_t>(crc32_combine(crc_a, crc_b, static_cast<z_off_t>(length_b)));
#else
  return static_cast<uint32_t>(crc32_combine64(crc_a, crc_b, static_cast<z_off64_t>(length_b)));
#endif
}

Deflater::Deflater(int level) : level_(level) {
  whole_ = libdeflate_alloc_compressor(level);
  // Level 1 is enough to tell text from random data, at a fraction of the cost.
  sampler_ = libdeflate_alloc_compressor(1);
  if (!whole_ || !sampler_) {
    libdeflate_free_compressor(whole_);
    libdeflate_free_compressor(sampler_);
    throw std::bad_alloc();
  }
}

Deflater::~Deflater() {
  libdeflate_free_compressor(whole_);
  libdeflate_free_compressor(sampler_);
  if (stream_ready_) deflateEnd(&stream_);
}

ByteBuffer Deflater::compress_whole(const uint8_t* data, size_t n) {
  if (n == 0) return {};
  ByteBuffer out(libdeflate_deflate_compress_bound(whole_, n));
  const size_t got = libdeflate_deflate_compress(whole_, data, n, out.data(), out.capacity());
  if (got == 0 || got >= n) return {};
  out.set_size(got);
  out.shrink_to_fit();
  return out;
}

bool Deflater::looks_incompressible(
    const std::vector<std::pair<const uint8_t*, size_t>>& windows) {
  size_t in = 0, out = 0;
  std::vector<uint8_t> scratch;
  for (const auto& [p, n] : windows) {
    if (n == 0) continue;
    scratch.resize(libdeflate_deflate_compress_bound(sampler_, n));
    size_t got = libdeflate_deflate_compress(sampler_, p, n, scratch.data(), scratch.size());
    in += n;
    out += got ? got : n;
  }
  // Random data comes out a little larger; anything that saves 1% is tried.
  return in > 0 && out * 100 >= in * 99;
}

ByteBuffer Deflater::deflate_piece(const uint8_t* dict, size_t dict_n, const uint8_t* data,
                                   size_t n, bool last) {
  if (!stream_ready_) {
    if (deflateInit2(&stream_, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::bad_alloc();
    stream_ready_ = true;
  } else {
    deflateReset(&stream_);
  }
  if (dict_n > 0 && deflateSetDictionary(&stream_, dict, static_cast<uInt>(dict_n)) != Z_OK)
    throw std::runtime_error("zlib refused the dictionary");
  ByteBuffer out(deflateBound(&stream_, n) + 64);
  stream_.next_in = const_cast<uint8_t*>(data);
  stream_.avail_in = static_cast<uInt>(n);
  size_t produced = 0;
  for (;;) {
    stream_.next_out = out.data() + produced;
    stream_.avail_out = static_cast<uInt>(out.capacity() - produced);
    const int rc = deflate(&stream_, last ? Z_FINISH : Z_SYNC_FLUSH);
    produced = out.capacity() - stream_.avail_out;
    if (rc == Z_STREAM_ERROR) throw std::runtime_error("zlib stream error");
    const bool finished = last ? rc == Z_STREAM_END : (stream_.avail_in == 0 && stream_.avail_out > 0);
    if (finished) break;
    // The bound is never short in practice; grow rather than trust it.
    ByteBuffer bigger(out.capacity() * 2);
    std::copy(out.data(), out.data() + produced, bigger.data());
    out = std::move(bigger);
  }
  out.set_size(produced);
  return out;
}

}  // namespace arkvane::archiver
