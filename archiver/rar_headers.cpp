#include "rar_headers.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "code_page.h"
#include "native_file.h"

namespace arkvane::archiver {
namespace {

class VolumeFile {
 public:
  explicit VolumeFile(const std::string& path) : file_(open_for_reading(path)) {
    if (file_.get() != kNoFile && !size_of(file_.get(), &size_)) close_file(file_.release());
  }
  bool ok() const { return file_.get() != kNoFile; }
  uint64_t size() const { return size_; }
  /// Exactly n bytes at off, or nothing.
  std::optional<std::string> read(uint64_t off, uint64_t n) const {
    if (off > size_ || n > size_ - off) return std::nullopt;
    std::string buf(static_cast<size_t>(n), '\0');
    size_t got = 0;
    while (got < n) {
      const int64_t r = read_at(file_.get(), buf.data() + got, n - got, off + got);
      if (r <= 0) return std::nullopt;
      got += static_cast<size_t>(r);
    }
    return buf;
  }

 private:
  FileCloser file_;
  uint64_t size_ = 0;
};

uint64_t le(const std::string& b, size_t pos, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[pos + i]);
  return v;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

uint32_t crc_of(const std::string& b, size_t from, size_t to) {
  return static_cast<uint32_t>(crc32_z(crc32(0L, Z_NULL, 0),
                                       reinterpret_cast<const Bytef*>(b.data()) + from, to - from));
}

/// A fuzzing build lets damaged header checksums pass, so that the search
/// reaches the fields behind them.
bool header_crc_ok(uint32_t stored, uint32_t computed) {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  (void)stored;
  (void)computed;
  return true;
#else
  return stored == computed;
#endif
}

/// Reads RAR5's variable-length integers from one header.
class Fields {
 public:
  Fields(const std::string& b, size_t pos, size_t end) : b_(b), pos_(pos), end_(end) {}
  bool vint(uint64_t& out) {
    out = 0;
    for (int shift = 0; pos_ < end_ && shift < 70; shift += 7) {
      const unsigned char c = static_cast<unsigned char>(b_[pos_++]);
      if (shift < 64) out |= static_cast<uint64_t>(c & 0x7F) << shift;
      if (!(c & 0x80)) return true;
    }
    return false;
  }
  bool fixed(int n, uint64_t& out) {
    if (end_ - pos_ < static_cast<size_t>(n)) return false;
    out = le(b_, pos_, n);
    pos_ += static_cast<size_t>(n);
    return true;
  }
  bool bytes(uint64_t n, std::string& out) {
    if (end_ - pos_ < n) return false;
    out = b_.substr(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return true;
  }
  size_t pos() const { return pos_; }
  void seek(size_t pos) { pos_ = pos; }

 private:
  const std::string& b_;
  size_t pos_, end_;
};

constexpr char kSig5[] = "Rar!\x1a\x07\x01\x00";
constexpr char kSig4[] = "Rar!\x1a\x07\x00";
constexpr uint64_t kStubSearch = 4 << 20;  // self-extractor modules are far smaller
constexpr uint64_t kMaxHeader = 2 << 20;

bool is_special_mode(uint64_t mode) {
  switch (mode & 0170000) {
    case 0020000:  // character device
    case 0060000:  // block device
    case 0010000:  // FIFO
    case 0140000:  // socket
      return true;
    default: return false;
  }
}

/// An entry whose header carries data is kept as a file: that data is
/// content, whatever the mode, the attributes or the folder flag say (a
/// device, FIFO or socket, or a "folder" with data: RAR writes every
/// folder without any, so only a damaged or forged header has both).
bool carries_data(uint64_t unpacked, uint64_t packed) { return unpacked > 0 || packed > 0; }

/// Names end at a NUL byte, as decoders and file systems read them.
void cut_at_nul(std::string& name) {
  const size_t nul = name.find('\0');
  if (nul != std::string::npos) name.resize(nul);
}

/// An entry as read, before legacy names are decoded.
struct RawEntry {
  RarHeaderEntry e;
  std::string legacy_name;  ///< bytes in an unknown code page (RAR4 without a Unicode name)
  bool has_legacy = false;
  uint64_t attributes = 0;  ///< as stored, with the host system: a split file's parts share them
  uint64_t host = 0;
};

/// Where a volume's walk ended. NotNext: the file is not the volume that
/// was to follow (its headers do not say so); nothing of it was taken.
enum class VolumeEnd { EndBlock, EndBlockMore, EndOfFile, Stop, NotNext };

class HeaderWalker {
 public:
  HeaderWalker(RarListing& l, bool facts_only, bool with_parts)
      : l_(l), facts_only_(facts_only), with_parts_(with_parts) {}

  /// Finds the signature; false when `f` is no RAR archive.
  bool locate(const VolumeFile& f, bool first, uint64_t& pos) {
    auto head = f.read(0, std::min<uint64_t>(f.size(), 8));
    if (!head) return false;
    auto at_sig = [&](const std::string& s, uint64_t off) -> std::optional<RarListing::Format> {
      if (s.compare(off, 8, kSig5, 8) == 0) return RarListing::Format::Rar5;
      if (s.compare(off, 7, kSig4, 7) == 0) return RarListing::Format::Rar4;
      return std::nullopt;
    };
    if (head->size() >= 7) {
      if (auto fmt = at_sig(*head, 0)) return found(*fmt, first, 0, pos);
    }
    // A self-extracting archive: an executable stub, then the archive.
    const bool stub = head->compare(0, 2, "MZ") == 0 || head->compare(0, 4, "\x7f" "ELF") == 0;
    if (!stub) return false;
    auto start = f.read(0, std::min<uint64_t>(f.size(), kStubSearch));
    if (!start) return false;
    for (size_t at = start->find("Rar!\x1a\x07"); at != std::string::npos;
         at = start->find("Rar!\x1a\x07", at + 1)) {
      if (auto fmt = at_sig(*start, at)) {
        if (first) l_.sfx = true;
        return found(*fmt, first, at, pos);
      }
    }
    return false;
  }

  VolumeEnd walk(const VolumeFile& f, uint64_t pos, size_t index) {
    later_volume_ = index > 0;
    main_header_seen_ = false;
    awaiting_first_file_ = later_volume_;
    not_next_.clear();
    const VolumeEnd end = l_.format == RarListing::Format::Rar5 ? walk5(f, pos, index) : walk4(f, pos, index);
    if (end != VolumeEnd::Stop && later_volume_ && !main_header_seen_) not_next("it has no main header");
    if (!not_next_.empty()) return VolumeEnd::NotNext;
    if (end != VolumeEnd::Stop && awaiting_first_file_ && pending_) {
      not_next(std::string("it holds no part of \"") + shown_at(*pending_) + "\", which the previous volume leaves unfinished");
      return VolumeEnd::NotNext;
    }
    return end;
  }

  /// Why the file last walked is not the next volume.
  const std::string& why_not_next() const { return not_next_; }

  bool split_pending() const { return pending_.has_value(); }

  void finish() {
    if (pending_) damage("\"" + shown_at(*pending_) + "\" continues in a volume that was not found");
    decode_legacy_names();
    for (auto& e : raw_) {
      // RAR4 separates folders with '\' (decoded first: it can be a trail
      // byte of a double-byte character in a legacy name).
      if (l_.format == RarListing::Format::Rar4)
        for (char& c : e.name)
          if (c == '\\') c = '/';
      if (e.kind == RarHeaderEntry::Kind::File && e.size_known)
        l_.total_size = saturating_add(l_.total_size, e.size);
    }
    // Moved, not copied: a million entries are held once.
    l_.entries = std::move(raw_);
  }

  void damage(const std::string& why) {
    if (l_.damage.empty()) l_.damage = why;
  }

 private:
  bool found(RarListing::Format fmt, bool first, uint64_t at, uint64_t& pos) {
    if (first) l_.format = fmt;
    else if (fmt != l_.format) return false;
    pos = at + (fmt == RarListing::Format::Rar5 ? 8 : 7);
    return true;
  }

  static std::string shown(const RawEntry& r) { return r.has_legacy ? r.legacy_name : r.e.name; }

  void not_next(const std::string& why) {
    if (not_next_.empty()) not_next_ = why;
  }

  /// A later volume's first file header carries on exactly where the
  /// previous volume stopped; empty when it does, else why not.
  std::string breaks_the_chain(const RawEntry& r, bool split_before) const {
    if (!pending_)
      return split_before ? "it continues \"" + shown(r) + "\", which the previous volume does not start" : "";
    const std::string open = shown_at(*pending_);
    if (!split_before)
      return "its first file \"" + shown(r) + "\" is no continuation of \"" + open +
             "\", which the previous volume leaves unfinished";
    if (shown(r) != open) return "it continues \"" + open + "\" under another name, \"" + shown(r) + "\"";
    if (r.attributes != pending_attributes_ || r.host != pending_host_ || r.e.kind != raw_[*pending_].kind)
      return "it continues \"" + open + "\" with other file attributes";
    return "";
  }

  /// An entry's name as read, for messages: a legacy name's bytes before
  /// they are decoded.
  std::string shown_at(size_t index) const {
    auto it = std::lower_bound(legacy_.begin(), legacy_.end(), index,
                               [](const auto& l, size_t i) { return l.first < i; });
    return it != legacy_.end() && it->first == index ? it->second : raw_[index].name;
  }

  /// A file header: opens a new entry, or continues a split one.
  void add_part(RawEntry&& r, bool split_before, bool split_after) {
    if (awaiting_first_file_) {
      awaiting_first_file_ = false;
      if (auto why = breaks_the_chain(r, split_before); !why.empty()) {
        not_next(why);
        stop_ = true;
        return;
      }
    } else if (split_before) {
      // Only the first file header of a later volume continues a file.
      damage("\"" + shown(r) + "\" continues a file whose first part is not in the set");
      pending_.reset();
      return;
    }
    if (split_before) {
      // Only the last part's checksum covers the whole file; earlier parts
      // record the checksum of their own packed data.
      raw_[*pending_].digest = r.e.digest;
      raw_[*pending_].dictionary = std::max(raw_[*pending_].dictionary, r.e.dictionary);
      if (!split_after) pending_.reset();
      return;
    }
    if (pending_) {
      damage("\"" + shown_at(*pending_) + "\" is cut short: its next part is missing");
      pending_.reset();
    }
    if (raw_.size() >= kMaxEntries) {
      l_.too_many_entries = true;
      stop_ = true;
      return;
    }
    if (split_after) {
      pending_attributes_ = r.attributes;
      pending_host_ = r.host;
    }
    raw_.push_back(std::move(r.e));
    if (r.has_legacy) legacy_.emplace_back(raw_.size() - 1, std::move(r.legacy_name));
    if (split_after) pending_ = raw_.size() - 1;
  }

  /// A later volume starts with its main header, which says what it is;
  /// true (the volume is not the next one) when the first block is another.
  bool awaiting_main_header(bool other_block) {
    if (!later_volume_ || main_header_seen_) return false;
    main_header_seen_ = true;
    if (other_block) not_next("it has no main header where a volume's is");
    return other_block;
  }

  // ------------------------------------------------------------------ RAR5

  VolumeEnd walk5(const VolumeFile& f, uint64_t pos, size_t index) {
    while (!stop_) {
      if (pos == f.size()) {
        // RAR5 ends every archive and every volume with an end header: a
        // file that ends without one was cut, maybe exactly between two
        // headers, and whatever followed is lost. (A volume whose last file
        // goes on is read on: the next volume carries that file on, and
        // must.)
        if (!pending_) damage("the archive is cut short: it ends without the end-of-archive header that RAR5 always writes");
        return VolumeEnd::EndOfFile;
      }
      auto pre = f.read(pos, std::min<uint64_t>(7, f.size() - pos));
      if (!pre || pre->size() < 5) {
        damage("the archive is cut short inside a header");
        return VolumeEnd::Stop;
      }
      Fields sf(*pre, 4, pre->size());
      uint64_t hsize;
      if (!sf.vint(hsize) || hsize == 0 || hsize > kMaxHeader) {
        damage("a header is damaged (its size cannot be read)");
        return VolumeEnd::Stop;
      }
      const uint64_t size_len = sf.pos() - 4;
      auto block = f.read(pos, 4 + size_len + hsize);
      if (!block) {
        damage("the archive is cut short inside a header");
        return VolumeEnd::Stop;
      }
      const std::string& b = *block;
      if (!header_crc_ok(static_cast<uint32_t>(le(b, 0, 4)), crc_of(b, 4, b.size()))) {
        damage("a header's checksum does not match (at byte " + std::to_string(pos) + ")");
        return VolumeEnd::Stop;
      }
      Fields h(b, 4 + size_len, b.size());
      uint64_t type, hflags, extra = 0, data = 0;
      if (!h.vint(type) || !h.vint(hflags) || ((hflags & 0x1) && !h.vint(extra)) ||
          ((hflags & 0x2) && !h.vint(data)) || extra > b.size() - h.pos()) {
        damage("a header is damaged (at byte " + std::to_string(pos) + ")");
        return VolumeEnd::Stop;
      }
      const uint64_t next = pos + b.size() + data;
      if (data > f.size() || next > f.size()) {
        damage("the archive is cut short (data of a block runs past its end)");
        return VolumeEnd::Stop;
      }
      if (awaiting_main_header(type != 1)) return VolumeEnd::Stop;
      switch (type) {
        case 1: {  // main archive header
          uint64_t aflags = 0, number = 0;
          h.vint(aflags);
          if (aflags & 0x2) h.vint(number);  // the volume number: absent in the first, 1 in the second...
          if (index == 0) {
            l_.volume = aflags & 0x1;
            l_.first_volume = !(aflags & 0x2);
            l_.first_volume_known = true;
          } else if (!(aflags & 0x1)) {
            not_next("its main header says it is no volume");
          } else if (!(aflags & 0x2) || number != index) {
            not_next("its main header says it is volume " + std::to_string((aflags & 0x2) ? number + 1 : 1) +
                     " of a set, not volume " + std::to_string(index + 1));
          }
          if (facts_only_ || !not_next_.empty()) return VolumeEnd::Stop;
          break;
        }
        case 2:  // file
          file5(b, h, b.size() - extra, hflags, data);
          if (!not_next_.empty()) return VolumeEnd::Stop;
          break;
        case 4:  // archive encryption: the headers after it are unreadable
          l_.encrypted_headers = true;
          return VolumeEnd::Stop;
        case 5: {  // end of archive
          uint64_t eflags = 0;
          h.vint(eflags);
          return (eflags & 0x1) ? VolumeEnd::EndBlockMore : VolumeEnd::EndBlock;
        }
        default:  // service headers (comment, recovery, streams) and unknown blocks
          break;
      }
      pos = next;
    }
    return VolumeEnd::Stop;
  }

  void file5(const std::string& b, Fields& h, size_t extra_at, uint64_t hflags, uint64_t packed) {
    RawEntry r;
    RarHeaderEntry& e = r.e;
    uint64_t fflags, unp, attr, mtime, crc = 0, comp, host, nlen;
    if (!h.vint(fflags) || !h.vint(unp) || !h.vint(attr) || ((fflags & 0x2) && !h.fixed(4, mtime)) ||
        ((fflags & 0x4) && !h.fixed(4, crc)) || !h.vint(comp) || !h.vint(host) || !h.vint(nlen) ||
        !h.bytes(nlen, e.name) || h.pos() > extra_at) {
      damage("a file header is damaged");
      return;
    }
    cut_at_nul(e.name);
    e.size = unp;
    e.size_known = !(fflags & 0x8);
    r.attributes = attr;
    r.host = host;
    if (fflags & 0x4) e.digest.crc = static_cast<uint32_t>(crc);
    if (host == 1) e.unix_mode = static_cast<uint32_t>(attr & 07777);
    if (!carries_data(unp, packed)) {
      if (fflags & 0x1) e.kind = RarHeaderEntry::Kind::Directory;
      else if (host == 1 && is_special_mode(attr)) e.kind = RarHeaderEntry::Kind::Special;
    }
    e.backslash_in_name = e.name.find('\\') != std::string::npos;
    // Compression information: method in bits 7-9 (0: stored), dictionary
    // 128 KiB << bits 10-13; RAR 7's format (version 1 in bits 0-5) takes
    // bit 14 too and adds 1/32 steps from bits 15-19.
    if (((comp >> 7) & 7) != 0 && e.kind != RarHeaderEntry::Kind::Directory) {
      const bool v7 = (comp & 0x3F) == 1;
      const uint64_t base = uint64_t{0x20000} << ((comp >> 10) & (v7 ? 0x1F : 0x0F));
      e.dictionary = base + (v7 ? base / 32 * ((comp >> 15) & 0x1F) : 0);
    }

    Fields x(b, extra_at, b.size());
    while (x.pos() < b.size()) {
      uint64_t rsize, rtype;
      if (!x.vint(rsize) || rsize == 0 || rsize > b.size() - x.pos()) {
        damage("\"" + e.name + "\": an extra record is damaged");
        return;
      }
      const size_t end = x.pos() + static_cast<size_t>(rsize);
      Fields rec(b, x.pos(), end);
      if (!rec.vint(rtype)) break;
      if (rtype == 1) {
        e.encrypted = true;
      } else if (rtype == 2) {
        uint64_t htype;
        std::string value;
        if (rec.vint(htype) && htype == 0 && rec.bytes(32, value)) {
          Blake2sp d;
          std::memcpy(d.data(), value.data(), 32);
          e.digest.blake2sp = d;
        }
      } else if (rtype == 4) {
        uint64_t vflags, ver;
        if (rec.vint(vflags) && rec.vint(ver)) e.version = ver;
      } else if (rtype == 5) {
        uint64_t rt, rflags, tlen;
        std::string target;
        if (rec.vint(rt) && rec.vint(rflags) && rec.vint(tlen) && rec.bytes(tlen, target)) {
          e.target = target;
          if (rt == 1 || rt == 2) e.kind = RarHeaderEntry::Kind::Symlink;
          else if (rt == 4) e.kind = RarHeaderEntry::Kind::Hardlink;
          else if (rt == 5) e.kind = RarHeaderEntry::Kind::FileCopy;
          // A Windows junction (3) or a redirection of a kind RAR may add
          // later points somewhere by an absolute path of the packing
          // machine and holds no content of its own.
          else if (!carries_data(unp, packed)) e.kind = RarHeaderEntry::Kind::Special;
        }
      }
      x.seek(end);
    }
    add_part(std::move(r), hflags & 0x08, hflags & 0x10);
  }

  // ------------------------------------------------------------------ RAR4

  VolumeEnd walk4(const VolumeFile& f, uint64_t pos, size_t index) {
    while (!stop_) {
      if (pos == f.size()) return VolumeEnd::EndOfFile;
      auto h = f.read(pos, 7);
      if (!h) {
        // Archives of RAR before 3.0 may end without an end block, and so
        // may later ones (RAR 3.x and 4.x leave it out when told to, -en):
        // nothing in a RAR4 main header, which holds flags and two reserved
        // fields but no version, says that the writer added one. A few stray
        // bytes after the last block are no content.
        return VolumeEnd::EndOfFile;
      }
      const unsigned type = static_cast<unsigned char>((*h)[2]);
      const uint64_t flags = le(*h, 3, 2), size = le(*h, 5, 2);
      if (size < 7) {
        damage("a header is damaged (at byte " + std::to_string(pos) + ")");
        return VolumeEnd::Stop;
      }
      auto block = f.read(pos, size);
      if (!block) {
        damage("the archive is cut short inside a header");
        return VolumeEnd::Stop;
      }
      uint64_t add = 0;
      if ((flags & 0x8000) || type == 0x74 || type == 0x7A) {
        if (size < 11) {
          damage("a header is damaged (at byte " + std::to_string(pos) + ")");
          return VolumeEnd::Stop;
        }
        add = le(*block, 7, 4);
        if ((type == 0x74 || type == 0x7A) && (flags & 0x100) && size >= 36)
          add |= le(*block, 32, 4) << 32;
      }
      const uint64_t next = pos + size + add;
      if (add > f.size() || next > f.size()) {
        damage("the archive is cut short (data of a block runs past its end)");
        return VolumeEnd::Stop;
      }
      if (awaiting_main_header(type != 0x73)) return VolumeEnd::Stop;
      if (type == 0x73) {
        if (index == 0) {
          l_.main_header_at = pos;
          l_.main_header_size = static_cast<uint16_t>(size);
          l_.volume = flags & 0x0001;
          l_.first_volume = flags & 0x0100;
          l_.first_volume_known = (flags & 0x0100) || (flags & 0x0010);
        } else if (!(flags & 0x0001)) {
          not_next("its main header says it is no volume");
          return VolumeEnd::Stop;
        } else if (flags & 0x0100) {
          not_next("its main header says it is the first volume of a set");
          return VolumeEnd::Stop;
        }
        if (flags & 0x0080) {
          l_.encrypted_headers = true;
          return VolumeEnd::Stop;
        }
        if (facts_only_) return VolumeEnd::Stop;
      } else if (type == 0x74) {
        if (!file_header_crc_ok(*block, flags)) {
          damage("a file header's checksum does not match (at byte " + std::to_string(pos) + ")");
          return VolumeEnd::Stop;
        }
        if (flags & 0x0010) l_.solid_flag = true;
        if (with_parts_)
          l_.parts.push_back({pos, add, static_cast<uint32_t>(index), static_cast<uint16_t>(size), (flags & 0x01) != 0});
        file4(*block, flags, add);
        if (!not_next_.empty()) return VolumeEnd::Stop;
      } else if (type == 0x7A) {
        if (flags & 0x0010) l_.solid_flag = true;
      } else if (type == 0x7B) {
        return (flags & 0x0001) ? VolumeEnd::EndBlockMore : VolumeEnd::EndBlock;
      }
      pos = next;
    }
    return VolumeEnd::Stop;
  }

  /// RAR 1.5 to 2.x could keep a file's comment inside its file header
  /// (flag 0x08), after the name; the header's checksum then covers the
  /// header up to the end of the name only. Any other header's covers all
  /// of it.
  static bool file_header_crc_ok(const std::string& fh, uint64_t flags) {
    const auto stored = static_cast<uint32_t>(le(fh, 0, 2));
    if (header_crc_ok(stored, crc_of(fh, 2, fh.size()) & 0xFFFF)) return true;
    if (!(flags & 0x08) || fh.size() < 32) return false;
    const size_t name_end = ((flags & 0x100) ? 40 : 32) + le(fh, 26, 2);
    return name_end < fh.size() && header_crc_ok(stored, crc_of(fh, 2, name_end) & 0xFFFF);
  }

  void file4(const std::string& fh, uint64_t flags, uint64_t packed) {
    if (fh.size() < 32) {
      damage("a file header is damaged");
      return;
    }
    RawEntry r;
    RarHeaderEntry& e = r.e;
    const unsigned host = static_cast<unsigned char>(fh[15]);
    const size_t nlen = le(fh, 26, 2), at = (flags & 0x100) ? 40 : 32;
    const uint64_t attr = le(fh, 28, 4);
    if (at + nlen > fh.size()) {
      damage("a file header is damaged (its name runs past it)");
      return;
    }
    r.attributes = attr;
    r.host = host;
    uint64_t unp = le(fh, 11, 4);
    if (flags & 0x100) {
      const uint64_t high = le(fh, 36, 4);
      if (high == 0x7FFFFFFF && unp == 0xFFFFFFFF) e.size_known = false;
      unp |= high << 32;
    }
    e.size = unp;
    e.digest.crc = static_cast<uint32_t>(le(fh, 16, 4));
    e.encrypted = flags & 0x04;
    if (flags & 0x800) e.version = 1;  // RAR4 marks older versions; their names end in ";n"
    // RAR before 2.0 compressed with an algorithm of its own (version 13
    // to 15 in the header); only its stored files (method 0x30) read here.
    const unsigned unpack_version = static_cast<unsigned char>(fh[24]), method = static_cast<unsigned char>(fh[25]);
    const bool rar15_compressed = unpack_version < 20 && method != 0x30 && packed > 0;
    const std::string field = fh.substr(at, nlen);
    const size_t nul = field.find('\0');
    if (flags & 0x200) {
      if (nul == std::string::npos) e.name = field;  // UTF-8 without a legacy part
      else e.name = decode_rar4_unicode(field.substr(0, nul), field.substr(nul + 1));
      cut_at_nul(e.name);
      // A Unicode form that decodes to nothing leaves the legacy part as
      // the name, as RAR itself reads it.
      if (e.name.empty() && nul != std::string::npos && nul > 0) {
        e.unicode_name_lost = true;
        r.legacy_name = field.substr(0, nul);
        r.has_legacy = true;
      }
    } else {
      r.legacy_name = field.substr(0, nul);
      r.has_legacy = true;
    }
    const bool unix_host = host == 3;
    if (unix_host) e.unix_mode = static_cast<uint32_t>(attr & 07777);
    const bool dir = !carries_data(unp, packed) &&
                     ((flags & 0xE0) == 0xE0 || (unix_host && (attr & 0170000) == 0040000) ||
                      (!unix_host && (attr & 0x10)));
    if (dir) {
      e.kind = RarHeaderEntry::Kind::Directory;
      e.digest = {};
    } else if (unix_host && (attr & 0170000) == 0120000) {
      e.kind = RarHeaderEntry::Kind::Symlink;
      e.target_in_data = true;
    } else if (unix_host && is_special_mode(attr) && !carries_data(unp, packed)) {
      e.kind = RarHeaderEntry::Kind::Special;
    }
    const size_t before = raw_.size();
    add_part(std::move(r), flags & 0x01, flags & 0x02);
    if (rar15_compressed && raw_.size() == before + 1 && l_.rar15_compressed_entry == RarListing::kNone)
      l_.rar15_compressed_entry = before;
  }

  /// RAR 3.x's compact Unicode name form: the legacy name plus a stream of
  /// 2-bit opcodes that rebuild each UTF-16 unit.
  static std::string decode_rar4_unicode(const std::string& legacy, const std::string& enc) {
    std::u16string out;
    size_t ep = 0;
    if (enc.empty()) return legacy;
    const unsigned high = static_cast<unsigned char>(enc[ep++]);
    unsigned flags = 0;
    int bits = 0;
    auto byte = [&](size_t i) -> unsigned { return static_cast<unsigned char>(enc[i]); };
    while (ep < enc.size() && out.size() < 4096) {
      if (bits == 0) {
        flags = byte(ep++);
        bits = 8;
      }
      switch (flags >> 6) {
        case 0:
          if (ep >= enc.size()) return to_utf8(out);
          out.push_back(static_cast<char16_t>(byte(ep++)));
          break;
        case 1:
          if (ep >= enc.size()) return to_utf8(out);
          out.push_back(static_cast<char16_t>(byte(ep++) + (high << 8)));
          break;
        case 2:
          if (ep + 1 >= enc.size()) return to_utf8(out);
          out.push_back(static_cast<char16_t>(byte(ep) + (byte(ep + 1) << 8)));
          ep += 2;
          break;
        case 3: {
          if (ep >= enc.size()) return to_utf8(out);
          unsigned len = byte(ep++);
          if (len & 0x80) {
            if (ep >= enc.size()) return to_utf8(out);
            const unsigned corr = byte(ep++);
            for (len = (len & 0x7F) + 2; len > 0 && out.size() < legacy.size(); --len)
              out.push_back(static_cast<char16_t>(
                  ((static_cast<unsigned char>(legacy[out.size()]) + corr) & 0xFF) + (high << 8)));
          } else {
            for (len += 2; len > 0 && out.size() < legacy.size(); --len)
              out.push_back(static_cast<char16_t>(static_cast<unsigned char>(legacy[out.size()])));
          }
          break;
        }
      }
      flags = (flags << 2) & 0xFF;
      bits -= 2;
    }
    return to_utf8(out);
  }

  static std::string to_utf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      uint32_t c = s[i];
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
        c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
      else if (c >= 0xD800 && c < 0xE000)
        c = 0xFFFD;
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return out;
  }

  static bool valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
      if (n < 0 || (n == 1 && c < 0xC2) || i + n >= s.size() + (n ? 0 : 1)) return false;
      for (int k = 1; k <= n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
      i += static_cast<size_t>(n) + 1;
    }
    return true;
  }

  /// One code page per archive: names that are all valid UTF-8 stay; else
  /// CP932 (Japanese Windows) when every name decodes; else CP437 (DOS),
  /// which decodes anything.
  void decode_legacy_names() {
    if (legacy_.empty()) return;
    const bool all_utf8 = std::all_of(legacy_.begin(), legacy_.end(), [](const auto& l) { return valid_utf8(l.second); });
    if (all_utf8) {
      l_.legacy_encoding = "UTF-8";
      for (auto& [i, name] : legacy_) raw_[i].name = std::move(name);
      return;
    }
    std::vector<std::string> names;
    for (const char* cp : {"CP932", "CP437"}) {
      names.clear();
      for (const auto& l : legacy_) {
        auto d = code_page_to_utf8(cp, l.second);
        if (!d) break;
        names.push_back(*d);
      }
      if (names.size() == legacy_.size()) {
        l_.legacy_encoding = cp;
        for (size_t k = 0; k < legacy_.size(); ++k) raw_[legacy_[k].first].name = std::move(names[k]);
        return;
      }
    }
    for (auto& [i, name] : legacy_) raw_[i].name = std::move(name);  // no converter at all: bytes as they are
  }

  RarListing& l_;
  bool facts_only_;
  bool with_parts_;
  bool stop_ = false;
  bool later_volume_ = false;         // walking a volume after the first
  bool main_header_seen_ = false;     // of the volume being walked
  bool awaiting_first_file_ = false;  // a later volume's first file header is still to come
  std::string not_next_;              // why the volume being walked is not the next one
  std::vector<RarHeaderEntry> raw_;
  /// Names without a Unicode form, by index into raw_, in order: bytes in
  /// a code page decided once every name is read.
  std::vector<std::pair<size_t, std::string>> legacy_;
  // The split file's attributes and host, which its later parts repeat.
  uint64_t pending_attributes_ = 0;
  uint64_t pending_host_ = 0;
  std::optional<size_t> pending_;  // index of a split file waiting for its next part
};

std::string file_name(const std::string& path) { return path.substr(file_name_start(path)); }

RarListing read(const std::string& path, bool facts_only, bool with_parts) {
  RarListing l;
  HeaderWalker w(l, facts_only, with_parts);
  std::string current = path;
  for (size_t index = 0;; ++index) {
    VolumeFile f(current);
    if (!f.ok()) {
      if (index == 0) return l;
      l.missing_volume = file_name(current);
      l.missing_volume_why = "no file of that name can be read";
      break;
    }
    uint64_t pos;
    if (!w.locate(f, index == 0, pos)) {
      if (index == 0) return l;
      l.missing_volume = file_name(current);
      l.missing_volume_why = "the file of that name is no RAR archive of the set's format";
      break;
    }
    const VolumeEnd end = w.walk(f, pos, index);
    if (end == VolumeEnd::NotNext) {
      l.missing_volume = file_name(current);
      l.missing_volume_why = "the file of that name is no volume of this set: " + w.why_not_next();
      break;
    }
    l.volumes.push_back(current);
    if (facts_only || l.encrypted_headers) return l;
    if (end == VolumeEnd::Stop || !l.damage.empty()) break;
    const bool more = end == VolumeEnd::EndBlockMore || (end == VolumeEnd::EndOfFile && w.split_pending());
    if (!more) break;
    if (!l.volume) {
      w.damage("the archive says another volume follows, but it is no volume");
      break;
    }
    current = next_volume_name(current);
    if (current.empty()) {
      w.damage("the next volume's name cannot be worked out from \"" + file_name(path) + "\"");
      break;
    }
  }
  w.finish();
  return l;
}

}  // namespace

RarListing read_rar_headers(const std::string& path, bool with_parts) { return read(path, false, with_parts); }

RarListing read_rar_volume_facts(const std::string& path) { return read(path, true, false); }

std::string next_volume_name(const std::string& path, bool old_style_allowed) {
  const size_t name_at = file_name_start(path);
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string name = path.substr(name_at);
  const std::string lname = lower(name);
  // New style: NAME.partN.rar, any number of digits.
  if (lname.size() > 4 && lname.compare(lname.size() - 4, 4, ".rar") == 0) {
    size_t digits_end = name.size() - 4, d = digits_end;
    while (d > 0 && std::isdigit(static_cast<unsigned char>(name[d - 1]))) --d;
    if (d < digits_end && d >= 5 && lname.compare(d - 5, 5, ".part") == 0) {
      std::string num = name.substr(d, digits_end - d);
      int i = static_cast<int>(num.size()) - 1;
      while (i >= 0 && num[static_cast<size_t>(i)] == '9') num[static_cast<size_t>(i--)] = '0';
      if (i < 0) num.insert(num.begin(), '1');
      else ++num[static_cast<size_t>(i)];
      return path.substr(0, name_at + d) + num + name.substr(digits_end);
    }
    if (!old_style_allowed) return {};
    // Old style: NAME.rar is followed by NAME.r00.
    const char r = name[name.size() - 3] == 'R' ? 'R' : 'r';
    return path.substr(0, path.size() - 3) + r + "00";
  }
  // NAME.r00 … NAME.r99, then NAME.s00 … (the letter counts on).
  if (old_style_allowed && name.size() > 4 && name[name.size() - 4] == '.' &&
      std::isalpha(static_cast<unsigned char>(name[name.size() - 3])) &&
      std::isdigit(static_cast<unsigned char>(name[name.size() - 2])) &&
      std::isdigit(static_cast<unsigned char>(name[name.size() - 1]))) {
    char letter = name[name.size() - 3];
    int n = (name[name.size() - 2] - '0') * 10 + (name[name.size() - 1] - '0') + 1;
    if (n == 100) {
      if (letter == 'z' || letter == 'Z') return {};
      ++letter;
      n = 0;
    }
    std::string out = path.substr(0, path.size() - 3);
    out += letter;
    out += static_cast<char>('0' + n / 10);
    out += static_cast<char>('0' + n % 10);
    return out;
  }
  return {};
}

std::string first_volume_name(const std::string& path) {
  const size_t name_at = file_name_start(path);
  const std::string name = path.substr(name_at);
  std::string lname = name;
  for (char& c : lname) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lname.size() > 4 && lname.compare(lname.size() - 4, 4, ".rar") == 0) {
    const size_t digits_end = name.size() - 4;
    size_t d = digits_end;
    while (d > 0 && std::isdigit(static_cast<unsigned char>(name[d - 1]))) --d;
    if (d < digits_end && d >= 5 && lname.compare(d - 5, 5, ".part") == 0)
      return path.substr(0, name_at + d) + std::string(digits_end - d - 1, '0') + "1" + name.substr(digits_end);
    return {};
  }
  if (name.size() > 4 && name[name.size() - 4] == '.' && std::isalpha(static_cast<unsigned char>(name[name.size() - 3])) &&
      std::isdigit(static_cast<unsigned char>(name[name.size() - 2])) &&
      std::isdigit(static_cast<unsigned char>(name[name.size() - 1])))
    return path.substr(0, path.size() - 3) + (std::isupper(static_cast<unsigned char>(name[name.size() - 3])) ? "RAR" : "rar");
  return {};
}

uint64_t room_needed(const std::vector<RarHeaderEntry>& entries) {
  using Kind = RarHeaderEntry::Kind;
  auto is_reference = [](const RarHeaderEntry& e) { return e.kind == Kind::Hardlink || e.kind == Kind::FileCopy; };
  // Content by name: the largest known size among entries of that name
  // (the one a reference gets is one of them), or the name a reference of
  // that name repeats.
  std::unordered_map<std::string_view, uint64_t> content;
  std::unordered_map<std::string_view, std::string_view> repeats;
  for (const auto& e : entries) {
    if (is_reference(e)) {
      repeats.emplace(e.name, e.target);
    } else if (e.kind != Kind::Directory && e.size_known) {
      uint64_t& size = content[e.name];
      size = std::max(size, e.size);
    }
  }
  // A reference may repeat another reference: follow the chain once, and
  // remember the answer for every name on it (a cycle repeats nothing).
  auto size_of = [&](std::string_view name) -> uint64_t {
    std::vector<std::string_view> chain;
    std::unordered_set<std::string_view> seen;
    uint64_t size = 0;
    for (;;) {
      if (auto c = content.find(name); c != content.end()) {
        size = c->second;
        break;
      }
      auto r = repeats.find(name);
      if (r == repeats.end() || !seen.insert(name).second) break;
      chain.push_back(name);
      name = r->second;
    }
    for (auto n : chain) content.emplace(n, size);
    return size;
  };
  uint64_t needed = 0;
  for (const auto& e : entries) {
    if (e.kind == Kind::Directory) continue;
    const uint64_t size = is_reference(e) ? size_of(e.target) : e.size_known ? e.size : 0;
    needed = saturating_add(needed, size);
  }
  return needed;
}

std::vector<std::string> volume_paths(const std::string& first) {
  std::vector<std::string> out{first};
  for (std::string next = next_volume_name(first); !next.empty() && regular_file_exists(next);
       next = next_volume_name(next))
    out.push_back(next);
  return out;
}

}  // namespace arkvane::archiver
