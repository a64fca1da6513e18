// The extraction through libarchive itself: its entries matched to the
// headers one by one and written under the plan's paths through SafeTree,
// each file's CRC32 (and BLAKE2sp) computed as it is written. How it is run
// and watched is the operating system's part (libarchive_decoder_*.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "extraction_plan.h"
#include "native_file.h"
#include "rar_headers.h"

struct archive;
struct archive_entry;

namespace arkvane::archiver {

/// What the extraction tells its watcher (on Linux from another process,
/// through shared memory: plain data only).
struct ExtractionStatus {
  /// Grows with every new header and data block: a watcher that sees it
  /// stand still knows the decoder is looping.
  std::atomic<uint64_t> progress;
  std::atomic<uint64_t> bytes;
  /// The output file being written, so that a watcher ending the work can
  /// close it first; kNoFile between files.
  std::atomic<NativeFile> open_file{kNoFile};
  int key;  // ErrorKey of the failure
  char entry[2048];
  char what[2048];
};

constexpr int kChildOk = 0;
constexpr int kChildFailed = 2;

/// Writes the plan's tree into `folder`: kChildOk, or kChildFailed with the
/// finding in `status`; NO_SPACE as soon as the bytes written would exceed
/// `room` (an entry of unknown size is bounded by it like any other).
int run_libarchive_extraction(ExtractionStatus* status, const RarListing& listing, const ExtractionPlan& plan,
                              const std::string& folder, uint64_t room);

/// Opens the set's volumes, in order, on the reader `a` (the system's part:
/// file names on Linux, UTF-16 handles on Windows).
int open_volumes(struct archive* a, const std::vector<std::string>& volumes, size_t block_size);

/// The entry's path as libarchive read it, in UTF-8. On Windows both of
/// its forms (UTF-8 and UTF-16) are given: without iconv, libarchive fills
/// one or the other correctly depending on the name's record, and the
/// other through the ANSI code page, which loses what it cannot hold.
std::vector<std::string> entry_names_utf8(struct archive_entry* e);

}  // namespace arkvane::archiver
