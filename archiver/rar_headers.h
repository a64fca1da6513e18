// What the RAR headers say about an archive, read without any decoder: the
// expected content that every decoder's output is held against, and the
// facts that decide how a set of volumes is treated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "checksum.h"

namespace arkvane::archiver {

/// One file header of the archive; a file split across volumes is one entry.
struct RarHeaderEntry {
  enum class Kind {
    File,
    Directory,
    Symlink,   ///< target: the link's text
    Hardlink,  ///< target: the archived file it links to (a path as stored)
    FileCopy,  ///< target: the archived file whose content it repeats
    Special,   ///< device, FIFO, socket: cannot be held in a folder
  };
  Kind kind = Kind::File;
  std::string name;  ///< decoded to UTF-8, '/' between folders, as the archive has it
  uint64_t size = 0;
  bool size_known = true;
  ExpectedDigest digest;  ///< of the whole file (the last part's value for a split file)
  std::string target;
  bool target_in_data = false;  ///< RAR4 links: the target is the entry's data, under its CRC
  uint64_t version = 0;         ///< non-zero: an older version of the file (version record)
  bool encrypted = false;
  bool backslash_in_name = false;  ///< RAR5: '\' is part of the name, not a separator
  uint32_t unix_mode = 0;          ///< permission bits when the archive came from a Unix host
  /// RAR5 compressed files: the dictionary (window) a decoder allocates for
  /// it, as the header declares; the largest of a split file's parts. 0 for
  /// stored files, folders and RAR4.
  uint64_t dictionary = 0;
};

struct RarListing {
  enum class Format { NotRar, Rar4, Rar5 };
  Format format = Format::NotRar;
  bool sfx = false;                ///< the archive follows an executable stub
  bool encrypted_headers = false;  ///< nothing beyond the first block can be read
  bool volume = false;             ///< part of a multi-volume set
  /// The set's first volume: RAR4 flag 0x0100 (RAR 3.0 and later), RAR5 main
  /// header without a volume number. Meaningful only when `volume`.
  bool first_volume = false;
  bool first_volume_known = false;  ///< RAR4 before 3.0 does not say
  std::vector<std::string> volumes;  ///< the volumes read, first given first
  std::string missing_volume;        ///< the file name of a volume that should follow but is absent
  std::string damage;                ///< non-empty: the headers do not hold together (why)
  std::vector<RarHeaderEntry> entries;
  uint64_t total_size = 0;  ///< sum of the entries' sizes
  /// Names without a Unicode form were read in this code page ("UTF-8",
  /// "CP932", "CP437"); empty when every name had one.
  std::string legacy_encoding;
};

/// Reads the headers of `path` and of the volumes that follow it. The
/// signature must be at offset 0, or after an executable stub (MZ, ELF):
/// a RAR stored inside another file is not an archive of its own.
RarListing read_rar_headers(const std::string& path);

/// Reads only the first volume's main facts (format, volume flags), for
/// grouping volumes into sets without walking every header.
RarListing read_rar_volume_facts(const std::string& path);

/// The volume that follows `path` by name: a.part1.rar → a.part2.rar (as
/// many digits as given), a.rar → a.r00, a.r99 → a.s00, … Empty when the name
/// is no volume name.
std::string next_volume_name(const std::string& path, bool old_style_allowed = true);

/// The first volume's name for a volume name: a.part3.rar → a.part1.rar
/// (as many digits as given), a.r05 → a.rar. Empty when the name is no
/// volume name.
std::string first_volume_name(const std::string& path);

/// The volumes of the set starting at `first`, as far as they exist on disk.
std::vector<std::string> volume_paths(const std::string& first);

}  // namespace arkvane::archiver
