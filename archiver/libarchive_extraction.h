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
  /// Grows with every new header and data block, and with every read that
  /// takes the decoder further into the archive (skipping a large entry of
  /// a solid archive decodes it without writing a byte): a watcher that sees
  /// it stand still knows the decoder is looping or stuck.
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

/// Opens the set's volumes, in order, on the reader `a`, read through the
/// system's own files (libarchive_volumes.cpp). Each
/// read that reaches further into the set counts as progress in `status`
/// (InputProgress).
int open_volumes(struct archive* a, const std::vector<std::string>& volumes, size_t block_size,
                 ExtractionStatus* status);

/// The input side of ExtractionStatus::progress: a read counts when it
/// reaches further into the set (a later volume, or further into the same)
/// than any read before it, so that a decoder that loops over the same
/// bytes makes none.
class InputProgress {
 public:
  explicit InputProgress(ExtractionStatus* status) : status_(status) {}
  /// Volume `volume` has been read up to byte `end`.
  void reached(size_t volume, uint64_t end) {
    if (volume < volume_ || (volume == volume_ && end <= end_)) return;
    volume_ = volume;
    end_ = end;
    if (status_) status_->progress.fetch_add(1);
  }

 private:
  ExtractionStatus* status_;
  size_t volume_ = 0;
  uint64_t end_ = 0;
};

/// Test seam: ARKVANE_7Z_TEST_SLOW_INPUT_MS=N makes the archive arrive
/// slowly, as a solid archive's input does while the decoder works through
/// a skipped entry: each read returns at most 8 KiB after a pause of N ms,
/// and skips are read through instead of sought over. 0 when unset.
unsigned slow_input_for_test();
constexpr size_t kSlowInputRead = 8 * 1024;

/// The entry's path as libarchive read it, in UTF-8. On Windows both of
/// its forms (UTF-8 and UTF-16) are given: without iconv, libarchive fills
/// one or the other correctly depending on the name's record, and the
/// other through the ANSI code page, which loses what it cannot hold.
std::vector<std::string> entry_names_utf8(struct archive_entry* e);

}  // namespace arkvane::archiver
