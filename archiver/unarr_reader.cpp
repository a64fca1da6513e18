#include "unarr_reader.h"

#include <unarr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "rar4_stream.h"

// A stream of one's own: unarr has it, but declares it only in its internal
// header (common/unarr-imp.h, which cannot be included from C++). Our build
// of the library exports it (third_party/unarr/CMakeLists.txt).
extern "C" {
typedef void (*ar_stream_close_fn)(void* data);
typedef size_t (*ar_stream_read_fn)(void* data, void* buffer, size_t count);
typedef bool (*ar_stream_seek_fn)(void* data, off64_t offset, int origin);
typedef off64_t (*ar_stream_tell_fn)(void* data);
ar_stream* ar_open_stream(void* data, ar_stream_close_fn close, ar_stream_read_fn read, ar_stream_seek_fn seek,
                          ar_stream_tell_fn tell);
}

namespace arkvane::archiver {
namespace {

constexpr size_t kBlockSize = 1 << 20;
/// A RAR4 link's target is its data; no system takes a longer one.
constexpr uint64_t kMaxLinkTarget = 64 * 1024;

uint64_t le(const std::string& b, size_t pos, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[pos + i]);
  return v;
}

/// The file header's modification time: the MS-DOS time (local, two-second
/// steps), refined by the extended-time field where there is one.
void header_mtime(const std::string& h, ReadEntry& e) {
  const uint64_t dos = le(h, 20, 4);
  std::tm tm{};
  tm.tm_year = static_cast<int>((dos >> 25) & 0x7F) + 80;
  tm.tm_mon = static_cast<int>((dos >> 21) & 0x0F) - 1;
  tm.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
  tm.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
  tm.tm_min = static_cast<int>((dos >> 5) & 0x3F);
  tm.tm_sec = static_cast<int>((dos & 0x1F) * 2);
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return;
  e.mtime_set = true;
  e.mtime = t;
  const uint64_t flags = le(h, 3, 2);
  size_t at = ((flags & 0x100) ? 40 : 32) + le(h, 26, 2) + ((flags & 0x400) ? 8 : 0);
  if (!(flags & 0x1000) || at + 2 > h.size()) return;
  const unsigned mode = static_cast<unsigned>(le(h, at, 2) >> 12);
  at += 2;
  if (!(mode & 8)) return;
  const unsigned count = mode & 3;
  if (at + count > h.size()) return;
  uint32_t rem = 0;  // the 100 ns steps, the most significant byte last
  for (unsigned j = 0; j < count; ++j) rem = (static_cast<uint32_t>(static_cast<unsigned char>(h[at + j])) << 16) | (rem >> 8);
  if (mode & 4) ++e.mtime;
  e.mtime_nsec = static_cast<long>(rem) * 100;
}

class UnarrReader : public EntryReader {
 public:
  UnarrReader(const RarListing& l, ExtractionStatus* status) : l_(l), status_(status), input_(status) {}
  ~UnarrReader() override {
    if (ar_) ar_close_archive(ar_);
    if (stream_) ar_close(stream_);
  }

  const char* decoder() const override { return "libunarr"; }

  std::optional<Finding> open() override {
    rar_ = std::make_unique<Rar4Stream>(l_, &input_);
    if (rar_->refusal()) {
      Finding f = *rar_->refusal();
      if (f.key == ErrorKey::Damaged) f.what = "libunarr: " + f.what;
      return f;
    }
    stream_ = ar_open_stream(rar_.get(), &close_cb, &read_cb, &seek_cb, &tell_cb);
    if (stream_) ar_ = ar_open_rar_archive(stream_);
    if (!ar_) return Finding{ErrorKey::Damaged, "", "libunarr: it does not take the archive for one it reads"};
    buffer_.resize(kBlockSize);
    return std::nullopt;
  }

  Next next(ReadEntry& e) override {
    if (index_ >= l_.entries.size()) return Next::End;
    const size_t i = index_++;
    const RarHeaderEntry& h = l_.entries[i];
    const std::string header = rar_->header(i);
    if (header.size() < 32) return failed(rar_->error());
    e.at_header = true;
    e.names = {h.name};
    e.directory = h.kind == RarHeaderEntry::Kind::Directory;
    e.permissions = h.unix_mode ? (h.unix_mode & 0777) : e.directory ? 0755 : 0644;
    e.header_position = static_cast<int64_t>(rar_->header_offset(i));
    header_mtime(header, e);
    left_ = 0;
    done_ = 0;
    failed_after_ = false;
    // unarr passes over a folder without data, as RAR writes them all.
    if ((le(header, 3, 2) & 0xE0) == 0xE0 && rar_->packed_size(i) == 0) return Next::Entry;
    if (!ar_parse_entry(ar_)) return failed(ar_at_eof(ar_) ? "it found no more entries" : "it cannot read this entry's header");
    if (static_cast<uint64_t>(ar_entry_get_offset(ar_)) != rar_->header_offset(i))
      return failed("its entries do not follow the archive's headers");
    if (!h.size_known) return failed("it does not read a file whose size the header leaves open");
    // unarr takes only the low 32 bits of a large file's sizes.
    if (ar_entry_get_size(ar_) != h.size) return failed("it reads another size than the header's (4 GiB or more)");
    left_ = h.size;
    if (h.kind == RarHeaderEntry::Kind::Symlink && h.target_in_data) {
      if (h.size > kMaxLinkTarget) return failed("the link's target is too long");
      std::string target(static_cast<size_t>(h.size), '\0');
      if (!ar_entry_uncompress(ar_, target.data(), target.size())) return failed("it cannot decode the link's target");
      left_ = 0;
      e.link_target = target;
    }
    return Next::Entry;
  }

  DataBlock read() override {
    DataBlock b;
    if (failed_after_) {
      failed_after_ = false;
      b.kind = DataBlock::Kind::Failed;
      return b;
    }
    if (left_ == 0) return b;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, buffer_.size()));
    const bool last = n == left_;
    if (last) std::memset(buffer_.data(), 0, n);
    if (!ar_entry_uncompress(ar_, buffer_.data(), n)) {
      words_ = rar_->error().empty() ? "the data cannot be decoded, or does not match its checksum" : rar_->error();
      left_ = 0;
      if (!last) {
        b.kind = DataBlock::Kind::Failed;
        return b;
      }
      // unarr checks the file's CRC once its last byte is out, and fails
      // instead of the end: the block goes to the writing side, whose own
      // check then names the difference.
      failed_after_ = true;
    } else {
      left_ -= n;
    }
    b.kind = DataBlock::Kind::Data;
    b.data = buffer_.data();
    b.size = n;
    b.offset = static_cast<int64_t>(done_);
    done_ += n;
    return b;
  }

  /// A solid archive's next file continues the decoder's state: an entry
  /// passed over is decoded all the same (otherwise unarr starts again from
  /// the first file), each block counted as progress.
  bool skip() override {
    while (left_ > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, buffer_.size()));
      if (!ar_entry_uncompress(ar_, buffer_.data(), n)) {
        words_ = rar_->error().empty() ? "the data of an entry passed over cannot be decoded" : rar_->error();
        return false;
      }
      left_ -= n;
      if (status_) status_->progress.fetch_add(1);
    }
    return true;
  }

  std::string words() const override { return "libunarr: " + (words_.empty() ? std::string("unknown error") : words_); }

 private:
  Next failed(const std::string& why) {
    words_ = why;
    return Next::Failed;
  }

  static void close_cb(void*) {}
  static size_t read_cb(void* data, void* buffer, size_t count) { return static_cast<Rar4Stream*>(data)->read(buffer, count); }
  static bool seek_cb(void* data, off64_t offset, int origin) { return static_cast<Rar4Stream*>(data)->seek(offset, origin); }
  static off64_t tell_cb(void* data) { return static_cast<Rar4Stream*>(data)->tell(); }

  const RarListing& l_;
  ExtractionStatus* status_;
  InputProgress input_;
  std::unique_ptr<Rar4Stream> rar_;
  ar_stream* stream_ = nullptr;
  ar_archive* ar_ = nullptr;
  std::vector<char> buffer_;
  size_t index_ = 0;
  uint64_t left_ = 0;  // of the entry's data, still to decode
  uint64_t done_ = 0;  // of the entry's data, handed over
  bool failed_after_ = false;
  std::string words_;
};

}  // namespace

std::unique_ptr<EntryReader> make_unarr_reader(const RarListing& listing, ExtractionStatus* status) {
  return std::make_unique<UnarrReader>(listing, status);
}

}  // namespace arkvane::archiver
