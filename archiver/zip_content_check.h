// The read-back of a written ZIP's data: every entry is read again from the
// file, in the order it was written, inflated where it was deflated, and its
// size and CRC32 are held against those computed from the folder's file when
// it was read. What the central directory cannot show (a Deflate fault, the
// pieces of a large file joined wrongly, data written in the wrong place)
// shows here, before the ZIP gets its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "native_file.h"
#include "zip_readback.h"

namespace arkvane::archiver {

/// Reads the `n` bytes before `offset` of the file of `expected[index]` from
/// the folder. A large file is deflated in pieces, each primed with the
/// 32 KiB before it; the pieces are inflated in parallel, each primed the
/// same way, and the check then holds every piece's last 32 KiB as inflated
/// against what primed the next one, which makes the whole equal to one
/// stream inflated from its start. Throws PackFailure.
using PrimingSource = std::function<void(size_t index, uint64_t offset, uint8_t* into, size_t n)>;

struct ContentCheckLimits {
  /// Bytes read and inflated in memory at once (a larger entry runs alone).
  size_t memory = 224u << 20;
  /// Entries of up to this many bytes are read and checked many at a time.
  uint64_t group = 1u << 20;
  /// Stored data of larger entries is checked in chunks of this size.
  size_t chunk = 4u << 20;
};

/// Checks the data of every entry of the ZIP open as `fd` against
/// `expected` (whose central directory check_zip_against() has passed):
/// read sequentially, inflated on every core (raw Deflate, by libdeflate).
/// Throws PackFailure (DAMAGED, naming the entry and what differs) for the
/// first entry, in the ZIP's order, whose data is not what was packed.
void check_zip_contents(NativeFile fd, const std::vector<ExpectedEntry>& expected, const PrimingSource& prime,
                        const ContentCheckLimits& limits = {});

}  // namespace arkvane::archiver
