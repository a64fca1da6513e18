// Reading a written ZIP's central directory back, to hold it against what
// was meant to go in before the ZIP is given its name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "native_file.h"

namespace arkvane::archiver {

/// Where the central directory is, from the end records (ZIP64 ones included).
struct ZipEnd {
  uint64_t eocd_offset = 0;       ///< the classic end record
  uint64_t directory_offset = 0;  ///< first central header
  uint64_t directory_size = 0;
  uint64_t entries = 0;
  uint16_t entries_field = 0;     ///< the classic record's own 16-bit count
  bool has_zip64 = false;         ///< a ZIP64 end record and locator precede it
};

struct CentralEntry {
  std::string name;
  uint64_t size = 0;
  uint64_t compressed_size = 0;
  uint32_t crc = 0;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint16_t made_by = 0;
  uint32_t external_attributes = 0;
  uint64_t local_header_offset = 0;
};

/// Reads the end records of the ZIP open as `fd`. Throws PackFailure
/// (DAMAGED) when they are missing or inconsistent.
ZipEnd read_zip_end(NativeFile fd);

/// Every central header, in order, ZIP64 sizes and offsets resolved.
std::vector<CentralEntry> read_central_directory(NativeFile fd);

/// One piece of an entry's data as it was written: `packed` bytes of the
/// ZIP standing for `size` bytes of the file.
struct WrittenPiece {
  uint64_t packed = 0;
  uint64_t size = 0;
};

/// What an entry must be in the ZIP.
struct ExpectedEntry {
  std::string name;     ///< as stored: folders end with '/'
  uint64_t size = 0;
  uint32_t crc = 0;
  uint32_t mode = 0;    ///< Unix st_mode (unix_mode.h): its type bits must come back
  /// A large file deflated in pieces: each piece, in order (its data is one
  /// Deflate stream; the pieces end on byte boundaries). Empty otherwise.
  std::vector<WrittenPiece> pieces = {};
};

/// Where entry `e`'s data begins, from its local header (whose name and
/// extra field may differ in length from the central header's). Throws
/// PackFailure (DAMAGED) when the local header is not there.
uint64_t data_offset(NativeFile fd, const CentralEntry& e);

/// Holds the ZIP's central directory (and each entry's local header name)
/// against `expected`: every entry present exactly once, nothing else,
/// sizes, CRC32 and types equal. Throws PackFailure (DAMAGED, naming the
/// entry and what differs) otherwise.
void check_zip_against(NativeFile fd, const std::vector<ExpectedEntry>& expected);

}  // namespace arkvane::archiver
