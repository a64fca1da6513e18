// A small writer of stored (uncompressed) RAR archives, for test fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace arkvane::testing {

/// One entry of a fixture archive. Names are UTF-8 with '/' separators and
/// are written exactly as given (also "../x" or "/abs"), so that tests can
/// feed hostile names to the extractor.
struct RarEntry {
  enum class Kind {
    File,
    Directory,
    Symlink,
    Hardlink,  ///< RAR5: data names the archived file it links to
    FileCopy,  ///< RAR5: data names the archived file whose content it repeats
    Fifo,      ///< a named pipe from a Unix host (with data, when `data` is given)
    Junction,  ///< RAR5: a Windows junction (redirection type 3, a folder); data is its target
  };
  Kind kind = Kind::File;
  std::string name;
  std::string data;         ///< file content, or the link target
  bool encrypted = false;   ///< sets the per-file encryption flag (data stays plain)
  uint32_t unix_mode = 0;   ///< 0: a sensible default for the kind
  /// The extra records the usual RAR tool writes, for decoders that stumble
  /// over them: RAR5 high-precision time record / RAR4 extended time.
  bool time_record = false;
  /// RAR5 hash record with the content's BLAKE2sp.
  bool blake2sp = false;
  bool no_crc = false;  ///< RAR5: leave the CRC32 field out
  /// An older version of the file (0: the current one): RAR5's version
  /// record; RAR4's version flag (the name then carries ";n" itself).
  uint64_t version = 0;
  /// Unpacked size written into the header instead of the data's (damage).
  int64_t declared_size = -1;
  /// The header says the unpacked size is unknown, as when RAR packs from a
  /// pipe: RAR5 file flag 0x0008, RAR4 a 64-bit size of 0x7FFFFFFF'FFFFFFFF.
  bool unknown_size = false;
  /// RAR4: the name as bytes of a code page, without a Unicode form.
  std::string legacy_name = {};
  /// RAR4: sets the Unicode-name flag over legacy_name's bytes as given (a
  /// legacy part, a NUL, then RAR's compact Unicode form).
  bool rar4_unicode = false;
  /// Modification time (Unix time; RAR4 keeps it as local time in two-second
  /// steps). -1: a fixed time in 2023.
  int64_t mtime = -1;
  /// RAR4: the version needed to extract and the method, as written in the
  /// header (RAR before 2.0 wrote 15 and a method from 0x31 up when it
  /// compressed). The data stays as given.
  uint8_t rar4_unpack_version = 29;
  uint8_t rar4_method = 0x30;  ///< stored
  /// RAR4: a file comment kept inside the file header (flag 0x08), as RAR
  /// 1.5 to 2.x wrote it: after the name, outside the header's checksum.
  std::string rar4_file_comment = {};
  /// RAR5: declares the data compressed (method 3) with a dictionary of
  /// 128 KiB << dictionary_bits (0-15; 15 is 4 GiB) instead of stored. The
  /// data stays as given, so a decoder reads it as a damaged stream. -1:
  /// stored.
  int dictionary_bits = -1;
  /// A split file's first part declares this instead (-1: the same).
  int first_part_dictionary_bits = -1;
  /// RAR4: the solid flag (0x0010) on its file headers, as RAR sets it on
  /// every file of a solid archive after the first. The data stays stored.
  bool solid = false;
  /// The system the entry was packed on: its attributes are read as that
  /// system's (Unix: a mode; Windows: attribute bits such as 0x10, folder).
  enum class Host { Unix, Windows };
  Host host = Host::Unix;
  /// The attributes field as written, instead of the kind's mode (-1).
  int64_t attributes = -1;
  /// The header's folder flag (RAR4 dictionary bits 0xE0, RAR5 file flag
  /// 0x0001) on an entry that is written as its kind otherwise, data too.
  bool folder_flag = false;
};

/// Other bytes than `original`, of its size (at least 4 bytes), with its
/// CRC32: `other` padded or cut to the size, its last four bytes chosen so
/// that the checksum comes out equal, as anyone can forge one.
std::string with_same_crc32(const std::string& original, std::string other);

struct RarOptions {
  enum class Format { Rar4, Rar5 };
  Format format = Format::Rar5;
  /// Encrypted headers (RAR4 main-header flag / RAR5 encryption header):
  /// the archive is written with that mark and nothing after it.
  bool encrypted_headers = false;
  /// 0: one volume. Otherwise the largest data part per volume; a file is
  /// split across volumes as RAR does.
  size_t volume_data_size = 0;
  /// RAR4 only: name volumes a.rar, a.r00, a.r01... instead of a.partN.rar.
  bool old_volume_names = false;
  /// Width of the number in a.partN.rar (1 → part1, 2 → part01, 4 → part0001).
  int part_digits = 1;
  /// RAR4: no first-volume flag on the first volume, as RAR wrote sets
  /// before 3.0 (the set's start is then known from the names alone).
  bool no_first_volume_flag = false;
  /// One later volume written as no volume of the set would be, for tests of
  /// what proves that a file is the next volume.
  enum class VolumeFault {
    None,
    NoVolumeFlag,         ///< its main header lacks the volume flag
    FirstVolumeFlag,      ///< RAR4: it says it is a set's first volume
    SkippedNumber,        ///< RAR5: its volume number is one too high
    RenamedContinuation,  ///< the file continued in it has another name there
    OtherAttributes,      ///< the file continued in it has other attributes there
  };
  VolumeFault volume_fault = VolumeFault::None;
  size_t fault_volume = 1;  ///< the volume (0 = the first) that carries the fault
  /// RAR5: a service block after the files (a recovery record, "RR", as
  /// RAR's -rr adds) with this many bytes of data, which readers skip.
  size_t recovery_record = 0;
  /// RAR4: an archive comment in a service sub-header ("CMT") after the main
  /// header, carrying the solid flag as RAR sets it in a solid archive.
  bool rar4_solid_comment = false;
};

/// Writes the archive; `base` is the path without ".rar" (for volumes also
/// without ".partN"). Returns the paths written, the first volume first.
/// Throws std::runtime_error when a file cannot be written.
std::vector<std::string> write_rar(const std::string& base, const std::vector<RarEntry>& entries,
                                   const RarOptions& options = {});

/// The bytes of a one-volume archive, for tests that damage them.
std::string rar_bytes(const std::vector<RarEntry>& entries, const RarOptions& options = {});

}  // namespace arkvane::testing
