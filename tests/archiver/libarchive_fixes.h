// The libarchive fixes Arkvane carries (third_party/libarchive/patches), one
// row per upstream sample (tests/archiver/fixtures/), with what upstream's
// own test expects of it: the entries' names, sizes and content (here as
// SHA-256 of the bytes that test compares). Read by the tests of both
// programs: res/7z x must extract each sample exactly so, with libarchive
// as the only decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rar_writer.h"

namespace arkvane::testing {

struct FixtureFile {
  std::string path;
  uint64_t size;
  std::string sha256;
};

struct LibarchiveFixRow {
  std::string fixture;  ///< file name in tests/archiver/fixtures
  std::string patch;    ///< the patch that makes libarchive read it
  std::vector<FixtureFile> files;
};

/// "hello libarchive test suite!\n", the file of libarchive's stored RAR5 sample.
inline const FixtureFile kHelloWorld{"helloworld.txt", 29,
                                     "fef9ad8cf601b43f76c6320075f62267c6e5c0a526d750a70b80c919a4a0aad8"};

inline const std::vector<LibarchiveFixRow>& libarchive_fix_rows() {
  static const std::vector<LibarchiveFixRow> rows = {
      // test_read_format_rar3_lowdist_reset: 64 bytes, 00..27, then
      // 02..07 0d 0e 0f (the matches after the new table), then 28..36.
      {"test_read_format_rar3_lowdist_reset.rar",
       "0001-rar-reset-low-distance-state-for-new-LZ-tables.patch",
       {{"lowdist-reset.bin", 64, "353d5f7a0789034186922e5834f666f36fa1f98e18f53fb4140b336ba090a923"}}},
      // test_read_format_rar5_main_block_extra_bytes and
      // test_read_format_rar5_skip_block_extra_bytes: helloworld.txt as in
      // the stored sample, then the end of the archive.
      {"test_read_format_rar5_main_block_extra_bytes.rar",
       "0002-rar5-consume-unconsumed-block-bytes-before-ARCHIVE_RETRY.patch",
       {kHelloWorld}},
      {"test_read_format_rar5_skip_block_extra_bytes.rar",
       "0002-rar5-consume-unconsumed-block-bytes-before-ARCHIVE_RETRY.patch",
       {kHelloWorld}},
  };
  return rows;
}

/// The changes Arkvane makes to libarchive itself (its own patches, which
/// upstream does not have), each with an archive the test writer makes and
/// libarchive fails without the patch: res/7z x must give every entry's
/// data under its name.
struct OwnFixRow {
  std::string label;
  std::string patch;
  std::vector<RarEntry> entries;
  RarOptions options;
};

inline std::vector<OwnFixRow> own_fix_rows() {
  // 30 folders of 30 kanji: a 2,765-byte path of 930 characters, which RAR
  // writes and the unpatched reader refuses from 2,048 bytes on.
  std::string deep;
  for (int level = 0; level < 30; ++level) {
    for (int i = 0; i < 30; ++i) deep += "漢";
    deep += "/";
  }
  std::string split(2050, '\0');
  for (size_t i = 0; i < split.size(); ++i) split[i] = static_cast<char>((i * 7919) >> 3);
  RarOptions volumes;
  volumes.volume_data_size = 1000;  // parts of 1,000, 1,000 and 50 bytes: the last volume is short
  return {
      {"rar5 name of 2,765 bytes", "0003-rar5-names-as-long-as-the-name-buffer-holds.patch",
       {{RarEntry::Kind::File, deep + "f.txt", "at the bottom"}}, {}},
      {"rar5 set whose last volume is shorter than 512 bytes", "0004-rar5-a-short-last-volume-keeps-its-place.patch",
       {{RarEntry::Kind::File, "split.bin", split}, {RarEntry::Kind::File, "after.txt", "after the split"}}, volumes},
  };
}

}  // namespace arkvane::testing
