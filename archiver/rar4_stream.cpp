/*
 * The constructor lays the stream out as a sorted list of segments, each mapping a range of stream
 * offsets to in-memory bytes (prefix, end block) or to a range in one volume file. read finds the
 * segment by binary search and copies from memory, from a header rebuilt on demand, or from the
 * volume. volume_read keeps one volume open at a time. A failure in the constructor records a
 * refusal and leaves the layout unfinished.
 */
#include "rar4_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace arkvane::archiver {
namespace {

constexpr char kMarker[] = "Rar!\x1a\x07\x00";
constexpr uint16_t kSplitBefore = 0x0001, kSplitAfter = 0x0002, kLarge = 0x0100;
constexpr uint16_t kVolume = 0x0001, kNewNumbering = 0x0010, kFirstVolume = 0x0100;

// Little-endian: bytes 0x34 then 0x12 at pos with n 2 give 0x1234.
uint64_t le(const std::string& b, size_t pos, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[pos + i]);
  return v;
}

void put_le(std::string& b, size_t pos, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[pos + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

/// A RAR4 block's own checksum: the low half of the CRC32 of all but itself.
void seal(std::string& block) {
  // Starts after the two checksum bytes so the checksum does not cover itself; only its low 16
  // bits are stored.
  const uint32_t crc = static_cast<uint32_t>(
      crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(block.data()) + 2, block.size() - 2));
  put_le(block, 0, crc & 0xFFFF, 2);
}

}  // namespace

Rar4Stream::Rar4Stream(const RarListing& l, InputProgress* input) : l_(l), input_(input) {
  auto refuse = [&](ErrorKey key, const std::string& entry, const std::string& what) {
    // Only the first refusal is kept.
    if (!refusal_) refusal_ = Finding{key, entry, what};
  };
  if (l.format != RarListing::Format::Rar4 || l.volumes.empty() || l.main_header_size < 7) {
    refuse(ErrorKey::Damaged, "", "the archive's RAR4 headers were not recorded");
    return;
  }
  // The marker and the main header, which no longer says "volume".
  prefix_.assign(kMarker, 7);
  std::string main(l.main_header_size, '\0');
  if (!volume_read(0, main.data(), main.size(), l.main_header_at)) {
    refuse(ErrorKey::Damaged, "", error_);
    return;
  }
  // The flags are the 2-byte field at offset 3; they are under the checksum, so seal must run
  // after.
  put_le(main, 3, le(main, 3, 2) & ~uint64_t{kVolume | kNewNumbering | kFirstVolume}, 2);
  seal(main);
  prefix_ += main;
  segments_.push_back({0, prefix_.size(), 0, 0, 0, Segment::Kind::Prefix});
  uint64_t at = prefix_.size();

  entry_segment_.reserve(l.entries.size());
  packed_.reserve(l.entries.size());
  for (const RarPart& p : l.parts) {
    if (!p.continues) {
      // Headers past the listed entries end the layout.
      if (entry_segment_.size() >= l.entries.size()) break;
      entry_segment_.push_back(segments_.size());
      packed_.push_back(0);
      segments_.push_back({at, p.header_size, p.header_at, p.volume,
                           static_cast<uint32_t>(entry_segment_.size() - 1), Segment::Kind::Header});
      at += p.header_size;
    } else if (entry_segment_.empty()) {
      refuse(ErrorKey::Damaged, "", "a file continues whose first part is not in the set");
      return;
    }
    // A continuing part adds only its data; its own header is dropped. Example: parts of 100, 100
    // and 40 packed bytes give packed_ 240 and three Data segments in a row.
    packed_.back() += p.data_size;
    // A zero-length segment would share its start with the next one; leaving it out keeps each
    // start distinct.
    if (p.data_size) {
      segments_.push_back({at, p.data_size, p.header_at + p.header_size, p.volume, 0, Segment::Kind::Data});
      at += p.data_size;
    }
  }
  if (entry_segment_.size() != l.entries.size()) {
    refuse(ErrorKey::Damaged, "", "the file headers do not match the entries read");
    return;
  }
  // A header that cannot declare its parts' sum cannot stand for them.
  for (size_t i = 0; i < packed_.size(); ++i) {
    // Up to 0xFFFFFFFF fits the 4-byte field at offset 7; more needs kLarge so the high half can
    // go at offset 32.
    if (packed_[i] <= 0xFFFFFFFFu) continue;
    const std::string h = header(i);
    if (h.empty() || !(le(h, 3, 2) & kLarge))
      refuse(ErrorKey::TooLarge, l.entries[i].name,
             "its parts hold " + std::to_string(packed_[i]) +
                 " packed bytes, more than its header (without 64-bit sizes) can declare");
  }
  // Seven bytes: the checksum slot, type 0x7B, two flag bytes and the size 7.
  end_ = std::string("\0\0\x7b\x00\x40\x07\x00", 7);
  seal(end_);
  segments_.push_back({at, end_.size(), 0, 0, 0, Segment::Kind::End});
  size_ = at + end_.size();
}

Rar4Stream::~Rar4Stream() {
  if (file_ != kNoFile) close_file(file_);
}

bool Rar4Stream::volume_read(uint32_t volume, void* into, size_t n, uint64_t at) {
  // Reopens only on a change of volume, so reading in order opens each volume once.
  if (file_ == kNoFile || open_volume_ != volume) {
    if (file_ != kNoFile) close_file(file_);
    file_ = open_for_reading(l_.volumes[volume]);
    open_volume_ = volume;
    if (file_ == kNoFile) {
      error_ = "cannot open \"" + l_.volumes[volume] + "\": " + system_error_text(last_system_error());
      return false;
    }
  }
  char* p = static_cast<char*>(into);
  for (size_t got = 0; got < n;) {
    const int64_t r = read_at(file_, p + got, n - got, at + got);
    // Zero means the volume ends before the recorded range.
    if (r <= 0) {
      error_ = "cannot read \"" + l_.volumes[volume] + "\": " +
               (r < 0 ? system_error_text(last_system_error()) : std::string("it ends sooner than its headers say"));
      return false;
    }
    got += static_cast<size_t>(r);
  }
  if (input_) input_->reached(volume, at + n);
  return true;
}

bool Rar4Stream::patched_header(uint32_t entry, std::string& out) {
  const Segment& s = segments_[entry_segment_[entry]];
  out.assign(s.size, '\0');
  // A header shorter than 32 bytes lacks the fields patched below.
  if (s.size < 32 || !volume_read(s.volume, out.data(), out.size(), s.file_at)) return false;
  const uint64_t flags = le(out, 3, 2);
  put_le(out, 3, flags & ~uint64_t{kSplitBefore | kSplitAfter}, 2);
  const uint64_t packed = packed_[entry];
  // Example: packed 0x100000010 puts 0x10 at offset 7 and 1 at offset 32.
  put_le(out, 7, packed & 0xFFFFFFFFu, 4);
  if ((flags & kLarge) && out.size() >= 36) put_le(out, 32, packed >> 32, 4);
  // Only the last part's CRC covers the whole file: the listing holds it.
  if (const auto& crc = l_.entries[entry].digest.crc) put_le(out, 16, *crc, 4);
  seal(out);
  return true;
}

std::string Rar4Stream::header(size_t entry) {
  // read asks for the header once per chunk, so one cached copy spares rereading it from the
  // volume.
  if (!cached_entry_ || *cached_entry_ != entry) {
    cached_entry_.reset();
    // On failure cached_entry_ stays empty and the next call tries again.
    if (!patched_header(static_cast<uint32_t>(entry), cached_header_)) return {};
    cached_entry_ = static_cast<uint32_t>(entry);
  }
  return cached_header_;
}

size_t Rar4Stream::read(void* into, size_t n) {
  char* out = static_cast<char*>(into);
  size_t done = 0;
  while (done < n && at_ < size_) {
    // The segment holding at_: the last that starts at or before it.
    auto it = std::upper_bound(segments_.begin(), segments_.end(), at_,
                               [](uint64_t a, const Segment& s) { return a < s.at; });
    const Segment& s = *(it - 1);
    const uint64_t within = at_ - s.at;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n - done, s.size - within));
    switch (s.kind) {
      case Segment::Kind::Prefix: std::memcpy(out + done, prefix_.data() + within, take); break;
      case Segment::Kind::End: std::memcpy(out + done, end_.data() + within, take); break;
      case Segment::Kind::Header: {
        const std::string h = header(s.entry);
        // Returns what was copied so far; the caller sees a short read.
        if (h.empty()) return done;
        std::memcpy(out + done, h.data() + within, take);
        break;
      }
      case Segment::Kind::Data:
        if (!volume_read(s.volume, out + done, take, s.file_at + within)) return done;
        break;
    }
    done += take;
    at_ += take;
  }
  return done;
}

bool Rar4Stream::seek(int64_t offset, int whence) {
  int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<int64_t>(at_);
  else if (whence == SEEK_END) base = static_cast<int64_t>(size_);
  // Rejects positions before 0; positions past the end are allowed, where read returns 0.
  if (offset < -base) return false;
  at_ = static_cast<uint64_t>(base + offset);
  return true;
}

}  // namespace arkvane::archiver
