// res/7z x holds every decoder's output against the archive's headers: one
// row per way a decoder has been seen to hand back other content.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <cctype>
#include <functional>

#include "checksum.h"
#include "decoder_cases.h"
#include "rar_writer.h"
#include "run_command.h"
#include "tree.h"

namespace fs = std::filesystem;
using namespace arkvane::testing;
using Kind = RarEntry::Kind;
using Format = RarOptions::Format;

namespace {

const std::string k7z = ARKVANE_7Z;

const std::string kBig = pseudo_random(90000, 11);  // spans volumes of 20,000 bytes

/// Changes one byte of `content` where it lies in whichever volume holds
/// bytes [at, at+32) of it: stored data sits in the file as it is.
void flip_stored_byte(const std::vector<std::string>& volumes, const std::string& content, size_t at) {
  const std::string marker = content.substr(at, 32);
  for (const auto& v : volumes) {
    std::string bytes = read_file(v);
    const size_t pos = bytes.find(marker);
    if (pos == std::string::npos) continue;
    bytes[pos + 16] = static_cast<char>(bytes[pos + 16] ^ 0x20);
    write_file(v, bytes);
    return;
  }
  FAIL() << "the content was not found stored in the volumes";
}

/// A small ZIP made by 7-Zip, to be stored inside a RAR.
std::string small_zip(const TempDir& tmp) {
  write_file(tmp / "inner_a.txt", "inside the inner zip");
  auto r = run_command({"7zz", "a", "-tzip", "-bd", tmp / "inner.zip", tmp / "inner_a.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return read_file(tmp / "inner.zip");
}

struct Row {
  const char* label;
  std::function<std::vector<std::string>(const TempDir&)> make;  // returns the volumes
  int exit_code;
  std::string key;    // the error line's key when it fails
  std::string entry;  // the entry it names
  std::map<std::string, std::string> tree;  // what the folder holds after a success
  std::vector<std::string> warnings;        // "KEY: entry" that must be reported
  std::vector<std::string> env = {};        // extra environment for res/7z
};

std::vector<std::string> one(const TempDir& tmp, const std::vector<RarEntry>& e, Format f = Format::Rar5) {
  RarOptions o;
  o.format = f;
  return write_rar(tmp / "case", e, o);
}

std::vector<std::string> split(const TempDir& tmp, const std::vector<RarEntry>& e, Format f) {
  RarOptions o;
  o.format = f;
  o.volume_data_size = 20000;
  return write_rar(tmp / "case", e, o);
}

std::vector<Row> rows() {
  const std::string big = "file:" + digest(kBig);
  std::vector<Row> r;
  r.push_back({"rar5 clean, with the records the RAR tool writes",
               [](const TempDir& t) {
                 RarEntry a{Kind::File, "docs/a.txt", "alpha"};
                 a.time_record = true;
                 RarEntry b{Kind::File, "b.bin", kBig};
                 b.blake2sp = true;
                 return one(t, {a, b, {Kind::Directory, "empty", ""}});
               },
               0, "", "", {{"docs", "dir"}, {"docs/a.txt", "file:alpha"}, {"b.bin", big}, {"empty", "dir"}}, {}});
  r.push_back({"rar4 clean, extended time",
               [](const TempDir& t) {
                 RarEntry a{Kind::File, "docs/a.txt", "alpha"};
                 a.time_record = true;
                 return one(t, {a, {Kind::File, "b.bin", kBig}}, Format::Rar4);
               },
               0, "", "", {{"docs", "dir"}, {"docs/a.txt", "file:alpha"}, {"b.bin", big}}, {}});
  for (Format f : {Format::Rar5, Format::Rar4}) {
    const bool five = f == Format::Rar5;
    r.push_back({five ? "rar5 time record, a data byte changed" : "rar4 extended time, a data byte changed",
                 [f](const TempDir& t) {
                   RarEntry b{Kind::File, "b.bin", kBig};
                   b.time_record = true;
                   auto v = one(t, {{Kind::File, "a.txt", "alpha"}, b}, f);
                   flip_stored_byte(v, kBig, 5000);
                   return v;
                 },
                 2, "CHECKSUM", "b.bin", {}, {}});
    r.push_back({five ? "rar5 split stored file, a byte changed in a later volume"
                      : "rar4 split stored file, a byte changed in a later volume",
                 [f](const TempDir& t) {
                   auto v = split(t, {{Kind::File, "a.txt", "alpha"}, {Kind::File, "b.bin", kBig}}, f);
                   flip_stored_byte(v, kBig, 70000);
                   return v;
                 },
                 2, "CHECKSUM", "b.bin", {}, {}});
  }
  r.push_back({"declared size larger than the data",
               [](const TempDir& t) {
                 RarEntry b{Kind::File, "b.bin", kBig};
                 b.declared_size = 100000;
                 return one(t, {b});
               },
               2, "SHORT", "b.bin", {}, {}});
  r.push_back({"BLAKE2sp only, clean",
               [](const TempDir& t) {
                 RarEntry b{Kind::File, "b.bin", kBig};
                 b.blake2sp = true;
                 b.no_crc = true;
                 return one(t, {b});
               },
               0, "", "", {{"b.bin", big}}, {}});
  r.push_back({"BLAKE2sp only, a byte changed",
               [](const TempDir& t) {
                 RarEntry b{Kind::File, "b.bin", kBig};
                 b.blake2sp = true;
                 b.no_crc = true;
                 auto v = one(t, {b});
                 flip_stored_byte(v, kBig, 300);
                 return v;
               },
               2, "CHECKSUM", "b.bin", {}, {}});
  r.push_back({"file-copy reference and hard link get their target's content",
               [](const TempDir& t) {
                 return one(t, {{Kind::File, "orig.bin", kBig},
                                {Kind::FileCopy, "copy.bin", "orig.bin"},
                                {Kind::Hardlink, "hard.bin", "orig.bin"}});
               },
               0, "", "", {{"orig.bin", big}, {"copy.bin", big}, {"hard.bin", big}}, {}});
  r.push_back({"versions come from the version record, never from a ;n name",
               [](const TempDir& t) {
                 RarEntry old{Kind::File, "a", "old version"};
                 old.version = 1;
                 return one(t, {old, {Kind::File, "a", "current"}, {Kind::File, "a;1", "a file named a;1"}});
               },
               // "a;1" is an entry's own name: the older version's made-up
               // name does not take it.
               0, "", "", {{"a", "file:current"}, {"a;1", "file:a file named a;1"}, {"a;1 (2)", "file:old version"}},
               {"RENAMED: a"}});
  r.push_back({"a ZIP stored inside the RAR is content, not the archive",
               [](const TempDir& t) {
                 const std::string zip = small_zip(t);
                 return one(t, {{Kind::File, "payload/inner.zip", zip}, {Kind::File, "payload/real_after.txt", "after"}});
               },
               0, "", "", {}, {}});
  r.push_back({"a text file named .rar is no archive",
               [](const TempDir& t) {
                 write_file(t / "case.rar", "PK\x03\x04 looks like a zip, but is only text\n");
                 return std::vector<std::string>{t / "case.rar"};
               },
               2, "NOT_RAR", "", {}, {}});
  r.push_back({"repeated names and a folder over a file: every entry kept, said aloud",
               [](const TempDir& t) {
                 return one(t, {{Kind::File, "dup.txt", "first"}, {Kind::File, "dup.txt", "second"},
                                {Kind::File, "thing", "a file"}, {Kind::Directory, "thing", ""},
                                {Kind::Fifo, "pipe", ""}, [] {
                                  RarEntry e{Kind::File, "unchecked.txt", "no checksum"};
                                  e.no_crc = true;
                                  return e;
                                }()});
               },
               0, "", "",
               {{"dup.txt", "file:first"}, {"dup (2).txt", "file:second"}, {"thing", "dir"}, {"thing (2)", "file:a file"},
                {"unchecked.txt", "file:no checksum"}},
               {"RENAMED: dup.txt", "RENAMED: thing", "SKIPPED: pipe", "NO_CHECKSUM: unchecked.txt"}});
  const std::vector<RarEntry> plain = {{Kind::File, "a.txt", "alpha"}, {Kind::File, "b.bin", kBig}};
  r.push_back({"rar4: libarchive hands back a changed byte, libunarr is right",
               [plain](const TempDir& t) { return one(t, plain, Format::Rar4); }, 0, "", "",
               {{"a.txt", "file:alpha"}, {"b.bin", big}}, {}, {"ARKVANE_7Z_TEST_DAMAGE_LIBARCHIVE=libarchive"}});
  r.push_back({"rar4: both decoders hand back a changed byte",
               [plain](const TempDir& t) { return one(t, plain, Format::Rar4); }, 2, "CHECKSUM", "a.txt", {}, {},
               {"ARKVANE_7Z_TEST_DAMAGE_LIBARCHIVE=1"}});
  r.push_back({"rar5: libarchive hands back a changed byte, no second decoder",
               [plain](const TempDir& t) { return one(t, plain); }, 2, "CHECKSUM", "a.txt", {}, {},
               {"ARKVANE_7Z_TEST_DAMAGE_LIBARCHIVE=libarchive"}});
  return r;
}

}  // namespace

TEST(ArchiverIntegrity, EveryDecoderOutputIsHeldAgainstTheHeaders) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.label);
    TempDir tmp;
    const auto volumes = row.make(tmp);
    ASSERT_FALSE(volumes.empty());
    const auto r = extract_with(k7z, row.env, volumes.front(), tmp / "out");
    EXPECT_EQ(r.exit_code, row.exit_code) << r.err;
    if (row.exit_code == 0) {
      if (!row.tree.empty()) {
        EXPECT_EQ(tree_of(tmp / "out"), row.tree);
      }
      for (const auto& w : row.warnings)
        EXPECT_NE(r.err.find("WARNING: " + w + ": "), std::string::npos) << w << "\n" << r.err;
    } else {
      EXPECT_NE(r.err.find("ERROR: " + row.key + ": " + row.entry + ": "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(volumes.front()), std::string::npos) << "the line names the archive\n" << r.err;
      EXPECT_TRUE(!fs::exists(tmp / "out") || fs::is_empty(tmp / "out")) << "the folder is emptied";
    }
  }
}

// The RAR holding a ZIP: the converted content is the RAR's, byte for byte.
TEST(ArchiverIntegrity, AZipInsideIsExtractedAsAFile) {
  TempDir tmp;
  const std::string zip = small_zip(tmp);
  auto v = one(tmp, {{Kind::File, "payload/inner.zip", zip}, {Kind::File, "payload/real_after.txt", "after"}});
  auto r = run_command({k7z, "x", v.front(), "-o" + (tmp / "out"), "-y"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(tmp / "out/payload/inner.zip"), zip);
  EXPECT_EQ(read_file(tmp / "out/payload/real_after.txt"), "after");
  EXPECT_FALSE(fs::exists(tmp / "out/inner_a.txt"));
}

// Names read right in either decoder: RAR4 names in Japanese Windows' code
// page (with 0x5C as a trail byte of 表 and ソ) without a Unicode form come
// out as the Japanese originals; a '\' inside a RAR5 name is no folder.
TEST(ArchiverNames, CodePageNamesAndBackslashesComeOutTheSameWithEitherDecoder) {
  RarEntry cp932{Kind::File, "", "hyou"};
  cp932.legacy_name = "\x95\x5c\\\x83\x5c\x83\x74\x83\x67.txt";  // 表\ソフト.txt
  RarEntry latin{Kind::File, "", "dos"};
  latin.legacy_name = "caf\x82.txt";  // café.txt in CP437; in CP932 0x82 would need a trail byte
  struct Case {
    const char* label;
    Format format;
    std::vector<RarEntry> entries;
    std::map<std::string, std::string> tree;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"rar4 CP932", Format::Rar4, {cp932, {Kind::File, "ascii.txt", "a"}},
       {{"表", "dir"}, {"表/ソフト.txt", "file:hyou"}, {"ascii.txt", "file:a"}}, ""},
      {"rar4 CP437 when CP932 does not fit", Format::Rar4, {latin},
       {{"café.txt", "file:dos"}}, ""},
      {"rar5 backslash", Format::Rar5, {{Kind::File, "back\\slash.txt", "bs"}},
       {{"back_slash.txt", "file:bs"}}, "WARNING: RENAMED: back\\slash.txt: "},
  };
  for (const auto& c : cases)
    for (const auto& [format, decoder_env] : decoder_cases()) {
      if (format != c.format) continue;
      SCOPED_TRACE(std::string(c.label) + " " + decoder_env);
      TempDir tmp;
      auto v = one(tmp, c.entries, c.format);
      auto r = run_command({"env", decoder_env, k7z, "x", v.front(), "-o" + (tmp / "out"), "-y"});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(tree_of(tmp / "out"), c.tree);
      if (!c.warning.empty()) {
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
      }
      // The ZIP carries the same names, in UTF-8, as another reader sees them.
      r = run_command({k7z, "a", "-tzip", "-y", tmp / "out.zip", tmp / "out/*"});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      fs::create_directories(tmp / "unzipped");
      r = run_command({"env", "LC_ALL=C.UTF-8", "bsdtar", "-xf", tmp / "out.zip", "-C", tmp / "unzipped"});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(tree_of(tmp / "unzipped"), c.tree);
    }
}

namespace {

/// The percentages in 7-Zip's -bsp1 output, in order; fails the test on a
/// '%' that does not follow a number.
std::vector<int> percentages(const std::string& out) {
  std::vector<int> seen;
  for (size_t i = 0; i < out.size();) {
    const size_t pct = out.find('%', i);
    if (pct == std::string::npos) break;
    size_t start = pct;
    while (start > i && std::isdigit(static_cast<unsigned char>(out[start - 1]))) --start;
    EXPECT_LT(start, pct) << "a '%' without a number";
    EXPECT_TRUE(start == 0 || out[start - 1] == ' ' || out[start - 1] == '\b');
    if (start < pct) seen.push_back(std::stoi(out.substr(start, pct - start)));
    i = pct + 1;
  }
  return seen;
}

}  // namespace

// -bsp1: progress on standard output in 7-Zip's form, rising to 100%, for
// extraction and packing alike; without it, nothing on standard output.
TEST(ArchiverProgress, ExtractionAndPackingReportPercentagesIn7ZipsForm) {
  TempDir tmp;
  auto v = one(tmp, {{Kind::File, "big.bin", pseudo_random(40 << 20, 5)}, {Kind::File, "small.txt", "s"}});
  const std::vector<std::vector<std::string>> commands = {
      {k7z, "x", v.front(), "-o" + (tmp / "out"), "-y", "-bsp1"},
      {k7z, "a", "-tzip", "-y", "-bsp1", tmp / "out.zip", tmp / "out/*"},
  };
  for (const auto& argv : commands) {
    SCOPED_TRACE(argv[1]);
    auto r = run_command(argv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto seen = percentages(r.out);
    ASSERT_FALSE(seen.empty()) << r.out;
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
    EXPECT_EQ(r.out.find('\n'), std::string::npos) << "no line ends, as 7-Zip into a pipe";
  }
  auto r = run_command({k7z, "x", v.front(), "-o" + (tmp / "out2"), "-y"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  r = run_command({k7z, "a", "-tzip", "-y", tmp / "out2.zip", tmp / "out2/*"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
}
// A destination without room: before extracting when the headers' sizes do
// not fit, during it when the folder fills up (many small files take far
// more room than their bytes); the same key either way, with every decoder
// (decoder_cases.h), and nothing left.
TEST(ArchiverRoom, AFullDestinationFailsWithNoSpace) {
  if (!private_mounts_work()) GTEST_SKIP() << "no private mounts here (unshare -m)";
  struct Case {
    const char* label;
    std::vector<RarEntry> entries;
  };
  std::vector<RarEntry> small_files;
  for (int i = 0; i < 600; ++i) small_files.push_back({Kind::File, "f" + std::to_string(i) + ".txt", "x"});
  std::vector<RarEntry> small_then_large(small_files.begin(), small_files.begin() + 100);
  small_then_large.push_back({Kind::File, "large.bin", pseudo_random(1000000, 4)});
  const std::vector<Case> cases = {
      {"more bytes than the folder holds", {{Kind::File, "big.bin", pseudo_random(2 << 20, 3)}}},
      {"the folder fills up while extracting", small_files},
      {"a large file after small ones does not fit", small_then_large},
  };
  for (const auto& c : cases)
    for (const auto& [format, decoder_env] : decoder_cases()) {
      SCOPED_TRACE(std::string(c.label) + (format == Format::Rar4 ? " rar4 " : " rar5 ") + decoder_env);
      TempDir tmp;
      auto v = one(tmp, c.entries, format);
      fs::create_directories(tmp / "mnt");
      // A private 1 MB file system, visible to this command alone.
      const std::string script = "mount -t tmpfs -o size=1m tmpfs '" + (tmp / "mnt") + "' || exit 99; env " +
                                 decoder_env + " '" + k7z + "' x '" + v.front() + "' '-o" + (tmp / "mnt/out") +
                                 "' -y; rc=$?; ls -A '" + (tmp / "mnt/out") + "' | head -3; exit $rc";
      auto r = run_command({"unshare", "-m", "sh", "-c", script}, 60);
      if (r.exit_code == 99) GTEST_SKIP() << "no private mounts here: " << r.err;
      EXPECT_EQ(r.exit_code, 2) << r.err;
      EXPECT_EQ(r.err.rfind("ERROR: NO_SPACE: ", 0), 0u) << r.err;
      EXPECT_EQ(r.out, "") << "the folder is emptied";
    }
}

// A decoder may hand out an empty block without a buffer between two full
// ones (libarchive's RAR5 reader does): it changes no checksum. (zlib's and
// libdeflate's CRC32, given no buffer, return their initial value instead.)
TEST(ArchiverIntegrity, AnEmptyBlockWithoutABufferChangesNoChecksum) {
  const std::string first = "first half, ", second = "second half";
  arkvane::archiver::DigestStream whole(true), pieces(true);
  whole.update((first + second).data(), first.size() + second.size());
  pieces.update(first.data(), first.size());
  pieces.update(nullptr, 0);
  pieces.update(second.data(), second.size());
  EXPECT_EQ(pieces.crc(), whole.crc());
  EXPECT_EQ(pieces.size(), whole.size());
  EXPECT_EQ(pieces.blake2sp(), whole.blake2sp());
}
