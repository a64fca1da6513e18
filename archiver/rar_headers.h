// What the RAR headers say about an archive, read without any decoder: the
// expected content that every decoder's output is held against, and the
// facts that decide how a set of volumes is treated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "checksum.h"

namespace arkvane::archiver {

/// At most this many entries are read: an archive with more is refused as
/// too large (a safety measure against hostile headers; real archives stay
/// far below it).
constexpr size_t kMaxEntries = 10'000'000;

/// One file header of the archive; a file split across volumes is one entry.
struct RarHeaderEntry {
  enum class Kind : uint8_t {
    File,      ///< also a device, FIFO or socket that carries data: its data is content
    Directory,
    Symlink,   ///< target: the link's text
    Hardlink,  ///< target: the archived file it links to (a path as stored)
    FileCopy,  ///< target: the archived file whose content it repeats
    /// device, FIFO, socket without data, or a RAR5 junction or other
    /// redirection that is no link (target: where it pointed): nothing a
    /// folder can hold, and no content
    Special,
  };
  Kind kind = Kind::File;
  bool size_known = true;
  bool target_in_data = false;  ///< RAR4 links: the target is the entry's data, under its CRC
  bool encrypted = false;
  bool backslash_in_name = false;  ///< RAR5: '\' is part of the name, not a separator
  /// RAR4: the Unicode form of the name decoded to nothing, so the name is
  /// its legacy part (as RAR and unar take it; libarchive reads no name).
  bool unicode_name_lost = false;
  uint32_t unix_mode = 0;  ///< permission bits when the archive came from a Unix host
  // The digest here, beside the flags, packs the entry 8 bytes tighter: a
  // listing holds millions of them.
  ExpectedDigest digest;  ///< of the whole file (the last part's value for a split file)
  /// Decoded to UTF-8, '/' between folders, as the archive has it; cut at a
  /// NUL byte, as every decoder and file system reads it.
  std::string name;
  uint64_t size = 0;
  std::string target;
  /// Non-zero: an older version of the file. RAR5: the version record's
  /// number (the name is the file's own); RAR4: 1, the name ends in ";n".
  uint64_t version = 0;
  /// RAR5 compressed files: the dictionary (window) a decoder allocates for
  /// it, as the header declares; the largest of a split file's parts. 0 for
  /// stored files, folders and RAR4.
  uint64_t dictionary = 0;
};

/// RAR4: one file header of the set and its data, where they lie. The data
/// follows the header at once (header_at + header_size).
struct RarPart {
  uint64_t header_at = 0;  ///< offset of the header in its volume
  uint64_t data_size = 0;  ///< the packed data that follows it
  uint32_t volume = 0;     ///< index into RarListing::volumes
  uint16_t header_size = 0;
  bool continues = false;  ///< a later part of the file the part before it starts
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
  /// The file name of a volume that should follow but is absent, or that is
  /// there but whose headers do not show it to be that volume (it is then
  /// not read, nor among `volumes`).
  std::string missing_volume;
  std::string missing_volume_why;  ///< what was found instead of that volume
  std::string damage;                ///< non-empty: the headers do not hold together (why)
  bool too_many_entries = false;     ///< reading stopped at kMaxEntries
  std::vector<RarHeaderEntry> entries;
  /// Sum of the files' known sizes (what the decoders write), held at
  /// UINT64_MAX rather than wrapping around.
  uint64_t total_size = 0;
  static constexpr size_t kNone = static_cast<size_t>(-1);
  /// The first entry (index into `entries`) whose data RAR 1.5's own
  /// compression packed, as RAR wrote before 2.0: no decoder here reads it.
  /// kNone when there is none.
  size_t rar15_compressed_entry = kNone;
  /// Names without a Unicode form were read in this code page ("UTF-8",
  /// "CP932", "CP437"); empty when every name had one.
  std::string legacy_encoding;
  /// RAR4: a file header or a service sub-header carries the solid flag
  /// (0x0010), which libarchive refuses outright.
  bool solid_flag = false;
  /// RAR4, only when asked for (read_rar_headers' `with_parts`): the first
  /// volume's main header, and every file header of the set in order (one
  /// entry's parts one after the other). Kept apart from the entries, which
  /// a listing holds millions of, so that only the reader that needs the
  /// places pays for them.
  uint64_t main_header_at = 0;
  uint16_t main_header_size = 0;
  std::vector<RarPart> parts;
};

/// Reads the headers of `path` and of the volumes that follow it. The
/// signature must be at offset 0, or after an executable stub (MZ, ELF):
/// a RAR stored inside another file is not an archive of its own.
///
/// A file named as the next volume is read as that volume only when its
/// headers say so: the same format; its main header first, with the volume
/// flag set and, in RAR4, the first-volume flag clear, in RAR5 the volume
/// number the next one (1 for the second volume); and a file that the
/// previous volume leaves unfinished continues in its first file header,
/// under the same name and attributes. Otherwise it is `missing_volume`.
/// `with_parts`: a RAR4 listing also records where each file header and its
/// data lie (RarListing::parts).
RarListing read_rar_headers(const std::string& path, bool with_parts = false);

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

/// The bytes that extracting the entries writes into the folder at most:
/// each entry's content at its size, and a file copy or hard link at its
/// target's size (a hard link becomes a copy on Windows, and a file of its
/// own in the ZIP). An entry of unknown size counts 0: the writer bounds it
/// by the room that is left. The sum stays at UINT64_MAX rather than
/// wrapping around.
uint64_t room_needed(const std::vector<RarHeaderEntry>& entries);

}  // namespace arkvane::archiver
