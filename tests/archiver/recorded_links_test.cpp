// Links the system will not make (ARKVANE_7Z_TEST_LINKS stands for a file
// system without them): with -arkvane-links=FILE, `x` records them beside
// the folder and `a` packs them into the very ZIP entries real links give;
// without the switch, NO_LINKS and an empty folder. `a` holds a record
// against the folder it packs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "rar_writer.h"
#include "run_command.h"
#include "tree.h"
#include "zip_readback.h"

namespace fs = std::filesystem;
using namespace arkvane::testing;
using arkvane::archiver::CentralEntry;
using Kind = RarEntry::Kind;
using Format = RarOptions::Format;

namespace {

const std::string k7z = ARKVANE_7Z;

/// The ZIP's central directory, entry by entry: size, CRC32 and the Unix
/// mode, by the archiver's own reader.
std::map<std::string, std::string> central_directory(const std::string& zip) {
  std::map<std::string, std::string> out;
  const int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << zip;
    return out;
  }
  try {
    for (const CentralEntry& e : arkvane::archiver::read_central_directory(fd)) {
      char mode[16];
      std::snprintf(mode, sizeof mode, "%o", e.external_attributes >> 16);
      out[e.name] = std::to_string(e.size) + " crc " + std::to_string(e.crc) + " mode " + mode;
    }
  } catch (const std::exception& ex) {
    ADD_FAILURE() << zip << ": " << ex.what();
  }
  ::close(fd);
  return out;
}

/// The ZIP unpacked by another program (bsdtar), with each link's own
/// modification time.
std::map<std::string, std::string> unpacked(const std::string& zip, const std::string& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto r = run_command({"env", "LC_ALL=C.UTF-8", "bsdtar", "-xf", zip, "-C", dir});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto tree = tree_of(dir);
  for (auto& [rel, what] : tree) {
    struct stat st;
    if (what.rfind("link:", 0) == 0 && ::lstat((dir + "/" + rel).c_str(), &st) == 0)
      what += " @" + std::to_string(st.st_mtime);
  }
  return tree;
}

bool has_line_starting(const std::string& err, const std::string& start) {
  for (size_t at = 0; at < err.size();) {
    if (err.compare(at, start.size(), start) == 0) return true;
    const size_t end = err.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

struct LinkRow {
  const char* label;
  Format format;
  std::vector<RarEntry> entries;
  /// The ZIP's content, unpacked: "link:" with the target as the ZIP holds it.
  std::map<std::string, std::string> zip;
  std::string first_link;  ///< the link NO_LINKS names without the switch
};

}  // namespace

// Each archive extracted three ways: links made (the reference), links
// refused and recorded (privilege, a file system without links), links
// refused without a record. The recorded ones must give a ZIP that holds
// what the made ones give, entry for entry (name, size, CRC32, mode, the
// link's time); the folder holds no link and the record lies beside it.
TEST(RecordedLinks, PackIntoTheEntriesMadeLinksGive) {
  const std::vector<LinkRow> rows = {
      {"rar5: a relative target", Format::Rar5,
       {{Kind::File, "a.txt", "alpha"}, {Kind::Symlink, "to-file", "a.txt"}},
       {{"a.txt", "file:alpha"}, {"to-file", "link:a.txt"}}, "to-file"},
      {"rar4: the target is the entry's data", Format::Rar4,
       {{Kind::File, "t.txt", "t"}, {Kind::Symlink, "l.txt", "t.txt"}},
       {{"t.txt", "file:t"}, {"l.txt", "link:t.txt"}}, "l.txt"},
      {"a target with '\\' goes in with '/'", Format::Rar5,
       {{Kind::File, "dir/file.txt", "in dir"}, {Kind::Symlink, "win", "dir\\file.txt"}},
       {{"dir", "dir"}, {"dir/file.txt", "file:in dir"}, {"win", "link:dir/file.txt"}}, "win"},
      {"a link alone in its folder", Format::Rar5,
       {{Kind::File, "a.txt", "alpha"}, {Kind::Symlink, "only/up", "../a.txt"}},
       {{"a.txt", "file:alpha"}, {"only", "dir"}, {"only/up", "link:../a.txt"}}, "only/up"},
      {"a link named like a file before it", Format::Rar5,
       {{Kind::File, "same.txt", "the file"}, {Kind::Symlink, "same.txt", "other.txt"}},
       {{"same.txt", "file:the file"}, {"same (2).txt", "link:other.txt"}}, "same.txt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir tmp;
    RarOptions o;
    o.format = row.format;
    const std::string rar = write_rar(tmp / "links", row.entries, o).front();

    // The reference: links made.
    auto x = run_command({k7z, "x", rar, "-o" + (tmp / "made"), "-y"});
    ASSERT_EQ(x.exit_code, 0) << x.err;
    auto a = run_command({k7z, "a", "-tzip", "-y", tmp / "made.zip", (tmp / "made") + "/*"});
    ASSERT_EQ(a.exit_code, 0) << a.err;
    const auto made_directory = central_directory(tmp / "made.zip");
    const auto made_tree = unpacked(tmp / "made.zip", tmp / "made_unpacked");
    // The table's '\' row: Linux keeps a made link's target as it is.
    if (row.zip.count("win") == 0) {
      std::map<std::string, std::string> plain;
      for (auto [rel, what] : made_tree) plain[rel] = what.substr(0, what.find(" @"));
      EXPECT_EQ(plain, row.zip);
    }

    for (const char* refusal : {"privilege", "unsupported"}) {
      SCOPED_TRACE(refusal);
      const std::string env = std::string("ARKVANE_7Z_TEST_LINKS=") + refusal;
      const std::string out = tmp / (std::string("rec_") + refusal);
      const std::string record = out + ".links";
      x = run_command({"env", env, k7z, "x", rar, "-o" + out, "-y", "-arkvane-links=" + record});
      ASSERT_EQ(x.exit_code, 0) << x.err;
      for (const auto& [rel, what] : tree_of(out)) EXPECT_EQ(what.rfind("link:", 0), std::string::npos) << rel;
      ASSERT_TRUE(fs::is_regular_file(record));
      const std::string zip = out + ".zip";
      a = run_command({k7z, "a", "-tzip", "-y", zip, out + "/*", "-arkvane-links=" + record});
      ASSERT_EQ(a.exit_code, 0) << a.err;
      auto tree = unpacked(zip, out + "_unpacked");
      std::map<std::string, std::string> plain;
      for (auto [rel, what] : tree) plain[rel] = what.substr(0, what.find(" @"));
      EXPECT_EQ(plain, row.zip);
      if (row.zip.count("win") == 0) {
        EXPECT_EQ(central_directory(zip), made_directory);
        EXPECT_EQ(tree, made_tree) << "the links' times too";
      }

      // Without the switch: not extracted, nothing left, the link named.
      const std::string refused = tmp / (std::string("refused_") + refusal);
      x = run_command({"env", env, k7z, "x", rar, "-o" + refused, "-y"});
      EXPECT_EQ(x.exit_code, 2) << x.err;
      EXPECT_TRUE(has_line_starting(x.err, "ERROR: NO_LINKS: " + row.first_link + ": a symbolic link cannot be made here"))
          << x.err;
      EXPECT_EQ(tree_of(refused), (std::map<std::string, std::string>{}));
    }
  }
}

// The record is a new file outside the folder: inside it, the command line
// is refused before anything is written; over an existing file, EXISTS and
// the file as it was.
TEST(RecordedLinks, TheRecordIsANewFileOutsideTheFolder) {
  TempDir tmp;
  const std::string rar = write_rar(tmp / "links", {{Kind::File, "a.txt", "alpha"}, {Kind::Symlink, "l", "a.txt"}}).front();
  for (const std::string& inside : {tmp / "out/links", tmp / "out/../out/sub/links", tmp / "out"}) {
    SCOPED_TRACE(inside);
    auto x = run_command({k7z, "x", rar, "-o" + (tmp / "out"), "-y", "-arkvane-links=" + inside});
    EXPECT_EQ(x.exit_code, 7) << x.err;
    EXPECT_FALSE(fs::exists(tmp / "out"));
  }
  write_file(tmp / "taken", "someone's file");
  auto x = run_command({"env", "ARKVANE_7Z_TEST_LINKS=privilege", k7z, "x", rar, "-o" + (tmp / "out"), "-y",
                        "-arkvane-links=" + (tmp / "taken")});
  EXPECT_EQ(x.exit_code, 2);
  EXPECT_TRUE(has_line_starting(x.err, "ERROR: EXISTS: ")) << x.err;
  EXPECT_EQ(read_file(tmp / "taken"), "someone's file");
  EXPECT_EQ(tree_of(tmp / "out"), (std::map<std::string, std::string>{}));
}

// `a` with a record: every recorded link goes in, its folders too where
// the disk lacks them; a record that does not fit the folder, or is no
// record, fails with DAMAGED and leaves no ZIP.
TEST(RecordedLinks, PackingHoldsTheRecordAgainstTheFolder) {
  struct Row {
    const char* label;
    std::string record;  // the file's bytes
    int exit_code;
    std::map<std::string, std::string> zip;  // unpacked; on failure the error line's start
  };
  const std::string header = "arkvane-links 1\n";
  const std::vector<Row> rows = {
      {"a link in folders the disk lacks", header + "L 14 11\nghost/deeper/l../../a.txt\n", 0,
       {{"a.txt", "file:alpha"}, {"ghost", "dir"}, {"ghost/deeper", "dir"}, {"ghost/deeper/l", "link:../../a.txt"}}},
      {"names with a newline and blanks, and a time",
       header + "L 10 5\nnew\nline lx y z\nT 10 1262304000 0\nnew\nline l\n", 0,
       {{"a.txt", "file:alpha"}, {"new\nline l", "link:x y z @1262304000"}}},
      {"a path the folder holds", header + "L 5 1\na.txtx\n", 2, {{"ERROR: DAMAGED: a.txt: ", ""}}},
      {"a path below a file", header + "L 7 1\na.txt/lx\n", 2, {{"ERROR: DAMAGED: a.txt/l: ", ""}}},
      {"a path that climbs out", header + "L 4 1\n../lx\n", 2, {{"ERROR: DAMAGED: : ", ""}}},
      {"recorded twice", header + "L 1 1\nlx\nL 1 1\nly\n", 2, {{"ERROR: DAMAGED: : ", ""}}},
      {"a length past the end", header + "L 1 90\nlx\n", 2, {{"ERROR: DAMAGED: : ", ""}}},
      {"no record at all", "a.txt -> x\n", 2, {{"ERROR: DAMAGED: : ", ""}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir tmp;
    fs::create_directories(tmp / "in");
    write_file(tmp / "in/a.txt", "alpha");
    write_file(tmp / "links", row.record);
    auto a = run_command({k7z, "a", "-tzip", "-y", tmp / "out.zip", (tmp / "in") + "/*", "-arkvane-links=" + (tmp / "links")});
    ASSERT_EQ(a.exit_code, row.exit_code) << a.err;
    if (row.exit_code != 0) {
      EXPECT_TRUE(has_line_starting(a.err, row.zip.begin()->first)) << a.err;
      EXPECT_FALSE(fs::exists(tmp / "out.zip"));
      for (const auto& e : fs::directory_iterator(tmp.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << "a temporary ZIP stayed";
      continue;
    }
    auto tree = unpacked(tmp / "out.zip", tmp / "unpacked");
    for (auto& [rel, what] : tree)
      if (row.zip.count(rel) && row.zip.at(rel).find(" @") == std::string::npos) what = what.substr(0, what.find(" @"));
    EXPECT_EQ(tree, row.zip);
    for (const auto& [name, entry] : central_directory(tmp / "out.zip"))
      if (row.zip.count(name) && row.zip.at(name).rfind("link:", 0) == 0) {
        EXPECT_NE(entry.find("mode 120777"), std::string::npos) << name;
      }
  }

  // The record goes with one source, a folder's content; and it must be there.
  TempDir tmp;
  fs::create_directories(tmp / "in");
  write_file(tmp / "in/a.txt", "alpha");
  write_file(tmp / "links", header);
  auto a = run_command({k7z, "a", "-tzip", "-y", tmp / "two.zip", (tmp / "in") + "/*", tmp / "links", "-arkvane-links=" + (tmp / "links")});
  EXPECT_EQ(a.exit_code, 7) << a.err;
  a = run_command({k7z, "a", "-tzip", "-y", tmp / "none.zip", (tmp / "in") + "/*", "-arkvane-links=" + (tmp / "missing")});
  EXPECT_EQ(a.exit_code, 2) << a.err;
  EXPECT_FALSE(fs::exists(tmp / "none.zip"));
}
