// res/7z against fixtures written at test time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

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

CommandResult extract(const std::string& archive, const std::string& folder) {
  return run_command({k7z, "x", archive, "-o" + folder, "-y"});
}

CommandResult pack(const std::string& zip, const std::string& folder) {
  return run_command({k7z, "a", "-tzip", "-y", zip, folder + "/*"});
}

/// The ZIP's content, unpacked by another program (bsdtar).
std::map<std::string, std::string> zip_tree(const std::string& zip, const TempDir& tmp) {
  const std::string dir = tmp / "zip_check";
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto r = run_command({"env", "LC_ALL=C.UTF-8", "bsdtar", "-xf", zip, "-C", dir});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return tree_of(dir);
}

const std::vector<RarEntry>& everyday_entries() {
  static const std::vector<RarEntry> e = {
      {Kind::File, "plain.txt", "hello\n"},
      {Kind::File, "with blank [and brackets] {x}.txt", "blanks\n"},
      {Kind::File, "日本語フォルダ/テスト ファイル.txt", "unicode\n"},
      {Kind::Directory, "nested", ""},
      {Kind::File, "nested/deeper/data.bin", pseudo_random(70000, 7)},
      {Kind::Directory, "empty folder", ""},
      {Kind::Symlink, "link to plain", "plain.txt"},
      {Kind::File, "zero.txt", ""},
  };
  return e;
}

std::map<std::string, std::string> expected_tree(const std::vector<RarEntry>& entries) {
  std::map<std::string, std::string> t;
  for (const auto& e : entries) {
    // every folder on the way exists too
    for (size_t p = e.name.find('/'); p != std::string::npos; p = e.name.find('/', p + 1))
      t[e.name.substr(0, p)] = "dir";
    t[e.name] = e.kind == Kind::Directory ? "dir"
                : e.kind == Kind::Symlink ? "link:" + e.data
                                          : "file:" + digest(e.data);
  }
  return t;
}

struct Layout {
  const char* label;
  Format format;
  size_t volume_size;
  bool old_names;
  int digits;
};

class ExtractLayouts : public ::testing::TestWithParam<Layout> {};

}  // namespace

// Single archives and multi-volume sets, given by their first volume,
// extract to exactly the archived tree, and the ZIP made from it holds the
// same tree (links as links, empty folders kept).
TEST_P(ExtractLayouts, ExtractsAndPacksTheWholeTree) {
  const Layout& l = GetParam();
  TempDir tmp;
  RarOptions o;
  o.format = l.format;
  o.volume_data_size = l.volume_size;
  o.old_volume_names = l.old_names;
  o.part_digits = l.digits;
  auto vols = write_rar(tmp / "my archive", everyday_entries(), o);
  if (l.volume_size) {
    ASSERT_GT(vols.size(), 2u) << "the fixture should span volumes";
  }

  auto r = extract(vols.front(), tmp / "out");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto want = expected_tree(everyday_entries());
  EXPECT_EQ(tree_of(tmp / "out"), want);

  r = pack(tmp / "result.zip", tmp / "out");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(zip_tree(tmp / "result.zip", tmp), want);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ExtractLayouts,
    ::testing::Values(Layout{"rar5", Format::Rar5, 0, false, 1},
                      Layout{"rar4", Format::Rar4, 0, false, 1},
                      Layout{"rar5_part1", Format::Rar5, 20000, false, 1},
                      Layout{"rar5_part0001", Format::Rar5, 20000, false, 4},
                      Layout{"rar4_part01", Format::Rar4, 20000, false, 2},
                      Layout{"rar4_r00", Format::Rar4, 20000, true, 1}),
    [](const auto& info) { return std::string(info.param.label); });

// Hostile names: nothing lands outside FOLDER, whatever decoder runs (the
// second decoder of RAR4, libunarr, runs when libarchive's output is damaged
// on purpose), and both leave the names the same safe way.
TEST(ArchiverSafety, NamesThatClimbOutAreKeptInsideAndReported) {
  for (const auto& [f, decoder_env] : decoder_cases()) {
      SCOPED_TRACE(std::string(f == Format::Rar5 ? "rar5 " : "rar4 ") + decoder_env);
      TempDir tmp;
      fs::create_directories(tmp / "box");
      const std::string abs_target = tmp / "absolute.txt";
      auto vols = write_rar(tmp / "box/evil", {{Kind::File, "fine.txt", "ok"},
                                               {Kind::File, "../climbed.txt", "up"},
                                               {Kind::File, "a/../../../climbed2.txt", "up2"},
                                               {Kind::File, abs_target, "abs"}},
                            {f});
      auto r = run_command({"env", decoder_env, k7z, "x", vols.front(), "-o" + (tmp / "box/out"), "-y"});
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_FALSE(fs::exists(tmp / "box/climbed.txt"));
      EXPECT_FALSE(fs::exists(tmp / "climbed2.txt"));
      EXPECT_FALSE(fs::exists(abs_target));
      EXPECT_NE(r.err.find("WARNING: RENAMED: ../climbed.txt: "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("evil.rar"), std::string::npos) << r.err;
      const std::string abs_inside = abs_target.substr(1);
      EXPECT_EQ(tree_of(tmp / "box/out"),
                (std::map<std::string, std::string>{{"fine.txt", "file:ok"},
                                                    {"climbed.txt", "file:up"},
                                                    {"a", "dir"},
                                                    {"a/climbed2.txt", "file:up2"},
                                                    {"tmp", "dir"},
                                                    {fs::path(abs_inside).parent_path().string(), "dir"},
                                                    {abs_inside, "file:abs"}}));
    }
}

// A link followed by an entry "through" it: the folder takes the name and
// the link moves beside it (its target is content too); nothing is written
// through the link, nothing lands outside.
TEST(ArchiverSafety, NeverWritesThroughALink) {
  for (Format f : {Format::Rar5, Format::Rar4}) {
    SCOPED_TRACE(f == Format::Rar5 ? "rar5" : "rar4");
    TempDir tmp;
    fs::create_directories(tmp / "outside");
    auto vols = write_rar(tmp / "trick", {{Kind::Symlink, "door", tmp / "outside"},
                                          {Kind::File, "door/planted.txt", "planted"}},
                          {f});
    auto r = extract(vols.front(), tmp / "out");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_empty(tmp / "outside"));
    EXPECT_NE(r.err.find("WARNING: RENAMED: door: extracted as \"door (2)\": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("trick.rar"), std::string::npos) << r.err;
    EXPECT_EQ(tree_of(tmp / "out"), (std::map<std::string, std::string>{{"door", "dir"},
                                                                       {"door/planted.txt", "file:planted"},
                                                                       {"door (2)", "link:" + (tmp / "outside")}}));
  }
}

// A link to a secret outside the folder goes into the ZIP as a link, never
// as the secret's bytes.
TEST(ArchiverSafety, PackingStoresLinksNotTheirTargets) {
  TempDir tmp;
  const std::string secret = pseudo_random(4096, 99);
  write_file(tmp / "secret.key", secret);
  auto vols = write_rar(tmp / "links", {{Kind::Symlink, "stolen", tmp / "secret.key"},
                                        {Kind::File, "readme.txt", "hi"}});
  ASSERT_EQ(extract(vols.front(), tmp / "out").exit_code, 0);
  auto r = pack(tmp / "out.zip", tmp / "out");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(tmp / "out.zip").find(secret.substr(0, 64)), std::string::npos);
  auto t = zip_tree(tmp / "out.zip", tmp);
  EXPECT_EQ(t["stolen"], "link:" + (tmp / "secret.key"));
}

// Encryption is read from the headers: an immediate, plain refusal.
TEST(ArchiverErrors, EncryptedArchivesFailAtOnceSayingSo) {
  struct Case {
    const char* label;
    Format format;
    bool headers;
  };
  for (Case c : {Case{"rar5 file", Format::Rar5, false}, Case{"rar5 headers", Format::Rar5, true},
                 Case{"rar4 file", Format::Rar4, false}, Case{"rar4 headers", Format::Rar4, true}}) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    RarOptions o;
    o.format = c.format;
    o.encrypted_headers = c.headers;
    auto vols = write_rar(tmp / "locked", {{Kind::File, "a.txt", "x"},
                                           {Kind::File, "b.txt", "secret", !c.headers}},
                          o);
    auto r = run_command({k7z, "x", vols.front(), "-o" + (tmp / "out"), "-y"}, 20);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("encrypted"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("locked.rar"), std::string::npos) << r.err;
  }
}

// Archives of RAR before 3.0, read as their format defines them: a file
// comment inside the header is outside the header's checksum; RAR 1.5's own
// compression, which no decoder here reads, is said as such; encryption is
// encryption whatever else the header carries.
TEST(ArchiverErrors, OldArchivesAreReadOrRefusedForWhatTheyAre) {
  auto old_entry = [](std::string name, std::string data, uint8_t version, std::string comment = {}) {
    RarEntry e{Kind::File, std::move(name), std::move(data)};
    e.rar4_unpack_version = version;
    e.rar4_file_comment = std::move(comment);
    return e;
  };
  RarEntry rar15 = old_entry("FILE1.TXT", "as if packed by RAR 1.5", 15);
  rar15.rar4_method = 0x33;
  RarEntry locked = old_entry("SECRET.TXT", "secret", 20, "a comment");
  locked.encrypted = true;
  const std::string commented = rar_bytes({old_entry("A.TXT", "a", 20, "the comment")}, {Format::Rar4});
  std::string renamed = commented;
  renamed[renamed.find("A.TXT")] = 'B';  // inside the checksum: damage
  std::string comment_changed = commented;
  comment_changed[comment_changed.find("the comment")] = 'T';  // outside it: the comment's own
  struct Case {
    const char* label;
    std::string bytes;
    int exit_code;
    std::string error;  // the start of the error line
  };
  // RAR before 3.0 (and later ones told to) may leave out the end block.
  constexpr size_t kRar4EndBlock = 7;
  const std::string no_end_block = commented.substr(0, commented.size() - kRar4EndBlock);
  const std::vector<Case> cases = {
      {"rar 2.0 comment in the header", commented, 0, ""},
      {"rar 2.0 without an end block", no_end_block, 0, ""},
      {"rar 2.0 comment changed", comment_changed, 0, ""},
      {"rar 2.0 name changed under the checksum", renamed, 2, "ERROR: DAMAGED: : a file header's checksum"},
      {"rar 1.5 compression beside stored files",
       rar_bytes({old_entry("STORED.TXT", "stored", 15), rar15, old_entry("LAST.TXT", "l", 20)}, {Format::Rar4}), 2,
       "ERROR: UNSUPPORTED: FILE1.TXT: RAR 1.5 compression"},
      {"rar 1.5 stored", rar_bytes({old_entry("STORED.TXT", "stored", 15)}, {Format::Rar4}), 0, ""},
      {"rar 2.0 encrypted, with a comment", rar_bytes({old_entry("PLAIN.TXT", "p", 20), locked}, {Format::Rar4}), 2,
       "ERROR: ENCRYPTED: SECRET.TXT: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    write_file(tmp / "old.rar", c.bytes);
    auto r = extract(tmp / "old.rar", tmp / "out");
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.exit_code == 0) {
      EXPECT_EQ(r.err.find("ERROR:"), std::string::npos) << r.err;
      EXPECT_FALSE(tree_of(tmp / "out").empty());
    } else {
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
      EXPECT_TRUE(tree_of(tmp / "out").empty()) << r.err;
    }
  }
}

TEST(ArchiverErrors, DamagedTruncatedAndForeignFilesFailWithExitCode2) {
  const std::vector<RarEntry> entries = {{Kind::File, "one.txt", pseudo_random(50000, 3)},
                                         {Kind::File, "two.txt", "two"}};
  const std::string good5 = rar_bytes(entries, {Format::Rar5});
  const std::string good4 = rar_bytes(entries, {Format::Rar4});
  std::string flipped = good5;
  flipped[flipped.size() / 2] ^= 0x55;  // a data byte: the CRC no longer matches
  // Cut exactly between two headers: everything read holds together, and
  // only the missing end header tells that the second file is gone.
  constexpr size_t kRar5EndHeader = 8;
  const std::string first_only = rar_bytes({entries[0]}, {Format::Rar5});
  const size_t between = first_only.size() - kRar5EndHeader;
  ASSERT_EQ(good5.compare(0, between, first_only, 0, between), 0) << "the first file's headers and data come first";
  struct Keyed {
    const char* label;
    std::string bytes;
    const char* key;
    const char* what = "";  ///< the reason starts so
  };
  std::vector<Keyed> cases = {
      {"rar5 cut between two files", good5.substr(0, between), "DAMAGED", "the archive is cut short"},
      {"rar5 cut before its end header", good5.substr(0, good5.size() - kRar5EndHeader), "DAMAGED",
       "the archive is cut short"},
      {"rar5 truncated in data", good5.substr(0, good5.size() / 2), "DAMAGED"},
      {"rar4 truncated in data", good4.substr(0, good4.size() / 2), "DAMAGED"},
      {"rar5 truncated in header", good5.substr(0, 20), "DAMAGED"},
      {"rar5 data byte changed", flipped, "CHECKSUM"},
      {"not an archive", "just some text, no archive at all\n", "NOT_RAR"},
      {"empty file", "", "NOT_RAR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    write_file(tmp / "bad.rar", c.bytes);
    auto r = extract(tmp / "bad.rar", tmp / "out");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(std::string("ERROR: ") + c.key + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::string(": ") + c.what), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("bad.rar\n"), std::string::npos) << r.err;
    EXPECT_TRUE(tree_of(tmp / "out").empty()) << r.err;
  }
}

TEST(ArchiverErrors, MissingVolumeFails) {
  TempDir tmp;
  RarOptions o;
  o.volume_data_size = 20000;
  auto vols = write_rar(tmp / "set", everyday_entries(), o);
  ASSERT_GT(vols.size(), 2u);
  fs::remove(vols[1]);
  auto r = extract(vols.front(), tmp / "out");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("set.part1.rar"), std::string::npos) << r.err;
}

TEST(ArchiverErrors, MissingArchiveAndBadCommandLines) {
  TempDir tmp;
  auto r = extract(tmp / "nothing.rar", tmp / "out");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("nothing.rar"), std::string::npos);
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {k7z},
           {k7z, "l", "x.rar"},
           {k7z, "x", "x.rar"},
           {k7z, "x", "-o" + tmp.path()},
           {k7z, "a", "-t7z", "-y", "x.7z", "d/*"},
           {k7z, "a", "-tzip", "-y", "x.zip"},
           {k7z, "x", "x.rar", "-o" + tmp.path(), "-p"}}) {
    EXPECT_EQ(run_command(argv).exit_code, 7) << argv.size();
  }
}

// Dot files, empty folders and UTF-8 names; an existing ZIP is never
// updated nor replaced: packing into it fails and leaves it as it was.
TEST(ArchiverPacking, PacksEveryEntryAndLeavesAnExistingZipAlone) {
  TempDir tmp;
  fs::create_directories(tmp / "first/.config");
  fs::create_directories(tmp / "first/空のフォルダ");
  write_file(tmp / "first/.hidden", "dot");
  write_file(tmp / "first/.config/x", "cfg");
  write_file(tmp / "first/same.txt", "old");
  write_file(tmp / "first/ü ß [1].txt", "umlaut");
  ASSERT_EQ(pack(tmp / "out.zip", tmp / "first").exit_code, 0);
  EXPECT_EQ(zip_tree(tmp / "out.zip", tmp), tree_of(tmp / "first"));
  const std::string packed = read_file(tmp / "out.zip");

  fs::create_directories(tmp / "second");
  write_file(tmp / "second/same.txt", "new");
  write_file(tmp / "second/added.txt", "added");
  auto r = pack(tmp / "out.zip", tmp / "second");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("ERROR: EXISTS: : "), std::string::npos) << r.err;
  EXPECT_EQ(read_file(tmp / "out.zip"), packed);
}

TEST(ArchiverPacking, UnwritableZipIsAFatalErrorNamingIt) {
  TempDir tmp;
  fs::create_directories(tmp / "src");
  write_file(tmp / "src/a.txt", "a");
  write_file(tmp / "plainfile", "x");
  auto r = pack(tmp / "plainfile/sub/out.zip", tmp / "src");  // a path below a regular file
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("out.zip"), std::string::npos) << r.err;
}

// SIGTERM in the middle of a large file: exit 255, and no decoder is left
// running, whatever the format.
TEST(ArchiverStop, SigtermEndsTheCommandAndItsDecoder) {
  for (Format f : {Format::Rar5, Format::Rar4}) {
    SCOPED_TRACE(f == Format::Rar5 ? "rar5" : "rar4");
    TempDir tmp;
    RarOptions o;
    o.format = f;
    std::string large;
    const std::string block = pseudo_random(1 << 20, 5);
    while (large.size() < (160u << 20)) large += block;
    auto vols = write_rar(tmp / "large", {{Kind::File, "large.bin", large}}, o);
    const int pid = start_command({k7z, "x", vols.front(), "-o" + (tmp / "out"), "-y"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(fs::exists(tmp / "out/large.bin") && fs::file_size(tmp / "out/large.bin") > 0) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_LT(fs::file_size(tmp / "out/large.bin"), 160u << 20) << "stopped after the end";
    ::kill(pid, SIGTERM);
    int ws;
    ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 255);
    // Nothing goes on writing once the command has ended.
    const auto size = fs::file_size(tmp / "out/large.bin");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(fs::file_size(tmp / "out/large.bin"), size);
  }
}

// A header declares the dictionary its decoder allocates, whatever the size
// of the data (a decoder that allocates all of it takes that memory). Beyond
// what RAR writes, the archive is refused from its headers before any
// decoder runs; past that check (a test seam), libarchive refuses it on its
// own. Either way the command's memory (its decoders' included) stays
// bounded, and the error line says why.
TEST(ArchiverMemory, DeclaredDictionariesKeepMemoryBounded) {
  struct Case {
    const char* label;
    int bits, first_part_bits;
    size_t volume_size;  // 0: one volume
    std::vector<std::string> env;
    const char* key;     // the error line's
    std::string says;    // in the error line, after its key
    long max_mib;        // peak resident memory of the command and its children
  };
  const std::vector<Case> cases = {
      {"4 GiB: refused from the headers", 15, -1, 0, {}, "TOO_LARGE", "a.bin: its header asks for a 4 GiB dictionary", 200},
      {"4 GiB declared by a split file's last part only", 15, 0, 200, {}, "TOO_LARGE",
       "a.bin: its header asks for a 4 GiB dictionary", 200},
      {"1 GiB, the most RAR 5 writes: read, and the data is found damaged", 13, -1, 0, {}, "DAMAGED", "", 1536},
      {"4 GiB let past the headers' check: libarchive refuses it", 15, -1, 0,
       {"ARKVANE_7Z_TEST_DICTIONARY_LIMIT=" + std::to_string(uint64_t{8} << 30)}, "DAMAGED", "libarchive", 1536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    RarEntry e{Kind::File, "a.bin", pseudo_random(400, 17)};
    e.dictionary_bits = c.bits;
    e.first_part_dictionary_bits = c.first_part_bits;
    RarOptions o;
    o.volume_data_size = c.volume_size;
    auto vols = write_rar(tmp / "dict", {e}, o);
    if (c.volume_size) {
      ASSERT_GT(vols.size(), 1u);
    }
    // GNU time forks the command itself: the peak it reports is the
    // command's and its children's, not this test process's (which a child
    // spawned from here would carry over).
    std::vector<std::string> argv{"/usr/bin/time", "-f", "%M", "-o", tmp / "peak_kib", "env"};
    argv.insert(argv.end(), c.env.begin(), c.env.end());
    argv.insert(argv.end(), {k7z, "x", vols.front(), "-o" + (tmp / "out"), "-y"});
    const auto r = run_command(argv, 120);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    const size_t line = r.err.find(std::string("ERROR: ") + c.key + ": ");
    ASSERT_NE(line, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says, line), std::string::npos) << r.err;
    const std::string peak = read_file(tmp / "peak_kib");  // "Command exited with ...\n" first
    const size_t last = peak.find_last_of('\n', peak.size() - 2);
    const long peak_kib = std::stol(peak.substr(last == std::string::npos ? 0 : last + 1));
    EXPECT_LT(peak_kib / 1024, c.max_mib) << r.err;
    EXPECT_TRUE(!fs::exists(tmp / "out") || fs::is_empty(tmp / "out"));
  }
}

// The stall watchdog (its limit shortened for the test) abandons a decoder
// that neither reads nor writes, but not one that reads on without writing,
// as libarchive does while it works through a large entry it skips in a
// solid archive: here a large recovery record that it reads through slowly
// (a test seam).
TEST(ArchiverStall, OnlyADecoderThatNeitherReadsNorWritesIsAbandoned) {
  struct Case {
    const char* label;
    size_t recovery_record;
    std::vector<std::string> env;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"a decoder that hangs after its first block", 0, {"ARKVANE_7Z_TEST_HANG_LIBARCHIVE=1"}, 2},
      {"input read for seconds without a byte written", 512 << 10, {"ARKVANE_7Z_TEST_SLOW_INPUT_MS=40"}, 0},
  };
  const std::vector<RarEntry> entries = {{Kind::File, "a.txt", "alpha"}, {Kind::File, "b.bin", pseudo_random(3000, 1)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    RarOptions o;
    o.recovery_record = c.recovery_record;
    auto vols = write_rar(tmp / "stall", entries, o);
    std::vector<std::string> argv{"env", "ARKVANE_7Z_TEST_STALL_LIMIT_MS=1000"};
    argv.insert(argv.end(), c.env.begin(), c.env.end());
    argv.insert(argv.end(), {k7z, "x", vols.front(), "-o" + (tmp / "out"), "-y"});
    const auto r = run_command(argv, 120);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.exit_code == 0) {
      EXPECT_EQ(tree_of(tmp / "out"), expected_tree(entries));
    } else {
      EXPECT_NE(r.err.find("ERROR: DAMAGED: : libarchive stopped making progress"), std::string::npos) << r.err;
      EXPECT_TRUE(fs::is_empty(tmp / "out"));
    }
  }
}
