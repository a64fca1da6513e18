// RAR4 archives with the solid flag, which libarchive refuses: libunarr
// reads them, over one stream made of the set's volumes (rar4_stream.h),
// and the shared writing side holds every byte against the headers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "rar4_stream.h"
#include "rar_headers.h"
#include "rar_writer.h"
#include "run_command.h"
#include "tree.h"

namespace fs = std::filesystem;
using namespace arkvane::testing;
using Kind = RarEntry::Kind;
using Format = RarOptions::Format;

namespace {

const std::string k7z = ARKVANE_7Z;
constexpr int64_t kTime = 1700000000;  // an even second: RAR4 keeps two-second steps

/// Files after the first carry the solid flag, as RAR writes them; big.bin
/// spans several volumes when the set is split.
std::vector<RarEntry> solid_entries() {
  std::vector<RarEntry> e = {{Kind::File, "a.txt", "alpha"},
                             {Kind::Directory, "d", ""},
                             {Kind::File, "d/big.bin", pseudo_random(90000, 5)},
                             {Kind::Symlink, "d/link", "big.bin"},
                             {Kind::File, "z.txt", "omega"}};
  for (size_t i = 1; i < e.size(); ++i) e[i].solid = true;
  for (auto& x : e) x.mtime = kTime;
  e[4].time_record = true;
  return e;
}

std::map<std::string, std::string> tree_for(const std::vector<RarEntry>& entries) {
  std::map<std::string, std::string> t;
  for (const auto& e : entries)
    t[e.name] = e.kind == Kind::Directory ? "dir" : e.kind == Kind::Symlink ? "link:" + e.data : "file:" + digest(e.data);
  return t;
}

std::vector<std::string> write4(const TempDir& t, const std::vector<RarEntry>& entries, size_t volume_size = 0,
                                bool solid_comment = false) {
  RarOptions o;
  o.format = Format::Rar4;
  o.volume_data_size = volume_size;
  o.rar4_solid_comment = solid_comment;
  return write_rar(t / "solid", entries, o);
}

/// Flips one byte of big.bin's data in the file that holds it.
void damage_data(const std::string& path) {
  std::string bytes = read_file(path);
  const std::string needle = pseudo_random(90000, 5).substr(3000, 16);
  const size_t at = bytes.find(needle);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 5] = static_cast<char>(bytes[at + 5] ^ 0x40);
  write_file(path, bytes);
}

struct Row {
  std::string label;
  std::function<std::vector<std::string>(const TempDir&)> make;  // the volumes, the first first
  std::vector<std::string> env;
  int exit_code;
  std::string key;  // of the ERROR line; empty when it succeeds
  std::map<std::string, std::string> tree;
};

std::vector<Row> rows() {
  const auto entries = solid_entries();
  const auto tree = tree_for(entries);
  auto plain = entries;
  for (auto& e : plain) e.solid = false;
  std::vector<Row> r;
  r.push_back({"one volume, solid flags", [=](const TempDir& t) { return write4(t, entries); }, {}, 0, "", tree});
  r.push_back({"five volumes, big.bin split over four, solid flags",
               [=](const TempDir& t) { return write4(t, entries, 20000); }, {}, 0, "", tree});
  r.push_back({"no solid file, a solid comment sub-header, three volumes",
               [=](const TempDir& t) { return write4(t, plain, 40000, true); }, {}, 0, "", tree});
  r.push_back({"libunarr's bytes are held against the headers: one changed byte",
               [=](const TempDir& t) { return write4(t, entries, 20000); },
               {"ARKVANE_7Z_TEST_DAMAGE_LIBARCHIVE=1"}, 2, "CHECKSUM", {}});
  r.push_back({"a changed byte in a solid entry's data, split over volumes",
               [=](const TempDir& t) {
                 auto v = write4(t, entries, 20000);
                 for (const auto& path : v)
                   if (read_file(path).find(pseudo_random(90000, 5).substr(3000, 16)) != std::string::npos) damage_data(path);
                 return v;
               },
               {}, 2, "CHECKSUM", {}});
  r.push_back({"the last volume cut short",
               [=](const TempDir& t) {
                 auto v = write4(t, entries, 20000);
                 const std::string last = read_file(v.back());
                 write_file(v.back(), last.substr(0, last.size() / 2));
                 return v;
               },
               {}, 2, "DAMAGED", {}});
  // Without the solid flag libarchive goes first; when it fails, libunarr.
  r.push_back({"no solid flag, libarchive fails, libunarr reads it",
               [=](const TempDir& t) { return write4(t, plain, 20000); },
               {"ARKVANE_7Z_TEST_DAMAGE_LIBARCHIVE=libarchive"}, 0, "", tree});
  return r;
}

}  // namespace

TEST(ArchiverSolid, SolidRar4ArchivesAreReadByLibunarrAndHeldToTheirHeaders) {
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.label);
    TempDir tmp;
    const auto v = row.make(tmp);
    const auto r = extract_with(k7z, row.env, v.front(), tmp / "out");
    EXPECT_EQ(r.exit_code, row.exit_code) << r.err;
    if (row.exit_code == 0) {
      EXPECT_EQ(tree_of(tmp / "out"), row.tree);
      // The times are the headers' (the fixture's fixed time), with the
      // extended-time field (z.txt) or without it.
      for (const char* name : {"a.txt", "z.txt", "d"}) {
        struct stat st {};
        EXPECT_EQ(::lstat((tmp / "out/" + std::string(name)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, kTime) << name;
      }
      continue;
    }
    EXPECT_NE(r.err.find("ERROR: " + row.key + ": "), std::string::npos) << r.err;
    EXPECT_TRUE(!fs::exists(tmp / "out") || fs::is_empty(tmp / "out")) << "nothing is left in the folder";
  }
}

// The stream over a set of volumes is the one-volume archive of the same
// entries, byte for byte (the writer lays both out as RAR does), read in
// pieces of any size and after seeks.
TEST(Rar4Stream, ASetOfVolumesReadsAsTheOneVolumeArchiveOfItsEntries) {
  using namespace arkvane::archiver;
  const auto entries = solid_entries();
  RarOptions one;
  one.format = Format::Rar4;
  const std::string want = rar_bytes(entries, one);
  for (size_t volume_size : {size_t{0}, size_t{20000}, size_t{7000}}) {
    SCOPED_TRACE(volume_size);
    TempDir tmp;
    const auto v = write4(tmp, entries, volume_size);
    const RarListing l = read_rar_headers(v.front(), true);
    ASSERT_TRUE(l.damage.empty()) << l.damage;
    EXPECT_TRUE(l.solid_flag);
    Rar4Stream s(l, nullptr);
    ASSERT_FALSE(s.refusal()) << s.refusal()->what;
    EXPECT_EQ(s.size(), want.size());
    for (size_t piece : {size_t{1}, size_t{333}, size_t{1} << 20}) {
      ASSERT_TRUE(s.seek(0, SEEK_SET));
      std::string got;
      std::string buf(piece, '\0');
      for (size_t n; (n = s.read(buf.data(), buf.size())) > 0;) got.append(buf, 0, n);
      EXPECT_TRUE(got == want) << "piece " << piece << ": " << got.size() << " bytes";
    }
    ASSERT_TRUE(s.seek(-100, SEEK_END));
    std::string tail(100, '\0');
    EXPECT_EQ(s.read(tail.data(), 100), 100u);
    EXPECT_EQ(tail, want.substr(want.size() - 100));
  }
}

// A file whose parts add up to more than a header without 64-bit sizes can
// declare cannot be presented as one: TOO_LARGE, naming it. (The parts'
// sizes are raised in the listing: 4 GiB of volumes would make a slow test.)
TEST(Rar4Stream, PartsBeyondWhatTheHeaderCanDeclareAreRefusedAsTooLarge) {
  using namespace arkvane::archiver;
  TempDir tmp;
  const auto v = write4(tmp, solid_entries(), 20000);
  RarListing l = read_rar_headers(v.front(), true);
  ASSERT_TRUE(l.damage.empty());
  for (auto& p : l.parts)
    if (p.data_size > 1000) p.data_size = 0x50000000;  // big.bin's parts only
  Rar4Stream s(l, nullptr);
  ASSERT_TRUE(s.refusal());
  EXPECT_EQ(s.refusal()->key, ErrorKey::TooLarge);
  EXPECT_EQ(s.refusal()->entry, "d/big.bin");
}
