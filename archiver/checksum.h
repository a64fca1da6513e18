// The two checksums RAR headers record: CRC32 and BLAKE2sp (RAR5's hash record).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace arkvane::archiver {

using Blake2sp = std::array<uint8_t, 32>;

/// What a header promises about a file's content.
struct ExpectedDigest {
  std::optional<uint32_t> crc;
  std::optional<Blake2sp> blake2sp;
  bool any() const { return crc || blake2sp; }
};

/// Computes CRC32 and, when asked, BLAKE2sp over data fed in pieces.
class DigestStream {
 public:
  explicit DigestStream(bool with_blake2sp);
  ~DigestStream();
  DigestStream(const DigestStream&) = delete;
  DigestStream& operator=(const DigestStream&) = delete;
  void update(const void* data, size_t size);
  uint32_t crc() const { return crc_; }
  /// Only when constructed with BLAKE2sp; ends the stream.
  Blake2sp blake2sp();
  uint64_t size() const { return size_; }

 private:
  uint32_t crc_;
  uint64_t size_ = 0;
  void* blake_ = nullptr;  // blake2sp_state, kept out of this header
};

/// What differs between the computed and the expected digest, or "".
std::string digest_mismatch(DigestStream& computed, const ExpectedDigest& want);

#ifndef _WIN32
/// Digest of a file read back from disk (for decoders that run outside).
/// Returns false with errno set when the file cannot be read.
bool digest_file(int dirfd, const std::string& rel, DigestStream& out);
#endif

std::string hex(uint32_t crc);

}  // namespace arkvane::archiver
