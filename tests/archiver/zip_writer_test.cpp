// res/7z a: the ZIP it writes, read back by four other readers, and what it
// does with bad input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "run_command.h"
#include "tree.h"
#include "zip_readback.h"
#include "pack_failure.h"

namespace fs = std::filesystem;
using namespace arkvane::testing;

namespace {

const std::string k7z = ARKVANE_7Z;
const std::string kCheckZip = ARKVANE_CHECK_ZIP;
constexpr const char* kPauseVariable = "ARKVANE_TEST_PAUSE_AFTER_LISTING";

CommandResult pack(const std::string& zip, const std::string& folder, int timeout_s = 120) {
  return run_command({k7z, "a", "-tzip", "-y", zip, folder + "/*"}, timeout_s);
}

CommandResult shell(const std::string& script, const std::vector<std::string>& args, int timeout_s = 120) {
  std::vector<std::string> argv{"sh", "-c", script, "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, timeout_s);
}

/// Text that Deflate shrinks, without long repeats.
std::string text_like(size_t n, unsigned seed) {
  static const char* words[] = {"archive ", "folder ", "data ", "zip ", "変換 ", "file\n", "entry ", "the "};
  std::string s;
  s.reserve(n + 16);
  while (s.size() < n) {
    seed = seed * 1103515245u + 12345u;
    s += words[(seed >> 16) % 8];
    if ((seed >> 8) % 5 == 0) s += std::to_string(seed % 100000);
  }
  s.resize(n);
  return s;
}

void set_mtime(const std::string& path, time_t t) {
  struct timespec ts[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

/// Every reader accepts the ZIP: 7-Zip, Info-ZIP's unzip, libarchive's
/// bsdtar (all data decoded), and Python's zipfile, which also holds names,
/// sizes, modes, flags and times against the folder. Returns Python's
/// listing: name → "method compressed-size".
std::map<std::string, std::string> expect_readers_accept(const std::string& zip,
                                                         const std::string& folder,
                                                         int timeout_s = 120) {
  auto r = run_command({"7zz", "t", zip}, timeout_s);
  EXPECT_EQ(r.exit_code, 0) << "7zz t\n" << r.out << r.err;
  r = run_command({"unzip", "-tqq", zip}, timeout_s);
  EXPECT_EQ(r.exit_code, 0) << "unzip -t\n" << r.out.substr(0, 2000) << r.err;
  r = shell("LC_ALL=C.UTF-8 bsdtar -xOf \"$1\" >/dev/null", {zip}, timeout_s);
  EXPECT_EQ(r.exit_code, 0) << "bsdtar -xO\n" << r.err;
  r = run_command({"python3", kCheckZip, zip, folder}, timeout_s);
  EXPECT_EQ(r.exit_code, 0) << "python zipfile\n" << r.err;
  std::map<std::string, std::string> listing;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string rest = line.substr(tab + 1);
    std::replace(rest.begin(), rest.end(), '\t', ' ');
    listing[line.substr(0, tab)] = rest;
  }
  return listing;
}

/// The ZIP's content as bsdtar unpacks it.
std::map<std::string, std::string> unpacked_tree(const std::string& zip, const std::string& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto r = run_command({"env", "LC_ALL=C.UTF-8", "bsdtar", "-xf", zip, "-C", dir});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return tree_of(dir);
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

/// The error line is exactly `ERROR: KEY: entry: ...: zip`.
void expect_error_line(const std::string& err, const std::string& key, const std::string& entry,
                       const std::string& zip) {
  const std::string start = "ERROR: " + key + ": " + entry + ": ";
  size_t at = err.find("ERROR: ");
  ASSERT_NE(at, std::string::npos) << err;
  std::string line = err.substr(at, err.find('\n', at) - at);
  EXPECT_EQ(line.rfind(start, 0), 0u) << line;
  EXPECT_GE(line.size(), zip.size() + 2);
  EXPECT_EQ(line.substr(line.size() - zip.size() - 2), ": " + zip) << line;
  EXPECT_EQ(err.find("ERROR: ", at + 1), std::string::npos) << "one error line only\n" << err;
}

/// Starts packing with the test pause; returns once the sources are listed.
struct PausedPack {
  PausedPack(const std::string& zip, const std::string& folder, const std::string& marker)
      : marker_(marker) {
    runner_ = std::thread([=, this] {
      result = run_command({"env", std::string(kPauseVariable) + "=" + marker, k7z, "a", "-tzip",
                            "-y", zip, folder + "/*"});
    });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  /// Lets the command go on, and waits for it.
  CommandResult finish() {
    fs::remove(marker_);
    runner_.join();
    return result;
  }
  std::string marker_;
  std::thread runner_;
  CommandResult result;
};

}  // namespace

// Every kind of entry, read back by four readers and unpacked to the same tree.
TEST(ZipWriter, EveryKindOfEntryRoundTrips) {
  TempDir tmp;
  const std::string src = tmp / "src";
  const std::string secret = pseudo_random(4096, 99);
  write_file(tmp / "secret.key", secret);
  fs::create_directories(src + "/日本語フォルダ/空");
  fs::create_directories(src + "/empty folder");
  fs::create_directories(src + "/.config/deep/er");
  fs::create_directories(src + "/a");
  write_file(src + "/日本語フォルダ/テスト ファイル.txt", "unicode\n");
  write_file(src + "/.hidden", "dot file\n");
  write_file(src + "/.config/deep/er/settings", text_like(5000, 1));
  write_file(src + "/zero.txt", "");
  write_file(src + "/a-b.txt", "sorts before a/ by its bytes");
  write_file(src + "/a/inner.txt", "inside a");
  write_file(src + "/text.txt", text_like(3 << 20, 2));
  write_file(src + "/random.bin", pseudo_random(3 << 20, 3));
  // Beyond the whole-buffer limit: compressed in pieces, random at the end.
  write_file(src + "/large.log", text_like(70 << 20, 4) + pseudo_random(1 << 20, 5));
  write_file(src + "/run.sh", "#!/bin/sh\n");
  fs::permissions(src + "/run.sh", fs::perms(0755));
  write_file(src + "/private", "0600");
  fs::permissions(src + "/private", fs::perms(0600));
  write_file(src + "/read-only", "0444");
  fs::permissions(src + "/read-only", fs::perms(0444));
  fs::create_symlink("text.txt", src + "/link to text");
  fs::create_symlink("日本語フォルダ", src + "/link to folder");
  fs::create_symlink("does/not/exist", src + "/dangling");
  fs::create_symlink(tmp / "secret.key", src + "/stolen");
  set_mtime(src + "/text.txt", 981173106);         // 2001-02-03
  set_mtime(src + "/stolen", 1262304000);          // a link's own time
  set_mtime(src + "/empty folder", 1700000000);

  auto r = pack(tmp / "out.zip", src);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto listing = expect_readers_accept(tmp / "out.zip", src);
  EXPECT_EQ(unpacked_tree(tmp / "out.zip", tmp / "unpacked"), tree_of(src));
  EXPECT_EQ(read_file(tmp / "out.zip").find(secret.substr(0, 64)), std::string::npos)
      << "a link's target was packed";

  // Stored when Deflate does not help; deflated when it does.
  EXPECT_EQ(listing.at("random.bin"), "0 " + std::to_string(3 << 20));
  EXPECT_EQ(listing.at("text.txt").substr(0, 2), "8 ");
  EXPECT_EQ(listing.at("large.log").substr(0, 2), "8 ");
  EXPECT_EQ(listing.at("zero.txt"), "0 0");
}

TEST(ZipWriter, FolderNameWithWildcardCharactersIsTakenLiterally) {
  TempDir tmp;
  // A pattern "we*rd?[1]" would match the other two folders, not itself.
  const std::string literal = tmp / "we*rd?[1]";
  for (const std::string& other : {tmp / "weXrdY1", tmp / "we*rd?[1]x"}) {
    fs::create_directories(other);
    write_file(other + "/not mine.txt", "other");
  }
  fs::create_directories(literal + "/sub");
  write_file(literal + "/.dot", "dot");
  write_file(literal + "/*", "a file called star");
  write_file(literal + "/sub/[a].txt", "brackets");
  auto r = pack(tmp / "out.zip", literal);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  expect_readers_accept(tmp / "out.zip", literal);
  EXPECT_EQ(unpacked_tree(tmp / "out.zip", tmp / "unpacked"), tree_of(literal));
}

// A FIFO (or device, socket) holds nothing a ZIP can keep: it is left out
// with a warning, and never opened (opening a FIFO would wait forever).
TEST(ZipWriter, SpecialFilesAreSkippedWithAWarning) {
  TempDir tmp;
  const std::string src = tmp / "src";
  fs::create_directories(src);
  write_file(src + "/kept.txt", "kept");
  ASSERT_EQ(::mkfifo((src + "/pipe").c_str(), 0644), 0);
  auto r = pack(tmp / "out.zip", src, 30);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.rfind("WARNING: SKIPPED: pipe: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(": " + (tmp / "out.zip") + "\n"), std::string::npos) << r.err;
  const auto listing = expect_readers_accept(tmp / "out.zip", src);
  EXPECT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing.count("kept.txt"), 1u);
}

// ZIP64 for a size past 4 GiB: a sparse file with data around the boundary.
TEST(ZipWriter, FivegigabyteFileGetsZip64Sizes) {
  TempDir tmp;
  const std::string src = tmp / "src";
  fs::create_directories(src);
  const std::string big = src + "/big.sparse";
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string marks = pseudo_random(100000, 11);
    for (off_t at : {off_t{0}, (off_t{4} << 30) - 50000, off_t{5000} << 20})
      ASSERT_EQ(::pwrite(fd, marks.data(), marks.size(), at), static_cast<ssize_t>(marks.size()));
    ASSERT_EQ(::ftruncate(fd, (off_t{5000} << 20) + 123457), 0);
    ::close(fd);
  }
  write_file(src + "/after.txt", "an entry after the large one");
  auto r = pack(tmp / "out.zip", src, 600);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  expect_readers_accept(tmp / "out.zip", src, 600);
  auto same = shell("bsdtar -xOf \"$1\" big.sparse | cmp - \"$2\"", {tmp / "out.zip", big}, 600);
  EXPECT_EQ(same.exit_code, 0) << same.out << same.err;
  auto after = run_command({"bsdtar", "-xOf", tmp / "out.zip", "after.txt"});
  EXPECT_EQ(after.out, "an entry after the large one");
}

// ZIP64 for the entry count: exactly 65,535 and beyond (minizip alone
// writes no ZIP64 end record for them, only the count 0xFFFF).
TEST(ZipWriter, ManyEntriesGetAZip64Count) {
  for (int count : {65535, 70000}) {
    SCOPED_TRACE(count);
    TempDir tmp;
    const std::string src = tmp / "src";
    fs::create_directories(src);
    for (int i = 0; i < count; ++i) write_file(src + "/f" + std::to_string(i), std::to_string(i * 7));
    auto r = pack(tmp / "out.zip", src, 300);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_readers_accept(tmp / "out.zip", src, 300);
    EXPECT_EQ(unpacked_tree(tmp / "out.zip", tmp / "unpacked"), tree_of(src));
    // ZIP64 end record (56 bytes) and locator (20) just before the end record (22).
    const std::string zip = read_file(tmp / "out.zip");
    ASSERT_GT(zip.size(), 98u);
    EXPECT_EQ(zip.substr(zip.size() - 98, 4), std::string("PK\x06\x06"));
    EXPECT_EQ(zip.substr(zip.size() - 42, 4), std::string("PK\x06\x07"));
  }
}

// Anything at the ZIP's name stays as it was, byte for byte.
TEST(ZipWriterErrors, ExistingZipIsLeftUntouched) {
  struct Case {
    const char* label;
    std::function<void(const std::string& zip)> make;
  };
  const std::string bytes = pseudo_random(5000, 8);
  const std::vector<Case> cases = {
      {"file", [&](const std::string& zip) { write_file(zip, bytes); }},
      {"folder", [](const std::string& zip) { fs::create_directories(zip + "/inside"); }},
      {"dangling link", [](const std::string& zip) { fs::create_symlink("nowhere.zip", zip); }},
      {"link to a file", [&](const std::string& zip) {
         write_file(zip + ".target", bytes);
         fs::create_symlink(zip + ".target", zip);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    fs::create_directories(tmp / "src");
    write_file(tmp / "src/a.txt", "a");
    const std::string zip = tmp / "out/old.zip";
    fs::create_directories(tmp / "out");
    c.make(zip);
    const auto before = tree_of(tmp / "out");
    auto r = pack(zip, tmp / "src");
    EXPECT_EQ(r.exit_code, 2);
    expect_error_line(r.err, "EXISTS", "", zip);
    EXPECT_EQ(tree_of(tmp / "out"), before) << "something changed at the ZIP's name";
  }
}

// Input that cannot be packed: exit 2, the right key and entry, and neither
// the ZIP nor its temporary file is left.
TEST(ZipWriterErrors, BadInputFailsWithItsKeyAndLeavesNothing) {
  struct Case {
    const char* label;
    const char* key;
    const char* entry;
    std::function<void(const std::string& src)> prepare;
    /// Runs the command; returns its result and the ZIP folder's names after it.
    std::function<std::pair<CommandResult, std::set<std::string>>(const std::string& zip,
                                                                  const std::string& src)> run;
  };
  const std::vector<Case> cases = {
      {"unreadable file", "NO_ACCESS", "sub/secret.txt",
       [](const std::string& src) {
         write_file(src + "/sub/secret.txt", "secret");
         fs::permissions(src + "/sub/secret.txt", fs::perms::none);
       },
       [](const std::string& zip, const std::string& src) {
         // root reads everything: take away the capabilities that let it.
         std::vector<std::string> argv{k7z, "a", "-tzip", "-y", zip, src + "/*"};
         if (::geteuid() == 0)
           argv.insert(argv.begin(), {"setpriv", "--inh-caps=-all",
                                      "--bounding-set=-dac_override,-dac_read_search"});
         auto r = run_command(argv);
         return std::make_pair(r, names_in(fs::path(zip).parent_path()));
       }},
      {"file size limit", "NO_SPACE", "random.bin",
       [](const std::string& src) { write_file(src + "/random.bin", pseudo_random(3 << 20, 9)); },
       [](const std::string& zip, const std::string& src) {
         auto r = run_command({"prlimit", "--fsize=1000000", k7z, "a", "-tzip", "-y", zip, src + "/*"});
         return std::make_pair(r, names_in(fs::path(zip).parent_path()));
       }},
      {"full disk", "NO_SPACE", "random.bin",
       [](const std::string& src) { write_file(src + "/random.bin", pseudo_random(3 << 20, 9)); },
       [](const std::string& zip, const std::string& src) {
         // A 1 MB file system of our own, seen only by this command.
         const std::string dir = fs::path(zip).parent_path();
         auto r = run_command({"unshare", "-m", "sh", "-c",
                          "mount -t tmpfs -o size=1m tmpfs \"$1\" || exit 99; \"$2\" a -tzip -y "
                          "\"$3\" \"$4\"; rc=$?; echo LEFT:; ls -A \"$1\"; exit $rc",
                          "sh", dir, k7z, zip, src + "/*"});
         std::set<std::string> left;
         std::istringstream in(r.out.substr(r.out.find("LEFT:") == std::string::npos ? r.out.size() : r.out.find("LEFT:") + 5));
         for (std::string l; std::getline(in, l);)
           if (!l.empty()) left.insert(l);
         return std::make_pair(r, left);
       }},
      {"ZIP folder missing", "DAMAGED", "",
       [](const std::string&) {},
       [](const std::string& zip, const std::string& src) {
         auto r = pack(zip + ".d/below/out.zip", src);
         return std::make_pair(r, names_in(fs::path(zip).parent_path()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (std::string(c.label) == "full disk" && !private_mounts_work()) continue;  // e.g. in a chroot
    TempDir tmp;
    const std::string src = tmp / "src";
    fs::create_directories(src + "/sub");
    write_file(src + "/fine.txt", "fine");
    c.prepare(src);
    fs::create_directories(tmp / "out");
    const std::string zip = tmp / "out/new.zip";
    auto [r, left] = c.run(zip, src);
    if (r.exit_code == 99) {
      ADD_FAILURE() << "no private file system here (unshare -m, mount): " << r.err;
      continue;
    }
    EXPECT_EQ(r.exit_code, 2) << r.err;
    const std::string shown = std::string(c.label) == "ZIP folder missing"
                                  ? zip + ".d/below/out.zip" : zip;
    expect_error_line(r.err, c.key, c.entry, shown);
    EXPECT_EQ(left, std::set<std::string>{}) << "left behind in the ZIP's folder";
  }
}

// A file that changes between listing and reading fails the ZIP.
TEST(ZipWriterErrors, FileChangingWhilePackedIsDamaged) {
  struct Case {
    const char* label;
    const char* entry;
    const char* says;
    std::function<void(const std::string& path)> change;
  };
  const std::vector<Case> cases = {
      {"small file grows", "d/small.txt", "grew",
       [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }},
      {"small file shrinks", "d/small.txt", "shrank",
       [](const std::string& p) { fs::resize_file(p, 3); }},
      {"large file shrinks", "d/large.bin", "shrank",
       [](const std::string& p) { fs::resize_file(p, 50 << 20); }},
      {"large file grows", "d/large.bin", "grew",
       [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }},
      {"file replaced", "d/small.txt", "replaced",
       [](const std::string& p) {
         write_file(p + ".new", text_like(20000, 7));
         fs::rename(p + ".new", p);
       }},
      {"file rewritten, same size", "d/small.txt", "changed",
       [](const std::string& p) {
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         write_file(p, text_like(20000, 8));
       }},
  };
  const std::string large = text_like(70 << 20, 7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    const std::string src = tmp / "src";
    fs::create_directories(src + "/d");
    write_file(src + "/d/small.txt", text_like(20000, 6));
    write_file(src + "/d/large.bin", large);
    write_file(src + "/z.txt", "after");
    PausedPack p(tmp / "new.zip", src, tmp / "listed");
    c.change(src + "/" + c.entry);
    const CommandResult r = p.finish();
    EXPECT_EQ(r.exit_code, 2) << r.err;
    expect_error_line(r.err, "DAMAGED", c.entry, tmp / "new.zip");
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"src"}));
  }
}

// The read-back inflates every entry: one byte of the written Deflate data
// changed after its CRC32 was taken from the file (a test seam, standing for
// a faulty compressor or pieces joined wrongly) fails the ZIP with an error
// naming the entry, and neither the ZIP nor its temporary file is left. A
// large file is deflated in 4 MiB pieces (18 here): one in the middle and
// the last one are changed; the same file unchanged packs.
TEST(ZipWriterErrors, ReadBackCatchesAFaultInTheWrittenDeflateData) {
  struct Case {
    const char* label;
    std::map<std::string, std::string> files;
    unsigned damage;     // the n-th Deflate output is changed; 0: none
    const char* entry;   // named by the error; nullptr: the ZIP is made
  };
  const std::string large = text_like(70u << 20, 4);
  const std::vector<Case> cases = {
      {"a small file among others", {{"a.txt", text_like(5000, 1)}, {"b.txt", text_like(9000, 2)}}, 2, "b.txt"},
      {"a file deflated whole", {{"doc.txt", text_like(3u << 20, 3)}}, 1, "doc.txt"},
      {"a large file, unchanged", {{"large.txt", large}}, 0, nullptr},
      {"a large file, a piece in the middle", {{"large.txt", large}}, 5, "large.txt"},
      {"a large file, its last piece", {{"large.txt", large}}, 18, "large.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    const std::string src = tmp / "src";
    for (const auto& [name, data] : c.files) {
      fs::create_directories(fs::path(src + "/" + name).parent_path());
      write_file(src + "/" + name, data);
    }
    const std::string zip = tmp / "out.zip";
    auto r = run_command({"env", "ARKVANE_7Z_TEST_DAMAGE_DEFLATE=" + std::to_string(c.damage), k7z, "a", "-tzip",
                          "-y", zip, src + "/*"},
                         300);
    if (!c.entry) {
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(unpacked_tree(zip, tmp / "unpacked"), tree_of(src));
      continue;
    }
    EXPECT_EQ(r.exit_code, 2) << r.err;
    expect_error_line(r.err, "DAMAGED", c.entry, zip);
    EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"src"})) << "the ZIP or its temporary file is left";
  }
}

// SIGTERM while the temporary ZIP is open: exit 255 and nothing left.
TEST(ZipWriterStop, SigtermRemovesTheTemporaryZip) {
  TempDir tmp;
  fs::create_directories(tmp / "src");
  write_file(tmp / "src/a.txt", text_like(100000, 3));
  const std::string marker = tmp / "listed";
  const int pid = start_command({"env", std::string(kPauseVariable) + "=" + marker, k7z, "a",
                                 "-tzip", "-y", tmp / "out.zip", (tmp / "src") + "/*"});
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::set<std::string> during = names_in(tmp.path());
  size_t temps = 0;
  for (const auto& n : during) temps += n.rfind(".out.zip.", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".tmp";
  EXPECT_EQ(temps, 1u) << "the temporary ZIP beside the ZIP's name";
  ::kill(pid, SIGTERM);
  int ws;
  ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
  ASSERT_TRUE(WIFEXITED(ws));
  EXPECT_EQ(WEXITSTATUS(ws), 255);
  fs::remove(marker);
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"src"}));
}

// The read-back check itself: a ZIP whose central directory differs from
// what was packed is caught, naming the entry.
TEST(ZipReadback, CatchesADirectoryThatDiffersFromThePackedEntries) {
  using namespace arkvane::archiver;
  TempDir tmp;
  fs::create_directories(tmp / "src/dir");
  write_file(tmp / "src/a.txt", "alpha");
  write_file(tmp / "src/dir/b.txt", text_like(10000, 1));
  ASSERT_EQ(pack(tmp / "good.zip", tmp / "src").exit_code, 0);
  const std::string good = read_file(tmp / "good.zip");
  auto crc_of = [](const std::string& s) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), s.size()));
  };
  auto mode_of = [&](const std::string& rel) {
    struct stat st;
    EXPECT_EQ(::lstat((tmp / rel).c_str(), &st), 0);
    return static_cast<uint32_t>(st.st_mode);
  };
  const std::vector<ExpectedEntry> packed = {
      {"a.txt", 5, crc_of("alpha"), mode_of("src/a.txt")},
      {"dir/", 0, 0, mode_of("src/dir")},
      {"dir/b.txt", 10000, crc_of(text_like(10000, 1)), mode_of("src/dir/b.txt")},
  };
  // Central header of dir/b.txt: the last one.
  const size_t central = good.rfind("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);

  struct Case {
    const char* label;
    std::function<void(std::string& zip, std::vector<ExpectedEntry>& want)> tamper;
    const char* entry;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"as packed", [](std::string&, std::vector<ExpectedEntry>&) {}, nullptr, nullptr},
      {"CRC differs", [&](std::string& z, auto&) { z[central + 16] ^= 1; }, "dir/b.txt", "CRC32"},
      {"size differs", [&](std::string& z, auto&) { z[central + 24] ^= 1; }, "dir/b.txt", "size"},
      {"name differs", [&](std::string& z, auto&) { z[central + 46 + 4] = 'c'; }, "dir/b.txt", "missing"},
      {"entry not packed", [](std::string&, auto& w) { w.pop_back(); }, "dir/b.txt", "not in the folder"},
      {"type differs", [](std::string&, auto& w) { w[0].mode = S_IFLNK | 0777; }, "a.txt", "link"},
      {"count differs", [&](std::string& z, auto&) { z[z.size() - 22 + 10] ^= 1; }, "", "entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string zip = good;
    auto want = packed;
    c.tamper(zip, want);
    write_file(tmp / "t.zip", zip);
    const int fd = ::open((tmp / "t.zip").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    try {
      check_zip_against(fd, want);
      EXPECT_EQ(c.entry, nullptr) << "the difference went unnoticed";
    } catch (const PackFailure& f) {
      ASSERT_NE(c.entry, nullptr) << f.what();
      EXPECT_EQ(f.key, Key::Damaged);
      EXPECT_EQ(f.entry, c.entry);
      EXPECT_NE(std::string(f.what()).find(c.says), std::string::npos) << f.what();
    }
    ::close(fd);
  }
}
