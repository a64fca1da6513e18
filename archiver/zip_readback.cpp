/*
 * Reads a written ZIP back from its end: read_zip_end finds the classic end record by scanning the
 * file's tail and follows a ZIP64 locator if one precedes it, and read_central_directory uses
 * those offsets to parse every central header, resolving ZIP64 extra fields. check_zip_against
 * then matches those headers by name to the expected entries and checks each one's local header at
 * the offset it gives. data_offset reads a local header's own lengths to find where data starts.
 * All reads go through read_bytes, so a ZIP shorter than any record it claims becomes a DAMAGED
 * failure rather than a partial buffer.
 */
#include "zip_readback.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "pack_failure.h"
#include "unix_mode.h"

namespace arkvane::archiver {
namespace {

// Record signatures and the fixed sizes of each record; headers carry their variable-length name,
// extra field and comment after these fixed bytes.
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr size_t kEndSize = 22;
constexpr size_t kLocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;

// Little-endian fields assembled from bytes, so the bytes 50 4b 05 06 read as 0x06054b50 whatever
// the host's byte order.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }
uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

PackFailure damaged(const std::string& entry, const std::string& what) {
  return PackFailure(Key::Damaged, entry, what);
}

// read_at may return fewer bytes than asked, so it loops; a zero return means the file ended
// before `n` bytes, which is reported as damage rather than a system error.
std::vector<uint8_t> read_bytes(NativeFile fd, uint64_t offset, size_t n) {
  std::vector<uint8_t> buf(n);
  size_t done = 0;
  while (done < n) {
    const int64_t r = read_at(fd, buf.data() + done, n - done, offset + done);
    if (r < 0) throw system_failure(last_system_error(), "", "cannot read the written ZIP back");
    if (r == 0) throw damaged("", "the written ZIP ends early");
    done += static_cast<size_t>(r);
  }
  return buf;
}

std::string hex32(uint32_t v) {
  char s[16];
  std::snprintf(s, sizeof s, "%08" PRIx32, v);
  return s;
}

const char* kind_name(uint32_t mode) {
  switch (mode & kUnixTypeMask) {
    case kUnixFolder: return "folder";
    case kUnixLink: return "link";
    case kUnixFile: return "file";
    default: return "other";
  }
}

}  // namespace

ZipEnd read_zip_end(NativeFile fd) {
  uint64_t file_size = 0;
  if (!size_of(fd, &file_size)) throw system_failure(last_system_error(), "", "cannot read the written ZIP back");
  if (file_size < kEndSize) throw damaged("", "the written ZIP has no end record");
  // The classic end record is 22 bytes plus a comment of at most 0xFFFF bytes, so it must lie
  // within the last 65,557 bytes; a smaller file is read whole.
  const size_t tail_n = static_cast<size_t>(std::min<uint64_t>(file_size, kEndSize + 0xFFFF));
  const uint64_t tail_at = file_size - tail_n;
  const std::vector<uint8_t> tail = read_bytes(fd, tail_at, tail_n);
  ZipEnd end;
  bool found = false;
  // Scans backward from the last position a 22-byte record fits (i = tail_n - 22 down to 0). A
  // signature counts only if its comment length at +20 makes the record end exactly at the file's
  // end, so signature-like bytes inside a comment are passed over.
  for (size_t i = tail_n - kEndSize + 1; i-- > 0;) {
    if (le32(&tail[i]) == kEndSig && i + kEndSize + le16(&tail[i + 20]) == tail_n) {
      const uint8_t* e = &tail[i];
      end.eocd_offset = tail_at + i;
      end.entries_field = le16(e + 10);
      end.entries = end.entries_field;
      end.directory_size = le32(e + 12);
      end.directory_offset = le32(e + 16);
      found = true;
      break;
    }
  }
  if (!found) throw damaged("", "the written ZIP has no end record");
  uint64_t directory_end = end.eocd_offset;
  // A ZIP64 locator, when present, fills the 20 bytes just before the classic record; its offset
  // at +8 points to the ZIP64 end record, which must end before the locator.
  if (end.eocd_offset >= kLocatorSize) {
    const auto loc = read_bytes(fd, end.eocd_offset - kLocatorSize, kLocatorSize);
    if (le32(loc.data()) == kZip64LocatorSig) {
      const uint64_t at = le64(&loc[8]);
      if (at + kZip64EndSize > end.eocd_offset - kLocatorSize)
        throw damaged("", "the ZIP64 end record lies outside the ZIP");
      const auto z = read_bytes(fd, at, kZip64EndSize);
      if (le32(z.data()) != kZip64EndSig) throw damaged("", "the ZIP64 end record is missing");
      end.has_zip64 = true;
      end.entries = le64(&z[32]);
      end.directory_size = le64(&z[40]);
      end.directory_offset = le64(&z[48]);
      // With ZIP64, the central directory ends where the ZIP64 end record begins, not at the
      // classic record.
      directory_end = at;
    }
  }
  // The directory must run unbroken up to the end records, so a wrong size or offset in either
  // record is caught here.
  if (end.directory_offset + end.directory_size != directory_end)
    throw damaged("", "the central directory does not end where the end record begins");
  return end;
}

std::vector<CentralEntry> read_central_directory(NativeFile fd) {
  const ZipEnd end = read_zip_end(fd);
  // A count of 0xFFFF means the real count is in a ZIP64 end record; without one, the count cannot
  // be trusted.
  if (end.entries_field == 0xFFFF && !end.has_zip64)
    throw damaged("", "65,535 entries are counted as 0xFFFF without a ZIP64 end record");
  const std::vector<uint8_t> dir = read_bytes(fd, end.directory_offset, end.directory_size);
  std::vector<CentralEntry> out;
  out.reserve(end.entries);
  size_t p = 0;
  // Each header is 46 fixed bytes; the name, extra and comment lengths at +28, +30 and +32 give
  // its full length, which is checked before anything past the fixed part is read.
  while (p < dir.size()) {
    if (dir.size() - p < kCentralSize || le32(&dir[p]) != kCentralSig)
      throw damaged("", "central header " + std::to_string(out.size() + 1) + " is broken");
    const uint8_t* h = &dir[p];
    const size_t name_n = le16(h + 28), extra_n = le16(h + 30), comment_n = le16(h + 32);
    if (dir.size() - p < kCentralSize + name_n + extra_n + comment_n)
      throw damaged("", "central header " + std::to_string(out.size() + 1) + " is cut short");
    CentralEntry e;
    e.made_by = le16(h + 4);
    e.flags = le16(h + 8);
    e.method = le16(h + 10);
    e.crc = le32(h + 16);
    e.compressed_size = le32(h + 20);
    e.size = le32(h + 24);
    e.external_attributes = le32(h + 38);
    e.local_header_offset = le32(h + 42);
    e.name.assign(reinterpret_cast<const char*>(h + kCentralSize), name_n);
    // ZIP64 values stand in, in this order, for the fields set to 0xFFFFFFFF.
    const uint8_t* x = h + kCentralSize + name_n;
    // Extra fields are walked as (id, length, data); only id 0x0001 is read and others are skipped
    // by their length.
    for (size_t q = 0; q + 4 <= extra_n;) {
      const uint16_t id = le16(x + q), n = le16(x + q + 2);
      if (q + 4 + n > extra_n) throw damaged(e.name, "an extra field runs past its header");
      if (id == 0x0001) {
        const uint8_t* v = x + q + 4;
        size_t left = n;
        // Takes 8 bytes only for a field saturated at 0xFFFFFFFF: if only the size is saturated,
        // the first 8 bytes are the size and the offset keeps its 32-bit value.
        auto take = [&](uint64_t& field) {
          if (field != 0xFFFFFFFF) return;
          if (left < 8) throw damaged(e.name, "the ZIP64 extra field is too short");
          field = le64(v);
          v += 8;
          left -= 8;
        };
        take(e.size);
        take(e.compressed_size);
        take(e.local_header_offset);
      }
      q += 4 + n;
    }
    out.push_back(std::move(e));
    p += kCentralSize + name_n + extra_n + comment_n;
  }
  // The parsed headers must fill the directory exactly and agree with the end record's count.
  if (out.size() != end.entries)
    throw damaged("", "the end record counts " + std::to_string(end.entries) +
                          " entries, the central directory holds " + std::to_string(out.size()));
  return out;
}

uint64_t data_offset(NativeFile fd, const CentralEntry& e) {
  const auto local = read_bytes(fd, e.local_header_offset, kLocalSize);
  if (le32(local.data()) != kLocalSig) throw damaged(e.name, "its local header is missing");
  // The local header's own name and extra lengths, at +26 and +28, decide where the data begins.
  return e.local_header_offset + kLocalSize + le16(&local[26]) + le16(&local[28]);
}

void check_zip_against(NativeFile fd, const std::vector<ExpectedEntry>& expected) {
  const std::vector<CentralEntry> entries = read_central_directory(fd);
  std::unordered_map<std::string, size_t> by_name;
  by_name.reserve(entries.size());
  // Duplicates are refused first, so each name maps to exactly one central entry.
  for (size_t i = 0; i < entries.size(); ++i)
    if (!by_name.emplace(entries[i].name, i).second)
      throw damaged(entries[i].name, "the entry is in the ZIP more than once");
  std::vector<bool> seen(entries.size(), false);
  for (const auto& want : expected) {
    const auto it = by_name.find(want.name);
    if (it == by_name.end()) throw damaged(want.name, "the entry is missing from the ZIP");
    seen[it->second] = true;
    const CentralEntry& got = entries[it->second];
    if (got.size != want.size)
      throw damaged(want.name, "size in the ZIP " + std::to_string(got.size) + ", packed " +
                                   std::to_string(want.size));
    if (got.crc != want.crc)
      throw damaged(want.name, "CRC32 in the ZIP " + hex32(got.crc) + ", computed while packing " +
                                   hex32(want.crc));
    const uint32_t zip_mode = got.external_attributes >> 16;
    // A high "made by" byte of 3 (Unix) is what lets the top 16 bits of the external attributes be
    // read as st_mode; only the type bits are compared, not the permissions.
    if ((got.made_by >> 8) != 3 || (zip_mode & kUnixTypeMask) != (want.mode & kUnixTypeMask))
      throw damaged(want.name, std::string("a ") + kind_name(want.mode) + " in the folder, a " +
                                   kind_name(zip_mode) + " in the ZIP");
    // A stored entry's data is copied as is, so both sizes must be equal.
    if (got.method == 0 && got.compressed_size != got.size)
      throw damaged(want.name, "stored, but its sizes differ");
    // The local header must be this entry's: a wrong offset would make the
    // central directory point at another entry's data.
    const auto local = read_bytes(fd, got.local_header_offset, kLocalSize + got.name.size());
    // Compares the signature, the name bytes, the name length at +26 and the CRC32 at +14; the
    // local extra field's length is not compared.
    if (le32(local.data()) != kLocalSig ||
        std::memcmp(&local[kLocalSize], got.name.data(), got.name.size()) != 0 ||
        le16(&local[26]) != got.name.size() || le32(&local[14]) != got.crc)
      throw damaged(want.name, "its local header does not match the central directory");
  }
  // Any central entry that no expected entry matched was never packed.
  for (size_t i = 0; i < entries.size(); ++i)
    if (!seen[i]) throw damaged(entries[i].name, "the entry is in the ZIP but not in the folder");
}

}  // namespace arkvane::archiver
