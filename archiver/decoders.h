// The RAR decoders: libarchive in a watched child process, and unar.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace arkvane::archiver {

struct DecodeResult {
  enum class Status {
    Extracted,  ///< everything was written
    Refused,    ///< decoded, but some entries were refused for safety (see error)
    Failed,     ///< the decoder could not read the archive (see error)
  };
  Status status = Status::Failed;
  std::string error;               ///< one or a few plain lines
  std::vector<std::string> notes;  ///< names made safe, entries skipped
  size_t entries = 0;              ///< entries read (libarchive only)
};

/// libarchive, run in a forked copy of this process so that a decoder that
/// loops can be abandoned: when it neither reads a new header nor writes a
/// byte for `stall_limit`, it is killed and reported as failed. Entries are
/// written through SafeTree. `expected_crc` (CRC32 by entry name) is
/// checked for the entries it names: libarchive 3.6 does not check the data
/// of stored RAR5 entries, and damage would pass unnoticed.
DecodeResult decode_with_libarchive(const std::vector<std::string>& volumes,
                                    const std::string& folder,
                                    const std::map<std::string, uint32_t>& expected_crc,
                                    std::chrono::milliseconds stall_limit);

/// The Unarchiver's `unar`, given the first volume (it finds the others),
/// with stdin on the null device so a password prompt fails at once.
/// unar itself renames ".." to "__Parent__", makes absolute names relative
/// and refuses to write through links. It is abandoned when it neither
/// reads nor writes a byte for `stall_limit`.
DecodeResult decode_with_unar(const std::string& first_volume, const std::string& folder,
                              std::chrono::milliseconds stall_limit);

}  // namespace arkvane::archiver
