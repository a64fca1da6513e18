#include "checksum.h"

#include <blake2.h>
#include <libdeflate.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <vector>

namespace arkvane::archiver {

// libdeflate's CRC32 uses the processor's carry-less multiply: several
// times zlib's speed, which matters when every extracted byte is summed.
DigestStream::DigestStream(bool with_blake2sp) : crc_(0) {
  if (with_blake2sp) {
    auto* s = new blake2sp_state;
    blake2sp_init(s, 32);
    blake_ = s;
  }
}

DigestStream::~DigestStream() { delete static_cast<blake2sp_state*>(blake_); }

void DigestStream::update(const void* data, size_t size) {
  // An empty block changes nothing; libdeflate_crc32 given no buffer
  // returns the initial value instead, which would forget what came before
  // (libarchive's RAR5 reader hands out empty blocks without a buffer).
  if (size == 0) return;
  crc_ = libdeflate_crc32(crc_, data, size);
  if (blake_) blake2sp_update(static_cast<blake2sp_state*>(blake_), static_cast<const uint8_t*>(data), size);
  size_ += size;
}

Blake2sp DigestStream::blake2sp() {
  Blake2sp out{};
  if (blake_) blake2sp_final(static_cast<blake2sp_state*>(blake_), out.data(), out.size());
  return out;
}

std::string hex(uint32_t crc) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", crc);
  return buf;
}

std::string digest_mismatch(DigestStream& computed, const ExpectedDigest& want) {
  if (want.crc && computed.crc() != *want.crc)
    return "CRC32 " + hex(computed.crc()) + " instead of " + hex(*want.crc);
  if (want.blake2sp && computed.blake2sp() != *want.blake2sp)
    return "BLAKE2sp hash differs from the one recorded";
  return {};
}

#ifndef _WIN32
bool digest_file(int dirfd, const std::string& rel, DigestStream& out) {
  int fd = ::openat(dirfd, rel.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      errno = e;
      return false;
    }
    if (n == 0) break;
    out.update(buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}
#endif

}  // namespace arkvane::archiver
