// Which files res/7z x reads as one set, and how much room it asks for.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>

#include "rar_headers.h"
#include "rar_writer.h"
#include "run_command.h"
#include "tree.h"

namespace fs = std::filesystem;
using namespace arkvane::testing;
using Kind = RarEntry::Kind;
using Format = RarOptions::Format;
using Fault = RarOptions::VolumeFault;

namespace {

const std::string k7z = ARKVANE_7Z;

// big.bin spans volumes of 20,000 bytes: every later volume opens with its
// continuation.
const std::string kBig = pseudo_random(90000, 17);
const std::vector<RarEntry> kSetContent = {{Kind::File, "a.txt", "alpha"}, {Kind::File, "big.bin", kBig}};
const std::map<std::string, std::string> kSetTree = {{"a.txt", "file:alpha"}, {"big.bin", "file:" + digest(kBig)}};

std::vector<std::string> write_set(const TempDir& t, Format f, Fault fault = Fault::None, size_t at = 1) {
  RarOptions o;
  o.format = f;
  o.volume_data_size = 20000;
  o.volume_fault = fault;
  o.fault_volume = at;
  auto v = write_rar(t / "case", kSetContent, o);
  EXPECT_GE(v.size(), 4u);
  return v;
}

/// A RAR4 set as RAR wrote them before 3.0: case.rar, case.r00, ...,
/// without the first-volume flag.
std::vector<std::string> write_old_set(const TempDir& t) {
  RarOptions o;
  o.format = Format::Rar4;
  o.volume_data_size = 20000;
  o.old_volume_names = true;
  o.no_first_volume_flag = true;
  auto v = write_rar(t / "case", kSetContent, o);
  EXPECT_GE(v.size(), 4u);
  return v;
}

/// Puts a plain one-volume archive of other content where `path` is.
void replace_with_plain_archive(const TempDir& t, const std::string& path, Format f) {
  RarOptions o;
  o.format = f;
  const auto plain = write_rar(t / "unrelated", {{Kind::File, "other.txt", "another archive's file"}}, o);
  fs::rename(plain.front(), path);
}

std::string name_of(const std::string& path) { return fs::path(path).filename().string(); }

struct VolumeRow {
  std::string label;
  /// Writes the files; returns the path given to res/7z and the file name
  /// that the MISSING_VOLUME line must name (empty: the set is read whole).
  std::function<std::pair<std::string, std::string>(const TempDir&)> make;
};

std::vector<VolumeRow> volume_rows() {
  std::vector<VolumeRow> r;
  for (Format f : {Format::Rar5, Format::Rar4}) {
    const std::string fmt = f == Format::Rar5 ? "rar5 " : "rar4 ";
    auto faulty = [f](Fault fault, size_t at = 1) {
      return [f, fault, at](const TempDir& t) {
        const auto v = write_set(t, f, fault, at);
        return std::make_pair(v[0], name_of(v[at]));
      };
    };
    r.push_back({fmt + "clean set", [f](const TempDir& t) {
                   return std::make_pair(write_set(t, f)[0], std::string());
                 }});
    r.push_back({fmt + "a plain archive as part2", [f](const TempDir& t) {
                   const auto v = write_set(t, f);
                   replace_with_plain_archive(t, v[1], f);
                   return std::make_pair(v[0], name_of(v[1]));
                 }});
    r.push_back({fmt + "an archive of the other format as part2", [f](const TempDir& t) {
                   const auto v = write_set(t, f);
                   replace_with_plain_archive(t, v[1], f == Format::Rar5 ? Format::Rar4 : Format::Rar5);
                   return std::make_pair(v[0], name_of(v[1]));
                 }});
    r.push_back({fmt + "a plain archive as part2, part1 ending where a file ends", [f](const TempDir& t) {
                   RarOptions o;
                   o.format = f;
                   o.volume_data_size = 20000;
                   const auto v = write_rar(t / "case", {{Kind::File, "a.bin", kBig.substr(0, 20000)}, {Kind::File, "b.txt", "b"}}, o);
                   EXPECT_EQ(v.size(), 2u);
                   replace_with_plain_archive(t, v[1], f);
                   return std::make_pair(v[0], name_of(v[1]));
                 }});
    r.push_back({fmt + "part2 without the volume flag", faulty(Fault::NoVolumeFlag)});
    r.push_back({fmt + "part3 without the volume flag", faulty(Fault::NoVolumeFlag, 2)});
    r.push_back({fmt + "the split file continues under another name",
                 faulty(Fault::RenamedContinuation)});
    r.push_back({fmt + "the split file continues with other attributes",
                 faulty(Fault::OtherAttributes, 2)});
    r.push_back({fmt + "part2 is no RAR archive", [f](const TempDir& t) {
                   const auto v = write_set(t, f);
                   write_file(v[1], "Rar! is not enough: these are not a volume's bytes\n");
                   return std::make_pair(v[0], name_of(v[1]));
                 }});
  }
  r.push_back({"rar5 a volume number skipped", [](const TempDir& t) {
                 const auto v = write_set(t, Format::Rar5, Fault::SkippedNumber, 2);
                 return std::make_pair(v[0], name_of(v[2]));
               }});
  r.push_back({"rar4 a later volume says it is a first one", [](const TempDir& t) {
                 const auto v = write_set(t, Format::Rar4, Fault::FirstVolumeFlag);
                 return std::make_pair(v[0], name_of(v[1]));
               }});
  r.push_back({"rar5 part3 given, part1 an unrelated plain archive", [](const TempDir& t) {
                 const auto v = write_set(t, Format::Rar5);
                 replace_with_plain_archive(t, v[0], Format::Rar5);
                 return std::make_pair(v[2], name_of(v[0]));
               }});
  // Sets made before RAR 3.0 do not say which volume is the first: the
  // names do (case.rar for case.r00).
  r.push_back({"old-style set given by its first volume", [](const TempDir& t) {
                 return std::make_pair(write_old_set(t)[0], std::string());
               }});
  r.push_back({"old-style set given as case.r00, case.rar beside it", [](const TempDir& t) {
                 return std::make_pair(write_old_set(t)[1], std::string());
               }});
  r.push_back({"old-style set given as case.r01", [](const TempDir& t) {
                 return std::make_pair(write_old_set(t)[2], std::string());
               }});
  r.push_back({"old-style case.r00 given, case.rar not there", [](const TempDir& t) {
                 const auto v = write_old_set(t);
                 fs::remove(v[0]);
                 return std::make_pair(v[1], name_of(v[0]));
               }});
  r.push_back({"old-style case.r00 given, case.rar an unrelated plain archive", [](const TempDir& t) {
                 const auto v = write_old_set(t);
                 replace_with_plain_archive(t, v[0], Format::Rar4);
                 return std::make_pair(v[1], name_of(v[0]));
               }});
  return r;
}

}  // namespace

// A file is read as the next volume only when its headers say it is one;
// otherwise the set is incomplete: exit 2, MISSING_VOLUME naming the file
// that was expected, an empty folder. A set given by a later volume is read
// from its first.
TEST(ArchiverVolumes, AFileIsReadAsTheNextVolumeOnlyWhenItsHeadersSaySo) {
  for (const auto& row : volume_rows()) {
    SCOPED_TRACE(row.label);
    TempDir tmp;
    const auto [given, missing] = row.make(tmp);
    const auto r = run_command({k7z, "x", given, "-o" + (tmp / "out"), "-y"}, 60);
    if (missing.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(tree_of(tmp / "out"), kSetTree);
      continue;
    }
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("ERROR: MISSING_VOLUME: " + missing + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(given + "\n"), std::string::npos) << "the line names the archive given\n" << r.err;
    EXPECT_TRUE(!fs::exists(tmp / "out") || fs::is_empty(tmp / "out")) << "nothing is left in the folder";
  }
}

// A set of 1,000 small volumes (6,000 data bytes each) extracts through
// libarchive alone, and its reader holds one read buffer, not one per
// volume: 1,000 of 1 MiB each took 1 GB before the first byte was read.
// The bound is far from both (the extraction itself peaks at a few MB).
// The last volume keeps 3,000 bytes: libarchive (3.6 to upstream's master)
// loses its place when a RAR5 set's last volume is under 512 bytes (its
// search for the next signature reads 512 bytes ahead), a fault of its own
// that this test is not about.
TEST(ArchiverVolumes, AThousandVolumesShareOneReadBuffer) {
  constexpr size_t kVolumes = 1000;
  constexpr long kPeakLimitKiB = 512 * 1024;
  const std::string big = pseudo_random(6000 * kVolumes - 3000 - 12, 5);
  const std::vector<RarEntry> entries = {{Kind::File, "small.txt", "a small file"}, {Kind::File, "big.bin", big}};
  const std::map<std::string, std::string> tree = {{"small.txt", "file:a small file"}, {"big.bin", "file:" + digest(big)}};
  for (Format f : {Format::Rar5, Format::Rar4}) {
    SCOPED_TRACE(f == Format::Rar5 ? "rar5" : "rar4");
    TempDir tmp;
    RarOptions o;
    o.format = f;
    o.volume_data_size = 6000;
    const auto v = write_rar(tmp / "many", entries, o);
    ASSERT_EQ(v.size(), kVolumes);
    const auto r = run_command({"/usr/bin/time", "-f", "peak %M KiB", "env", "PATH=/nonexistent", k7z, "x", v.front(),
                                "-o" + (tmp / "out"), "-y"},
                               120);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(tree_of(tmp / "out"), tree);
    const size_t at = r.err.rfind("peak ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const long peak_kib = std::stol(r.err.substr(at + 5));
    EXPECT_LT(peak_kib, kPeakLimitKiB) << "peak resident memory of res/7z and its decoder";
  }
}

// What the headers make the room check ask for, as a statement over
// entries: content at its size, references at their target's, unknown
// sizes at nothing (the writer bounds them), never wrapping around.
TEST(ArchiverRoom, RoomNeededCountsReferencesAtTheirTargetsSizeAndNeverWraps) {
  using E = arkvane::archiver::RarHeaderEntry;
  using K = E::Kind;
  auto file = [](const std::string& name, uint64_t size) {
    E e;
    e.name = name;
    e.size = size;
    return e;
  };
  auto ref = [](K kind, const std::string& name, const std::string& target) {
    E e;
    e.kind = kind;
    e.name = name;
    e.target = target;
    return e;
  };
  auto unknown = [](const std::string& name, uint64_t size) {
    E e;
    e.name = name;
    e.size = size;
    e.size_known = false;
    return e;
  };
  auto dir = [] {
    E e;
    e.kind = K::Directory;
    e.name = "d";
    e.size = 999;
    return e;
  };
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  std::vector<E> copies{file("t", 1 << 20)};
  for (int i = 0; i < 300; ++i) copies.push_back(ref(K::FileCopy, "c" + std::to_string(i), "t"));
  struct Case {
    const char* label;
    std::vector<E> entries;
    uint64_t needed;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, 0},
      {"files and a folder", {file("a", 10), file("b", 20), dir()}, 30},
      {"300 copies of a 1 MiB file", copies, 301ull << 20},
      {"a hard link and a copy", {file("t", 7), ref(K::Hardlink, "h", "t"), ref(K::FileCopy, "c", "t")}, 21},
      {"a reference before its target", {ref(K::FileCopy, "c", "t"), file("t", 7)}, 14},
      {"a copy of a copy", {file("t", 7), ref(K::FileCopy, "c1", "t"), ref(K::FileCopy, "c2", "c1")}, 21},
      {"references in a cycle", {ref(K::FileCopy, "x", "y"), ref(K::FileCopy, "y", "x")}, 0},
      {"a reference to nothing", {ref(K::Hardlink, "h", "nowhere")}, 0},
      {"a name twice: the larger", {file("t", 5), file("t", 50), ref(K::FileCopy, "c", "t")}, 105},
      {"unknown size", {unknown("u", kMax >> 1), file("a", 3)}, 3},
      {"sizes that would wrap around", {file("a", kMax >> 1), file("b", kMax >> 1), file("c", 2)}, kMax},
      {"a reference that would wrap around", {file("t", kMax - 1), ref(K::FileCopy, "c", "t")}, kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(arkvane::archiver::room_needed(c.entries), c.needed);
  }
}

// The room check through res/7z, with the destination's free room given by
// its test seam (ARKVANE_7Z_TEST_FREE_SPACE) on a disk that has plenty: what
// does not fit fails NO_SPACE, and the folder is left empty; what fits is
// extracted in full.
TEST(ArchiverRoom, EveryByteTheEntriesWriteIsCountedAgainstTheRoom) {
  const std::string block = pseudo_random(100000, 23);
  std::vector<RarEntry> copies{{Kind::File, "orig.bin", block}};
  for (int i = 0; i < 300; ++i) copies.push_back({Kind::FileCopy, "copy" + std::to_string(i) + ".bin", "orig.bin"});
  std::vector<RarEntry> links{{Kind::File, "orig.bin", block}};
  for (int i = 0; i < 300; ++i) links.push_back({Kind::Hardlink, "link" + std::to_string(i) + ".bin", "orig.bin"});
  RarEntry unknown{Kind::File, "unknown.bin", pseudo_random(3 << 20, 29)};
  unknown.unknown_size = true;
  RarEntry huge1{Kind::File, "huge1.bin", "x"}, huge2{Kind::File, "huge2.bin", "y"}, two{Kind::File, "two.bin", "zz"};
  huge1.declared_size = huge2.declared_size = std::numeric_limits<int64_t>::max();  // with two.bin: 2^64
  struct Case {
    const char* label;
    Format format;
    std::vector<RarEntry> entries;
    const char* room;  // nullptr: the disk's own
    int exit_code;
    std::string said;  // in the error line
  };
  const std::vector<Case> cases = {
      {"300 file copies of 100 kB, 1 MB of room", Format::Rar5, copies, "1000000", 2, "the archive holds 30100000 bytes"},
      {"300 file copies of 100 kB, 40 MB of room", Format::Rar5, copies, "40000000", 0, ""},
      {"300 hard links to 100 kB, 1 MB of room", Format::Rar5, links, "1000000", 2, "the archive holds 30100000 bytes"},
      {"unknown size, 3 MiB written, 1 MB of room", Format::Rar4, {unknown}, "1000000", 2,
       "more than the 1000000 bytes the folder had room for"},
      {"unknown size, 3 MiB written, 10 MB of room", Format::Rar4, {unknown}, "10000000", 0, ""},
      {"sizes that add up to 2^64", Format::Rar5, {huge1, huge2, two}, nullptr, 2, "the archive holds 18446744073709551615 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    RarOptions o;
    o.format = c.format;
    const auto v = write_rar(tmp / "room", c.entries, o);
    std::vector<std::string> argv{"env"};
    if (c.room) argv.push_back(std::string("ARKVANE_7Z_TEST_FREE_SPACE=") + c.room);
    argv.insert(argv.end(), {k7z, "x", v.front(), "-o" + (tmp / "out"), "-y"});
    const auto r = run_command(argv, 120);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.exit_code == 0) {
      const auto tree = tree_of(tmp / "out");
      EXPECT_EQ(tree.size(), c.entries.size());
      for (const auto& e : c.entries) {
        const std::string& content = e.kind == Kind::File ? e.data : block;
        EXPECT_EQ(tree.count(e.name) ? tree.at(e.name) : "", "file:" + digest(content)) << e.name;
      }
      continue;
    }
    EXPECT_NE(r.err.find("ERROR: NO_SPACE: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_TRUE(!fs::exists(tmp / "out") || fs::is_empty(tmp / "out")) << "nothing is left in the folder";
  }
}
