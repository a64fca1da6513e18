// The writing side of an extraction, shared by the decoders that run in
// this program (libarchive, libunarr): the reader's entries matched to the
// headers one by one and written under the plan's paths through SafeTree,
// each file's CRC32 (and BLAKE2sp) computed as it is written, the room
// bounded, the folders' times set last. How it is run and watched is the
// operating system's part (watched_decoder_*.cpp).
//
// Invariant: a decoder's mistake can only fail the extraction, never pass
// it: no file is kept whose size and checksum differ from its header's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "entry_reader.h"
#include "extraction_plan.h"
#include "native_file.h"
#include "rar_headers.h"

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

/// Writes the plan's tree into `folder` from `reader`'s entries: kChildOk,
/// or kChildFailed with the finding in `status`; NO_SPACE as soon as the
/// bytes written would exceed `room` (an entry of unknown size is bounded by
/// it like any other).
int run_extraction(EntryReader& reader, ExtractionStatus* status, const RarListing& listing,
                   const ExtractionPlan& plan, const std::string& folder, uint64_t room);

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

}  // namespace arkvane::archiver
