/*
 * Writes stored RAR5 or RAR4 archives byte by byte for the tests, with entry data copied in as is
 * and the method field only naming a dictionary. build lets plan_volumes spread the entries' data
 * over volumes, then rar5_volume or rar4_volume writes each volume as a signature, main header,
 * one file header per piece and an end block. RarOptions can plant one fault in the volume whose
 * index is fault_volume. write_rar names each volume and writes it to disk, and rar_bytes returns
 * a single-volume image. with_same_crc32 builds data whose CRC32 matches given bytes.
 */
#include "rar_writer.h"

#include <blake2.h>
#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>

namespace arkvane::testing {
namespace {

using Bytes = std::string;

// zlib's CRC32 started from 0 over the whole string; RAR5 stores all 32 bits, RAR4 headers keep
// only the low 16.
uint32_t crc(const Bytes& b) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())));
}

// Little-endian, low byte first; bits above 8*n are dropped, so put_le(b, 0x1234, 2) appends 34
// 12.
void put_le(Bytes& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// RAR5 variable-length integer: 7 bits per byte, low bits first, with the high bit set while more
// bytes follow. 300 gives 0xAC 0x02, and 0 still gives one byte, 0x00, because of the do-while.
void put_vint(Bytes& b, uint64_t v) {
  do {
    uint8_t byte = v & 0x7F;
    v >>= 7;
    if (v) byte |= 0x80;
    b.push_back(static_cast<char>(byte));
  } while (v);
}

// Decides RAR4's Unicode-name flag; an empty name counts as ASCII.
bool is_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// A nonzero unix_mode wins; otherwise the full st_mode with its type bits. Every kind not listed
// here, including hard links and junctions, falls back to a regular file's 0100644.
uint32_t default_mode(const RarEntry& e) {
  if (e.unix_mode) return e.unix_mode;
  switch (e.kind) {
    case RarEntry::Kind::Directory: return 0040755;
    case RarEntry::Kind::Symlink: return 0120777;
    case RarEntry::Kind::Fifo: return 0010644;
    default: return 0100644;
  }
}

// Directories, hard links, junctions and file copies never carry a data area; a fifo carries one
// only when it has data.
bool has_data(const RarEntry& e) {
  return e.kind == RarEntry::Kind::File || e.kind == RarEntry::Kind::Symlink ||
         (e.kind == RarEntry::Kind::Fifo && !e.data.empty());
}

// Each extra-area record is prefixed by its own length as a vint.
void put_record(Bytes& extra, const Bytes& rec) {
  put_vint(extra, rec.size());
  extra += rec;
}

constexpr uint32_t kMtime = 1700000000;  // fixed, so fixtures are reproducible

/// The entry's modification time as Unix time.
uint32_t unix_mtime(const RarEntry& e) { return e.mtime >= 0 ? static_cast<uint32_t>(e.mtime) : kMtime; }

/// RAR4's MS-DOS time (local time, two-second steps), as RAR writes it.
uint32_t dos_mtime(const RarEntry& e) {
  // With no mtime set, a fixed DOS stamp keeps RAR4 output the same whatever the local time zone.
  if (e.mtime < 0) return 0x57710000;  // 2023-11-17
  const std::time_t t = static_cast<std::time_t>(e.mtime);
  std::tm tm{};
#ifdef _WIN32
  ::localtime_s(&tm, &t);
#else
  ::localtime_r(&t, &tm);
#endif
  // Year since 1980 in bits 25-31 (tm_year counts from 1900, hence minus 80), month 1-12 in 21-24,
  // day in 16-20, hour in 11-15, minute in 5-10, seconds halved in 0-4, so 13:45:31 stores 15 and
  // loses the odd second.
  return static_cast<uint32_t>(tm.tm_year - 80) << 25 | static_cast<uint32_t>(tm.tm_mon + 1) << 21 |
         static_cast<uint32_t>(tm.tm_mday) << 16 | static_cast<uint32_t>(tm.tm_hour) << 11 |
         static_cast<uint32_t>(tm.tm_min) << 5 | static_cast<uint32_t>(tm.tm_sec / 2);
}

/// One piece of an entry that lands in one volume.
struct Piece {
  const RarEntry* entry;
  // The byte range of entry->data this piece carries in its volume.
  size_t offset, size;
  // split_before is set on every piece of an entry but its first; split_after whenever more of the
  // entry follows in a later volume.
  bool split_before, split_after;
  bool renamed = false;           ///< written under another name than the entry's
  bool other_attributes = false;  ///< written with other attributes than the entry's
};

/// A continued file's header in the volume that carries that fault.
void apply_fault(std::vector<Piece>& pieces, const RarOptions& o, size_t index) {
  // Only a volume's first piece can continue an entry from the previous volume, so the fault goes
  // there, and only when that piece really is a continuation.
  if (index != o.fault_volume || pieces.empty() || !pieces.front().split_before) return;
  pieces.front().renamed = o.volume_fault == RarOptions::VolumeFault::RenamedContinuation;
  pieces.front().other_attributes = o.volume_fault == RarOptions::VolumeFault::OtherAttributes;
}

std::string name_of(const Piece& p) { return p.renamed ? p.entry->name + ".other" : p.entry->name; }

uint32_t mode_of(const Piece& p) {
  const uint32_t mode = p.entry->attributes >= 0 ? static_cast<uint32_t>(p.entry->attributes) : default_mode(*p.entry);
  // The fault flips the three execute bits, so 0100644 becomes 0100755.
  return p.other_attributes ? mode ^ 0111 : mode;
}

constexpr uint64_t kVolumeFlag = 0x1;

/// Lays the entries' data out over volumes of at most `cap` data bytes each.
std::vector<std::vector<Piece>> plan_volumes(const std::vector<RarEntry>& entries, size_t cap) {
  // A cap of 0 keeps everything in the single volume.
  std::vector<std::vector<Piece>> vols(1);
  size_t used = 0;
  for (const auto& e : entries) {
    // RAR5 links carry their target in the header, not as data.
    size_t left = has_data(e) ? e.data.size() : 0;
    size_t off = 0;
    bool first = true;
    // The loop runs at least once, so an empty entry still gets one piece of size 0.
    do {
      // A full volume starts a new one only for data, or for a continuation, so a data-free entry
      // stays in the full volume. With cap 1000, a 2,050-byte file followed by a 15-byte file
      // gives pieces 0-999, 1000-1999 and 2000-2049, and the 15-byte file joins the 50 bytes in
      // the third volume.
      if (cap && used >= cap && (left || !first)) {
        vols.emplace_back();
        used = 0;
      }
      size_t take = cap ? std::min(left, cap - std::min(cap, used)) : left;
      if (cap && take == 0 && left) {  // volume full
        vols.emplace_back();
        used = 0;
        take = std::min(left, cap);
      }
      vols.back().push_back({&e, off, take, !first, take < left});
      used += take;
      off += take;
      left -= take;
      first = false;
    } while (left);
  }
  return vols;
}

// ---------------------------------------------------------------- RAR5

Bytes rar5_block(const Bytes& body_after_size, const Bytes& data = {}) {
  // The header CRC32 covers the size vint and the body; the data area appended after it is outside
  // the checksum.
  Bytes size_and_body;
  put_vint(size_and_body, body_after_size.size());
  size_and_body += body_after_size;
  Bytes out;
  put_le(out, crc(size_and_body), 4);
  return out + size_and_body + data;
}

// Builds the extra area first, because its length and the data length must precede the file fields
// in the header.
Bytes rar5_file(const Piece& p, bool symlink_as_data_free) {
  const RarEntry& e = *p.entry;
  Bytes extra;
  if (e.kind == RarEntry::Kind::Symlink || e.kind == RarEntry::Kind::Hardlink ||
      e.kind == RarEntry::Kind::FileCopy || e.kind == RarEntry::Kind::Junction) {
    Bytes rec;
    put_vint(rec, 5);  // file system redirection
    // File copy is the fallthrough value 5.
    put_vint(rec, e.kind == RarEntry::Kind::Symlink    ? 1
                  : e.kind == RarEntry::Kind::Junction ? 3
                  : e.kind == RarEntry::Kind::Hardlink ? 4
                                                       : 5);
    put_vint(rec, 0);
    // The link target travels as a length-prefixed string inside the record.
    put_vint(rec, e.data.size());
    rec += e.data;
    put_record(extra, rec);
  }
  if (e.encrypted) {
    Bytes rec;
    put_vint(rec, 1);  // file encryption
    put_vint(rec, 0);  // AES-256
    put_vint(rec, 0);  // flags
    rec.push_back(15);
    rec += Bytes(32, '\0');  // salt + IV
    put_record(extra, rec);
  }
  if (e.time_record) {
    Bytes rec;
    put_vint(rec, 3);  // file time
    put_vint(rec, 0x2);  // modification time as a Windows FILETIME
    // A FILETIME counts 100 ns ticks from 1601, 11,644,473,600 seconds before 1970; the added
    // 1,234,567 ticks give a nonzero fraction of 0.1234567 s.
    put_le(rec, (uint64_t{unix_mtime(e)} + 11644473600ull) * 10000000ull + 1234567, 8);
    put_record(extra, rec);
  }
  if (e.blake2sp) {
    Bytes rec;
    put_vint(rec, 2);  // file hash
    put_vint(rec, 0);  // BLAKE2sp
    uint8_t h[32];
    // The hash covers the whole entry's data, whichever piece this header carries.
    blake2sp(h, e.data.data(), nullptr, 32, e.data.size(), 0);
    rec.append(reinterpret_cast<const char*>(h), 32);
    put_record(extra, rec);
  }
  if (e.version) {
    Bytes rec;
    put_vint(rec, 4);  // file version
    put_vint(rec, 0);
    put_vint(rec, e.version);
    put_record(extra, rec);
  }
  const bool dir = e.kind == RarEntry::Kind::Directory || e.kind == RarEntry::Kind::Junction;
  const bool link = e.kind == RarEntry::Kind::Symlink;
  // rar5_volume always passes true, so RAR5 symlinks get an empty data area and keep their target
  // only in the redirection record.
  Bytes data = (!has_data(e) || (link && symlink_as_data_free)) ? Bytes() : e.data.substr(p.offset, p.size);
  uint64_t hflags = 0;
  // 0x1 marks an extra area, 0x8 a continuation from the previous volume, 0x10 more data in the
  // next one.
  if (!extra.empty()) hflags |= 0x1;
  hflags |= 0x2;  // RAR writes a (possibly empty) data area for every file header
  if (p.split_before) hflags |= 0x8;
  if (p.split_after) hflags |= 0x10;
  Bytes b;
  put_vint(b, 2);
  put_vint(b, hflags);
  if (hflags & 0x1) put_vint(b, extra.size());
  if (hflags & 0x2) put_vint(b, data.size());
  // Directories and no_crc entries omit the CRC field, and flag 0x4 goes with it.
  const bool crc_field = !dir && !e.no_crc;
  // 0x2 is always set, matching the four-byte time that is always written below; 0x1 marks a
  // folder and 0x8 an unknown size.
  uint64_t fflags = 0x2 | (dir || e.folder_flag ? 0x1 : 0) | (crc_field ? 0x4 : 0) | (e.unknown_size ? 0x8 : 0);
  put_vint(b, fflags);
  // a link's size is its target's length, as RAR writes; an unknown size is 0
  const uint64_t size = dir || e.unknown_size ? 0
                        : e.declared_size >= 0 ? static_cast<uint64_t>(e.declared_size)
                                               : e.data.size();
  // Data-free kinds declare size 0 even when declared_size is set.
  put_vint(b, has_data(e) ? size : 0);
  put_vint(b, mode_of(p));
  put_le(b, unix_mtime(e), 4);
  // A piece that ends mid-entry carries the CRC of its own slice; the entry's last or only piece
  // carries the CRC of all the data. Links and data-free entries store 0.
  if (crc_field) put_le(b, link || !has_data(e) ? 0 : p.split_after ? crc(data) : crc(e.data), 4);
  // first_part_dictionary_bits applies only to the opening piece of a split entry.
  const int bits = p.split_after && !p.split_before && e.first_part_dictionary_bits >= 0
                       ? e.first_part_dictionary_bits
                       : e.dictionary_bits;
  // version 0; stored, or method 3 with the dictionary in bits 10-13
  put_vint(b, bits < 0 ? 0 : (uint64_t{3} << 7) | (static_cast<uint64_t>(bits) << 10));
  put_vint(b, e.host == RarEntry::Host::Windows ? 0 : 1);
  const std::string name = name_of(p);
  put_vint(b, name.size());
  b += name;
  b += extra;
  return rar5_block(b, data);
}

// pieces arrives by value so that apply_fault marks only this volume's copy.
Bytes rar5_volume(std::vector<Piece> pieces, const RarOptions& o, size_t index, bool last, bool multi) {
  using Fault = RarOptions::VolumeFault;
  apply_fault(pieces, o, index);
  Bytes out("Rar!\x1a\x07\x01\x00", 8);
  // With encrypted headers the volume ends after the encryption header and 64 filler bytes: no
  // main header, files or end block.
  if (o.encrypted_headers) {
    Bytes b;
    put_vint(b, 4);  // archive encryption header
    put_vint(b, 0);
    put_vint(b, 0);  // AES-256
    put_vint(b, 0);  // flags
    b.push_back(15);
    b += Bytes(16, '\x5a');  // salt
    out += rar5_block(b);
    out += Bytes(64, '\x33');  // stands for the encrypted headers
    return out;
  }
  Bytes m;
  put_vint(m, 1);
  put_vint(m, 0);
  // 0x1 marks a volume and 0x2 a volume number that follows; the first volume of a set carries no
  // number.
  uint64_t aflags = multi ? (index ? 0x3 : 0x1) : 0;
  if (index == o.fault_volume && o.volume_fault == Fault::NoVolumeFlag) aflags &= ~kVolumeFlag;
  put_vint(m, aflags);
  // SkippedNumber writes index + 1, leaving a gap in the numbering.
  if (aflags & 0x2) put_vint(m, index + (index == o.fault_volume && o.volume_fault == Fault::SkippedNumber ? 1 : 0));
  out += rar5_block(m);
  for (const auto& p : pieces) out += rar5_file(p, true);
  // The recovery record, a service header named "RR" with filler data, appears only in the last
  // volume.
  if (o.recovery_record && last) {
    const Bytes data(o.recovery_record, '\x5c');
    Bytes b;
    put_vint(b, 3);    // service header
    put_vint(b, 0x2);  // with data
    put_vint(b, data.size());
    put_vint(b, 0x4);  // CRC32 of the data follows
    put_vint(b, data.size());
    put_vint(b, 0);    // attributes
    put_le(b, crc(data), 4);
    put_vint(b, 0);    // stored
    put_vint(b, 0);    // host: Windows
    put_vint(b, 2);
    b += "RR";
    out += rar5_block(b, data);
  }
  Bytes end;
  put_vint(end, 5);
  put_vint(end, 0);
  // End-of-archive flag 1 says more volumes follow.
  put_vint(end, last ? 0 : 1);
  out += rar5_block(end);
  return out;
}

// ---------------------------------------------------------------- RAR4

Bytes rar4_block(uint8_t type, uint16_t flags, const Bytes& fields, const Bytes& data = {}) {
  Bytes h;
  h.push_back(static_cast<char>(type));
  put_le(h, flags, 2);
  // The size counts the CRC, type, flags and size fields (2 + 1 + 2 + 2 = 7 bytes) plus the
  // fields.
  put_le(h, 2 + 5 + fields.size(), 2);
  h += fields;
  Bytes out;
  // The CRC covers type through fields, excluding its own two bytes and the data.
  put_le(out, crc(h) & 0xFFFF, 2);
  return out + h + data;
}

Bytes rar4_file(const Piece& p) {
  const RarEntry& e = *p.entry;
  const bool dir = e.kind == RarEntry::Kind::Directory;
  Bytes data = has_data(e) ? e.data.substr(p.offset, p.size) : Bytes();
  // 0x8000 announces the packed-size field that every file header writes.
  uint16_t flags = 0x8000;
  if (p.split_before) flags |= 0x01;
  if (p.split_after) flags |= 0x02;
  if (e.encrypted) flags |= 0x04;
  if (e.solid) flags |= 0x10;
  // 0xE0 fills the dictionary bits, which RAR4 uses to mark a directory.
  if (dir || e.folder_flag) flags |= 0xE0;
  const bool legacy = !e.legacy_name.empty();
  // A legacy_name is written exactly as given and is flagged Unicode only on request.
  if ((!legacy && !is_ascii(e.name)) || (legacy && e.rar4_unicode)) flags |= 0x200;  // Unicode name
  if (e.version) flags |= 0x800;
  if (e.time_record) flags |= 0x1000;
  if (e.unknown_size) flags |= 0x100;  // 64-bit sizes, the unpacked one all ones but the top bit
  if (!e.rar4_file_comment.empty()) flags |= 0x08;
  const uint64_t size = dir ? 0
                        : e.unknown_size ? 0x7FFFFFFFFFFFFFFFull
                        : e.declared_size >= 0 ? static_cast<uint64_t>(e.declared_size)
                                               : e.data.size();
  std::string name = legacy ? e.legacy_name : name_of(p);  // RAR4 stores DOS separators whatever the host
  if (!legacy)
    for (char& c : name)
      if (c == '/') c = '\\';
  Bytes f;
  put_le(f, data.size(), 4);                   // ADD_SIZE (packed size)
  put_le(f, size, 4);                          // unpacked size
  f.push_back(e.host == RarEntry::Host::Windows ? 2 : 3);
  // The same slice-or-whole rule as RAR5, but RAR4 symlinks keep their target as data and have it
  // checksummed.
  put_le(f, p.split_after ? crc(data) : crc(has_data(e) ? e.data : Bytes()), 4);
  put_le(f, dos_mtime(e), 4);
  f.push_back(static_cast<char>(e.rar4_unpack_version));
  f.push_back(static_cast<char>(e.rar4_method));
  put_le(f, name.size(), 2);
  put_le(f, mode_of(p), 4);
  if (flags & 0x100) {
    put_le(f, 0, 4);           // high packed size
    put_le(f, size >> 32, 4);  // high unpacked size
  }
  f += name;
  if (e.time_record) {
    put_le(f, 0xB000, 2);  // modification time with three bytes of sub-second precision
    f += Bytes("\x12\x34\x56", 3);
  }
  if (e.rar4_file_comment.empty()) return rar4_block(0x74, flags, f, data);
  // The comment block follows the name (type 0x75: its own checksum, sizes,
  // version, method); the file header's size takes it in, its checksum
  // covers it up to the end of the name only.
  Bytes comment;
  put_le(comment, e.rar4_file_comment.size(), 2);
  comment.push_back(15);
  comment.push_back(0x30);
  put_le(comment, crc(e.rar4_file_comment) & 0xFFFF, 2);
  const Bytes cblock = rar4_block(0x75, 0, comment) + e.rar4_file_comment;
  Bytes h;
  h.push_back(0x74);
  put_le(h, flags, 2);
  // Unlike rar4_block, the declared size includes the comment block, while the CRC below covers
  // only h.
  put_le(h, 2 + 5 + f.size() + cblock.size(), 2);
  h += f;
  Bytes out;
  put_le(out, crc(h) & 0xFFFF, 2);
  return out + h + cblock + data;
}

Bytes rar4_volume(std::vector<Piece> pieces, const RarOptions& o, size_t index, bool last, bool multi) {
  using Fault = RarOptions::VolumeFault;
  apply_fault(pieces, o, index);
  Bytes out("Rar!\x1a\x07\x00", 7);
  uint16_t mflags = 0;
  // Volume 0 carries the first-volume flag unless no_first_volume_flag is set; a later volume
  // carries it only as the FirstVolumeFlag fault.
  const bool first_flag = index == 0 ? !o.no_first_volume_flag
                                     : index == o.fault_volume && o.volume_fault == Fault::FirstVolumeFlag;
  // 0x0010 marks the .partN naming, 0x0100 the first volume; a single-volume archive sets none of
  // these.
  if (multi) mflags |= kVolumeFlag | (o.old_volume_names ? 0 : 0x0010) | (first_flag ? 0x0100 : 0);
  if (multi && index == o.fault_volume && o.volume_fault == Fault::NoVolumeFlag) mflags &= ~kVolumeFlag;
  if (o.encrypted_headers) mflags |= 0x0080;
  // The main header's six fields are all zero.
  out += rar4_block(0x73, mflags, Bytes(6, '\0'));
  // 0x0080 announces encrypted headers, and 64 filler bytes stand where they would be.
  if (o.encrypted_headers) return out + Bytes(64, '\x33');
  // A stored comment block named CMT goes only into the first volume.
  if (o.rar4_solid_comment && index == 0) {
    const Bytes text = "a comment";
    Bytes f;
    put_le(f, text.size(), 4);  // packed size
    put_le(f, text.size(), 4);  // unpacked size
    f.push_back(3);
    put_le(f, crc(text), 4);
    put_le(f, 0, 4);
    f.push_back(29);
    f.push_back(0x30);  // stored
    put_le(f, 3, 2);
    put_le(f, 0, 4);
    f += "CMT";
    out += rar4_block(0x7A, 0x8000 | 0x10, f, text);
  }
  for (const auto& p : pieces) out += rar4_file(p);
  // 0x0001 says more volumes follow.
  out += rar4_block(0x7B, (last ? 0 : 0x0001) | 0x4000, {});
  return out;
}

std::vector<Bytes> build(const std::vector<RarEntry>& entries, const RarOptions& o) {
  auto vols = plan_volumes(entries, o.volume_data_size);
  // Splitting is decided by the option, not by the volume count, so a cap larger than all the data
  // still yields one volume flagged as part of a set.
  const bool multi = o.volume_data_size != 0;
  std::vector<Bytes> out;
  for (size_t i = 0; i < vols.size(); ++i) {
    const bool last = i + 1 == vols.size();
    out.push_back(o.format == RarOptions::Format::Rar5 ? rar5_volume(vols[i], o, i, last, multi)
                                                       : rar4_volume(vols[i], o, i, last, multi));
  }
  return out;
}

std::string volume_name(const std::string& base, size_t i, size_t count, const RarOptions& o) {
  // Old RAR4 names run base.rar, base.r00, base.r01, ...; otherwise parts count from 1,
  // zero-padded to part_digits, so 2 digits give base.part01.rar.
  if (count == 1 && !o.volume_data_size) return base + ".rar";
  if (o.format == RarOptions::Format::Rar4 && o.old_volume_names) {
    if (i == 0) return base + ".rar";
    const std::string n = std::to_string(i - 1);
    return base + ".r" + (n.size() < 2 ? "0" + n : n);
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, ".part%0*zu.rar", o.part_digits, i + 1);
  return base + buf;
}

}  // namespace

std::string with_same_crc32(const std::string& original, std::string other) {
  // other is cut or padded with '_' to four bytes short of original, and the last four bytes are
  // chosen to restore the CRC.
  if (original.size() < 4) throw std::invalid_argument("a forged CRC32 takes four bytes");
  other.resize(original.size() - 4, '_');
  // CRC32 runs backwards from the wanted register, one byte a step: each
  // table entry has a top byte of its own, which names the entry used.
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  // The register just before CRC32's final inversion; four backward steps turn it into the
  // register needed before the four chosen bytes.
  uint32_t reg = ~crc(original);
  for (int step = 0; step < 4; ++step) {
    uint32_t j = 0;
    while ((table[j] >> 24) != (reg >> 24)) ++j;
    reg = ((reg ^ table[j]) << 8) | j;
  }
  // ~crc(other) is the register after other's prefix; XORing the two gives the bytes that lead
  // from one to the other, written little-endian.
  put_le(other, reg ^ ~crc(other), 4);
  // Also refuses a result identical to original, which could only happen when other's prefix
  // already matched.
  if (crc(other) != crc(original) || other == original) throw std::logic_error("CRC32 forgery failed");
  return other;
}

std::string rar_bytes(const std::vector<RarEntry>& entries, const RarOptions& options) {
  RarOptions o = options;
  // Forces a single volume whatever the caller asked.
  o.volume_data_size = 0;
  return build(entries, o).front();
}

std::vector<std::string> write_rar(const std::string& base, const std::vector<RarEntry>& entries,
                                   const RarOptions& options) {
  // Returns the paths in volume order; existing files are truncated, and a failed write throws
  // after earlier volumes are already on disk.
  auto vols = build(entries, options);
  std::vector<std::string> paths;
  for (size_t i = 0; i < vols.size(); ++i) {
    std::string path = volume_name(base, i, vols.size(), options);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(vols[i].data(), static_cast<std::streamsize>(vols[i].size()));
    if (!f) throw std::runtime_error("cannot write " + path);
    paths.push_back(path);
  }
  return paths;
}

}  // namespace arkvane::testing
