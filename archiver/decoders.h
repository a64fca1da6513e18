// The RAR decoders: libarchive and libunarr in this program, watched (a
// forked child on Linux, a watchdog thread on Windows), the same on every
// system.
// Each writes the plan's tree into the folder and says whether it believes
// it succeeded; the caller then holds the folder against the plan.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "extraction_plan.h"
#include "rar_headers.h"
#include "report.h"

namespace arkvane::archiver {

/// Told the bytes written so far, from the watching process, now and then.
using ProgressSink = std::function<void(uint64_t bytes)>;

struct DecodeResult {
  bool extracted = false;
  /// Why it failed: a finding of its own check (checksum, size, room...)
  /// or the decoder's words (key DAMAGED, entry where known).
  std::optional<Finding> finding;
  /// The decoder checked every file's content against the headers while
  /// writing it; only the tree's shape is left to check.
  bool contents_verified = false;
  /// The failure is the destination's (no room, no permission, no links):
  /// another decoder would fail the same way.
  bool destination_fault() const {
    return finding && (finding->key == ErrorKey::NoSpace || finding->key == ErrorKey::NoAccess ||
                       finding->key == ErrorKey::NoLinks);
  }
};

/// The decoders linked into this program. Both are held to the same
/// writing side (extraction.h).
enum class InProcessDecoder {
  Libarchive,  ///< RAR formats only
  Libunarr,    ///< RAR4 (solid too), through one stream over the set's volumes (rar4_stream.h)
};

inline const char* decoder_name(InProcessDecoder d) {
  return d == InProcessDecoder::Libarchive ? "libarchive" : "libunarr";
}

#ifdef _WIN32
/// The decoder, in this process, watched by a thread: when it neither reads
/// further into the archive nor writes a byte for `stall_limit`, the
/// watchdog stops it, closes the file being written, runs `abandon` (which
/// empties the folder), writes the ERROR line naming `source` and ends the
/// process with exit code 2. Otherwise as on Linux.
DecodeResult decode_watched(InProcessDecoder which, const RarListing& listing, const ExtractionPlan& plan,
                            const std::string& folder, uint64_t room, std::chrono::milliseconds stall_limit,
                            const ProgressSink& progress, const std::function<void()>& abandon,
                            const std::string& source);
#else
/// The decoder, run in a forked copy of this process so that one that loops
/// can be abandoned: when it neither reads further into the archive nor
/// writes a byte for `stall_limit`, it is killed. Its entries are matched to
/// the headers one by one and written under the plan's paths through
/// SafeTree; each file's CRC32 (and BLAKE2sp) is computed as it is written
/// and compared with its header. It writes no more than `room` bytes
/// (NO_SPACE beyond): what the folder had room for.
DecodeResult decode_watched(InProcessDecoder which, const RarListing& listing, const ExtractionPlan& plan,
                            const std::string& folder, uint64_t room, std::chrono::milliseconds stall_limit,
                            const ProgressSink& progress);

#endif

}  // namespace arkvane::archiver
