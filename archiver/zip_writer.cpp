#include "zip_writer.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "pack_failure.h"
#include "unix_mode.h"
#include "zip_readback.h"

namespace arkvane::archiver {
namespace {

// Made by Unix (3), ZIP 6.3: readers take the high 16 bits of the external
// attributes as st_mode (type and permissions).
constexpr uLong kMadeBy = (3u << 8) | 63u;
constexpr uLong kUtf8Flag = 1u << 11;
// Above this uncompressed size an entry gets ZIP64 room in its local header
// (minizip must know before the data is written); the margin covers Deflate
// output a little larger than its input.
constexpr uint64_t kZip64From = 0xF0000000ull;

bool is_non_ascii_utf8(const std::string& s) {
  bool non_ascii = false;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    non_ascii |= n > 1;
    i += n;
  }
  return non_ascii;
}

/// MS-DOS date and time (local time, two-second steps), kept inside the
/// range the format can hold (1980 to 2107).
uLong dos_time(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
#ifdef _WIN32
  const bool known = ::localtime_s(&tm, &tt) == 0;
#else
  const bool known = ::localtime_r(&tt, &tm) != nullptr;
#endif
  if (!known || tm.tm_year < 80) return (1u << 21) | (1u << 16);  // 1980-01-01
  if (tm.tm_year > 207) return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  return static_cast<uLong>(tm.tm_year - 80) << 25 | static_cast<uLong>(tm.tm_mon + 1) << 21 |
         static_cast<uLong>(tm.tm_mday) << 16 | static_cast<uLong>(tm.tm_hour) << 11 |
         static_cast<uLong>(tm.tm_min) << 5 | static_cast<uLong>(tm.tm_sec / 2);
}

/// Extended timestamp (0x5455): flags "mtime present", then the UTC
/// modification time as a signed 32-bit count of seconds. The same five
/// bytes serve the local and the central header.
std::vector<uint8_t> extended_timestamp(int64_t mtime) {
  const int64_t clamped = std::clamp<int64_t>(mtime, INT32_MIN, INT32_MAX);
  const auto v = static_cast<uint32_t>(static_cast<int32_t>(clamped));
  return {0x55, 0x54, 5, 0, 1, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
}

void put16(uint8_t* p, uint64_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint64_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}
#ifdef _WIN32
constexpr int kNoRoomError = 112;  // ERROR_DISK_FULL
#else
constexpr int kNoRoomError = ENOSPC;
#endif

void put64(uint8_t* p, uint64_t v) {
  put32(p, v);
  put32(p + 4, v >> 32);
}

}  // namespace

/// The file minizip writes to: a write-back buffer over positioned writes,
/// so that the header fields minizip writes one by one (and patches after
/// the data) cost no system call each. The first failing call's error code
/// is kept.
struct ZipWriter::Output {
  static constexpr size_t kCapacity = 1 << 20;

  explicit Output(NativeFile f) : fd(f) { buf.resize(kCapacity); }

  NativeFile fd;
  std::vector<uint8_t> buf;
  uint64_t buf_start = 0;  ///< file offset of buf[0]
  size_t buf_len = 0;
  uint64_t pos = 0;
  uint64_t end = 0;  ///< file size so far
  int error = 0;

  bool write_through(const uint8_t* p, size_t n, uint64_t at) {
    while (n > 0) {
      const int64_t w = write_at(fd, p, n, at);
      if (w <= 0) {
        if (!error) error = w < 0 ? last_system_error() : kNoRoomError;
        return false;
      }
      p += w;
      n -= static_cast<size_t>(w);
      at += static_cast<uint64_t>(w);
    }
    return true;
  }

  bool flush() {
    const size_t n = buf_len;
    buf_len = 0;
    return n == 0 || write_through(buf.data(), n, buf_start);
  }

  size_t write(const uint8_t* p, size_t n) {
    if (error) return 0;
    if (pos >= buf_start && pos + n <= buf_start + buf_len) {  // a patch inside the buffer
      std::memcpy(&buf[pos - buf_start], p, n);
    } else {
      if (buf_len > 0 && (pos != buf_start + buf_len || buf_len + n > kCapacity) && !flush())
        return 0;
      if (n >= kCapacity) {
        if (!write_through(p, n, pos)) return 0;
      } else {
        if (buf_len == 0) buf_start = pos;
        std::memcpy(&buf[buf_len], p, n);
        buf_len += n;
      }
    }
    pos += n;
    end = std::max(end, pos);
    return n;
  }

  static voidpf open(voidpf opaque, const void*, int) { return opaque; }
  static uLong read(voidpf, voidpf, void*, uLong) { return 0; }
  static uLong write(voidpf, voidpf stream, const void* p, uLong n) {
    return static_cast<Output*>(stream)->write(static_cast<const uint8_t*>(p), n);
  }
  static ZPOS64_T tell(voidpf, voidpf stream) { return static_cast<Output*>(stream)->pos; }
  static long seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* o = static_cast<Output*>(stream);
    switch (origin) {
      case ZLIB_FILEFUNC_SEEK_SET: o->pos = offset; break;
      case ZLIB_FILEFUNC_SEEK_CUR: o->pos += offset; break;
      case ZLIB_FILEFUNC_SEEK_END: o->pos = o->end + offset; break;
      default: return -1;
    }
    return 0;
  }
  static int close(voidpf, voidpf stream) { return static_cast<Output*>(stream)->flush() ? 0 : -1; }
  static int test_error(voidpf, voidpf stream) { return static_cast<Output*>(stream)->error; }
};

ZipWriter::ZipWriter(NativeFile fd) : out_(std::make_unique<Output>(fd)) {
  zlib_filefunc64_def io{};
  io.zopen64_file = &Output::open;
  io.zread_file = &Output::read;
  io.zwrite_file = &Output::write;
  io.ztell64_file = &Output::tell;
  io.zseek64_file = &Output::seek;
  io.zclose_file = &Output::close;
  io.zerror_file = &Output::test_error;
  io.opaque = out_.get();
  zip_ = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &io);
  if (!zip_) fail("cannot start the ZIP");
}

ZipWriter::~ZipWriter() {
  if (zip_) zipClose(zip_, nullptr);  // after a failure: the file is removed anyway
}

void ZipWriter::fail(const std::string& doing) {
  if (out_->error) throw system_failure(out_->error, current_, doing);
  throw PackFailure(Key::Damaged, current_, doing + " (minizip refused)");
}

void ZipWriter::begin_entry(const EntryAttributes& a, bool deflated, uint64_t expected_size) {
  current_ = a.name;
  zip_fileinfo info{};
  info.dosDate = dos_time(a.mtime);
  info.external_fa = (static_cast<uLong>(a.mode & 0xFFFF) << 16) | ((a.mode & kUnixTypeMask) == kUnixFolder ? 0x10 : 0) |
                     ((a.mode & 0200) ? 0 : 0x01);
  const auto ut = extended_timestamp(a.mtime);
  const bool zip64 = expected_size >= kZip64From;
  had_zip64_entry_ |= zip64;
  const int rc = zipOpenNewFileInZip4_64(
      zip_, a.name.c_str(), &info, ut.data(), static_cast<uInt>(ut.size()), ut.data(),
      static_cast<uInt>(ut.size()), nullptr, deflated ? Z_DEFLATED : 0, 6, /*raw=*/1, -MAX_WBITS,
      8, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeBy, is_non_ascii_utf8(a.name) ? kUtf8Flag : 0,
      zip64 ? 1 : 0);
  if (rc != ZIP_OK) fail("cannot write the entry's header");
}

void ZipWriter::write(const uint8_t* data, size_t n) {
  while (n > 0) {
    const unsigned step = static_cast<unsigned>(std::min<size_t>(n, 1u << 30));
    if (zipWriteInFileInZip(zip_, data, step) != ZIP_OK) fail("cannot write the entry's data");
    data += step;
    n -= step;
  }
}

void ZipWriter::end_entry(uint32_t crc, uint64_t size) {
  if (zipCloseFileInZipRaw64(zip_, size, crc) != ZIP_OK) fail("cannot finish the entry");
  ++entries_;
  current_.clear();
}

void ZipWriter::finish() {
  current_.clear();
  void* z = std::exchange(zip_, nullptr);
  if (zipClose(z, nullptr) != ZIP_OK) fail("cannot write the central directory");
  const NativeFile fd = out_->fd;
  auto put = [&](const std::vector<uint8_t>& bytes, uint64_t at) {
    out_->error = 0;
    if (!out_->write_through(bytes.data(), bytes.size(), at)) fail("cannot mend the end records");
  };

  if (had_zip64_entry_) {
    // minizip sets "made by" to a bare 45 (MS-DOS) on entries with ZIP64
    // sizes, and readers then drop their Unix modes.
    const ZipEnd end = read_zip_end(fd);
    std::vector<uint8_t> dir(end.directory_size);
    if (read_at(fd, dir.data(), dir.size(), end.directory_offset) != static_cast<int64_t>(dir.size()))
      fail("cannot read the central directory back");
    bool changed = false;
    for (size_t p = 0; p + 46 <= dir.size();) {
      if ((dir[p + 4] | dir[p + 5] << 8) != static_cast<int>(kMadeBy)) {
        put16(&dir[p + 4], kMadeBy);
        changed = true;
      }
      p += 46 + (dir[p + 28] | dir[p + 29] << 8) + (dir[p + 30] | dir[p + 31] << 8) +
           (dir[p + 32] | dir[p + 33] << 8);
    }
    if (changed) put(dir, end.directory_offset);
  }

  const ZipEnd end = read_zip_end(fd);
  if (entries_ >= 0xFFFF && !end.has_zip64) {
    // From 65,535 entries on, minizip writes the count as 0xFFFF, which
    // readers take as "see the ZIP64 end record", but writes that record
    // only when the central directory starts past 4 GiB.
    std::vector<uint8_t> tail(56 + 20 + 22, 0);
    uint8_t* z = tail.data();
    put32(z, 0x06064b50);
    put64(z + 4, 44);
    put16(z + 12, kMadeBy);
    put16(z + 14, 45);
    put64(z + 24, entries_);
    put64(z + 32, entries_);
    put64(z + 40, end.directory_size);
    put64(z + 48, end.directory_offset);
    uint8_t* loc = z + 56;
    put32(loc, 0x07064b50);
    put64(loc + 8, end.eocd_offset);
    put32(loc + 16, 1);
    uint8_t* e = loc + 20;
    put32(e, 0x06054b50);
    put16(e + 8, 0xFFFF);
    put16(e + 10, 0xFFFF);
    put32(e + 12, end.directory_size);
    put32(e + 16, end.directory_offset);
    put(tail, end.eocd_offset);
  }
}

}  // namespace arkvane::archiver
