/*
 * Reads a RAR file's block headers directly, without any decoder, to fill a RarProbe. probe_rar
 * finds a RAR5 or RAR4 signature within the first 4 MiB and passes the offset after it to
 * walk_rar5 or walk_rar4. Those walks hop from header to header through File's positioned reads.
 * Each walk stops silently at the first header it cannot read or parse, at the end block, or once
 * encryption is seen, so the probe holds what was learned up to that point. volume_paths lists
 * later volumes by name, checking the disk for each.
 */
#include "rar_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <regex>

namespace arkvane::archiver {
namespace {

// size_ stays 0 when open or fstat fails, which stops both walks before their first block.
class File {
 public:
  explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st;
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
  }
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool ok() const { return fd_ >= 0; }
  uint64_t size() const { return size_; }
  /// Reads exactly n bytes at off, or returns an empty string.
  std::string read(uint64_t off, size_t n) const {
    std::string buf(n, '\0');
    size_t got = 0;
    while (got < n) {
      // pread may return fewer bytes than asked, so the loop resumes at got; end of file or an
      // error gives the empty string, which callers take as the end of the headers.
      ssize_t r = ::pread(fd_, buf.data() + got, n - got, static_cast<off_t>(off + got));
      if (r <= 0) return {};
      got += static_cast<size_t>(r);
    }
    return buf;
  }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Little-endian, with no bounds check: bytes 34 12 give 0x1234, and pos + n must lie within b.
uint64_t le(const std::string& b, size_t pos, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[pos + i]);
  return v;
}

/// RAR5 variable-length integer; false when it runs past the end.
bool vint(const std::string& b, size_t& pos, uint64_t& out) {
  out = 0;
  // Seven bits per byte, low group first, continuing while the top bit is set: bytes 85 01 give 5
  // + (1 << 7) = 133.
  for (int shift = 0; pos < b.size() && shift < 64; shift += 7) {
    unsigned char c = static_cast<unsigned char>(b[pos++]);
    out |= static_cast<uint64_t>(c & 0x7F) << shift;
    if (!(c & 0x80)) return true;
  }
  return false;
}

constexpr char kSig5[] = "Rar!\x1a\x07\x01\x00";
constexpr char kSig4[] = "Rar!\x1a\x07\x00";
constexpr int kMaxBlocks = 1 << 20;
constexpr size_t kSfxSearch = 4 << 20;
constexpr size_t kMaxNames = 100000;

void walk_rar5(const File& f, uint64_t pos, RarProbe& p) {
  for (int n = 0; n < kMaxBlocks && pos + 7 <= f.size(); ++n) {
    // The 4-byte header CRC is skipped unchecked; three bytes hold any size vint of up to 21 bits,
    // which is enough for the 2 MiB limit.
    std::string head = f.read(pos + 4, 3);
    if (head.empty()) return;
    size_t q = 0;
    uint64_t hsize;
    if (!vint(head, q, hsize) || hsize == 0 || hsize > (2 << 20)) return;
    const uint64_t body_at = pos + 4 + q;
    std::string b = f.read(body_at, hsize);
    if (b.empty()) return;
    size_t i = 0;
    uint64_t type, hflags, extra = 0, data = 0;
    if (!vint(b, i, type) || !vint(b, i, hflags)) return;
    // Both optional sizes must be consumed here so that i reaches the fields that depend on the
    // type.
    if ((hflags & 0x1) && !vint(b, i, extra)) return;
    if ((hflags & 0x2) && !vint(b, i, data)) return;
    if (type == 4) {  // archive encryption header: everything after it is encrypted
      p.encrypted = true;
      return;
    }
    if (type == 1) {
      uint64_t aflags;
      if (vint(b, i, aflags) && (aflags & 0x1)) p.volume = true;
    } else if ((type == 2 || type == 3) && extra && extra <= b.size()) {
      // The extra area is the header's last `extra` bytes; each record's size counts from its type
      // field on.
      size_t r = b.size() - extra;
      while (r < b.size()) {
        size_t q = r;
        uint64_t rsize, rtype;
        if (!vint(b, q, rsize) || rsize == 0) break;
        const size_t end = q + rsize;  // the size counts from the type field on
        if (!vint(b, q, rtype)) break;
        if (type == 2 && rtype == 1) p.encrypted = true;
        r = end;
      }
    }
    if (type == 2 && p.names.size() < kMaxNames) {
      uint64_t fflags, unp, attr, comp, host, nlen;
      if (vint(b, i, fflags) && vint(b, i, unp) && vint(b, i, attr)) {
        // fflags 0x2 and 0x4 each add a 4-byte field; the second one holds the CRC.
        i += fflags & 0x2 ? 4 : 0;
        const bool has_crc = (fflags & 0x4) && i + 4 <= b.size();
        const uint32_t crc = has_crc ? static_cast<uint32_t>(le(b, i, 4)) : 0;
        i += fflags & 0x4 ? 4 : 0;
        if (vint(b, i, comp) && vint(b, i, host) && vint(b, i, nlen) && i + nlen <= b.size()) {
          p.names.push_back(b.substr(i, nlen));
          const bool stored = ((comp >> 7) & 7) == 0, split = hflags & 0x18;
          // A CRC is kept only for a whole file with compression method 0, not split across
          // volumes (0x18), whose data area is exactly its unpacked size and which has no extra
          // area.
          if (has_crc && stored && !split && !(fflags & 0x1) && unp == data && !extra)
            p.stored_crc[p.names.back()] = crc;
        }
      }
    } else if (type == 5) {
      uint64_t eflags;
      p.end_seen = true;
      p.more_volumes = vint(b, i, eflags) && (eflags & 0x1);
      return;
    }
    if (p.encrypted) return;
    // The next block starts past this header and its data area.
    pos = body_at + hsize + data;
  }
}

void walk_rar4(const File& f, uint64_t pos, RarProbe& p) {
  for (int n = 0; n < kMaxBlocks && pos + 7 <= f.size(); ++n) {
    std::string h = f.read(pos, 7);
    if (h.empty()) return;
    const unsigned type = static_cast<unsigned char>(h[2]);
    const uint64_t flags = le(h, 3, 2), size = le(h, 5, 2);
    // A size below 7 cannot be a header, so the walk stops there.
    if (size < 7) return;
    uint64_t add = 0;
    if (type == 0x73) {
      if (flags & 0x0080) p.encrypted = true;  // block headers encrypted
      if (flags & 0x0001) p.volume = true;
    } else if (type == 0x74) {
      if (flags & 0x0004) p.encrypted = true;
      std::string fh = f.read(pos, static_cast<size_t>(size));
      if (fh.size() >= 32 && p.names.size() < kMaxNames) {
        // Flag 0x100 inserts 8 bytes before the name, moving it from offset 32 to 40.
        const size_t nlen = le(fh, 26, 2), at = (flags & 0x100) ? 40 : 32;
        if (at + nlen <= fh.size()) {
          std::string n = fh.substr(at, nlen);
          // Only the part before the first NUL is kept, with backslashes turned into '/'.
          n = n.substr(0, n.find('\0'));
          for (char& c : n)
            if (c == '\\') c = '/';
          p.names.push_back(n);
          const bool stored = static_cast<unsigned char>(fh[25]) == 0x30;
          if (stored && !(flags & 0x3) && (flags & 0xE0) != 0xE0 && le(fh, 7, 4) == le(fh, 11, 4) &&
              !(flags & 0x100) && (le(fh, 15, 1) != 3 || ((le(fh, 28, 4) & 0170000) == 0100000)))
            p.stored_crc[n] = static_cast<uint32_t>(le(fh, 16, 4));
        }
      }
    } else if (type == 0x7B) {
      p.end_seen = true;
      p.more_volumes = flags & 0x0001;
      return;
    }
    if (p.encrypted) return;
    // A 4-byte data size follows the base header when flag 0x8000 is set, and always for types
    // 0x74 and 0x7A; with 0x100, file headers add high 32 bits taken from offset 32.
    if ((flags & 0x8000) || type == 0x74 || type == 0x7A) {
      std::string a = f.read(pos + 7, 4);
      if (a.empty()) return;
      add = le(a, 0, 4);
      if (type == 0x74 && (flags & 0x100) && size >= 36) {
        std::string hi = f.read(pos + 32, 4);
        if (!hi.empty()) add |= le(hi, 0, 4) << 32;
      }
    }
    pos += size + add;
  }
}

}  // namespace

RarProbe probe_rar(const std::string& path) {
  RarProbe p;
  File f(path);
  if (!f.ok()) return p;
  std::string start = f.read(0, static_cast<size_t>(std::min<uint64_t>(f.size(), kSfxSearch)));
  // Both literals contain a zero byte, so the explicit lengths are needed to keep the whole
  // signature.
  size_t at5 = start.find(std::string(kSig5, 8));
  size_t at4 = start.find(std::string(kSig4, 7));
  // With both signatures present the earlier one wins; with neither, format stays NotRar.
  if (at5 != std::string::npos && (at4 == std::string::npos || at5 <= at4)) {
    p.format = RarProbe::Format::Rar5;
    walk_rar5(f, at5 + 8, p);
  } else if (at4 != std::string::npos) {
    p.format = RarProbe::Format::Rar4;
    walk_rar4(f, at4 + 7, p);
  }
  return p;
}

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<std::string> volume_paths(const std::string& first) {
  std::vector<std::string> out{first};
  std::smatch m;
  static const std::regex part(R"(^(.*\.part)([0-9]+)(\.rar)$)", std::regex::icase);
  static const std::regex old(R"(^(.*\.)(rar)$)", std::regex::icase);
  if (std::regex_match(first, m, part)) {
    const std::string head = m[1], digits = m[2], tail = m[3];
    // The number keeps its width: a.part01.rar is followed by a.part02.rar, and a.part9.rar by
    // a.part10.rar. The first name that is not an existing regular file ends the list.
    unsigned long n = std::stoul(digits);
    for (;;) {
      std::string num = std::to_string(++n);
      if (num.size() < digits.size()) num.insert(0, digits.size() - num.size(), '0');
      std::string next = head + num + tail;
      if (!exists(next)) break;
      out.push_back(next);
    }
  } else if (std::regex_match(first, m, old)) {
    const std::string head = m[1];
    // The letter follows the case of the extension: A.RAR leads to A.R00, A.R01, and at most to
    // A.R99.
    const char r = std::isupper(static_cast<unsigned char>(m[2].str()[0])) ? 'R' : 'r';
    for (int n = 0; n < 100; ++n) {
      char suffix[4] = {r, static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10), 0};
      std::string next = head + suffix;
      if (!exists(next)) break;
      out.push_back(next);
    }
  }
  return out;
}

}  // namespace arkvane::archiver
