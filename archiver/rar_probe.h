// What the RAR headers themselves say, read without any decoder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace arkvane::archiver {

/// Facts read from the block headers of the first volume. Decoders do not
/// say "encrypted" plainly (one reports a PPMd error, another asks for a
/// password on a terminal), so the encryption flags are read here.
struct RarProbe {
  enum class Format { NotRar, Rar4, Rar5 };
  Format format = Format::NotRar;
  bool encrypted = false;  ///< encrypted headers, or any file marked encrypted
  bool volume = false;     ///< part of a multi-volume set
  /// Entry names of the first volume as stored (RAR4: the legacy part, with
  /// '\\' separators), so that names a decoder silently renames can be reported.
  std::vector<std::string> names;
  /// CRC32 of whole files stored without compression, by name as stored:
  /// libarchive 3.6 does not check those itself.
  std::map<std::string, uint32_t> stored_crc;
  bool end_seen = false;      ///< the end-of-archive block was reached
  bool more_volumes = false;  ///< ... and it says another volume follows
};

/// Reads the headers of `path` (a self-extracting stub before the signature
/// is skipped). Damage is not reported here: the walk stops where the
/// headers stop making sense, and the decoders give the reason.
RarProbe probe_rar(const std::string& path);

/// The volumes of the set whose first volume is `first`, in order, as far as
/// they exist on disk: a.part1.rar / a.part01.rar / a.part0001.rar ...,
/// or the old a.rar, a.r00, a.r01 ... When `first` is no volume name, the
/// list holds `first` alone.
std::vector<std::string> volume_paths(const std::string& first);

}  // namespace arkvane::archiver
