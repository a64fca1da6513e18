// The ZIP container, written through zlib's minizip with data that is
// already compressed (or stored). minizip writes the headers and ZIP64
// records; this class adds what it leaves out or gets wrong.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "native_file.h"

namespace arkvane::archiver {

/// What the headers of an entry say besides its data.
struct EntryAttributes {
  std::string name;  ///< '/'-separated; folders end with '/'
  uint32_t mode = 0; ///< Unix st_mode (type and permissions): external attributes, made by Unix
  int64_t mtime = 0; ///< DOS time (local) and the extended-timestamp field 0x5455 (UTC)
};

/// Entries are written one after another into `fd` (an empty file open for
/// reading and writing; the writer never closes it). Every method throws
/// PackFailure: the key from the system's error (NO_SPACE for a full disk), the entry
/// being written. Entry names flagged UTF-8 when they are non-ASCII UTF-8.
class ZipWriter {
 public:
  explicit ZipWriter(NativeFile fd);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  /// Starts an entry whose data (raw Deflate when `deflated`, else the
  /// bytes themselves) follows through write(). `expected_size` (the
  /// uncompressed size) decides whether the headers get ZIP64 room.
  void begin_entry(const EntryAttributes& attributes, bool deflated, uint64_t expected_size);
  void write(const uint8_t* data, size_t n);
  void end_entry(uint32_t crc, uint64_t size);

  /// Central directory and end records; then the mends: a ZIP64 end record
  /// from 65,535 entries on (minizip counts them as 0xFFFF without one
  /// unless the directory lies past 4 GiB), and "made by Unix" on entries
  /// minizip marked as ZIP64.
  void finish();

  uint64_t entries() const { return entries_; }

 private:
  struct Output;
  [[noreturn]] void fail(const std::string& doing);

  std::unique_ptr<Output> out_;
  void* zip_ = nullptr;
  std::string current_;  ///< the entry being written, for errors
  uint64_t entries_ = 0;
  bool had_zip64_entry_ = false;
};

}  // namespace arkvane::archiver
