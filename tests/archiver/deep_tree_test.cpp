// res/7z on trees of any depth with few open files, and a clean-up that
// fails said instead of ignored.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "../platform/fs_test_support.h"
#include "platform/folder_removal.h"
#include "rar_writer.h"
#include "run_command.h"

namespace fs = std::filesystem;
using namespace arkvane::testing;
using Kind = RarEntry::Kind;

namespace {

const std::string k7z = ARKVANE_7Z;

/// res/7z with 64 open files allowed: a walk that held a descriptor per
/// folder level would stop at about 60 levels.
CommandResult run_limited(std::vector<std::string> args) {
  args.insert(args.begin(), {"bash", "-c", "ulimit -n 64 && exec \"$0\" \"$@\"", k7z});
  return run_command(args, 120);
}

/// The files of a ZIP with their content (Python's zipfile, CRC checked),
/// and its folder entries as "NAME/" → "".
std::map<std::string, std::string> zip_entries(const std::string& zip) {
  auto r = run_command({"python3", "-c",
                        "import sys, zipfile\n"
                        "z = zipfile.ZipFile(sys.argv[1])\n"
                        "for i in z.infolist(): print(i.filename + '\\t' + ('' if i.is_dir() else z.read(i).decode()))\n",
                        zip});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::map<std::string, std::string> entries;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    entries[line.substr(0, line.find('\t'))] = line.substr(line.find('\t') + 1);
  return entries;
}

/// Every entry of a tree of nested folders named `name` with `leaf` at the
/// bottom, as the ZIP holds them.
std::map<std::string, std::string> deep_entries(int levels, const std::string& name, const std::string& leaf,
                                                const std::string& content) {
  std::map<std::string, std::string> entries;
  std::string path;
  for (int i = 0; i < levels; ++i) entries[path += name + "/"] = "";
  entries[path + leaf] = content;
  return entries;
}

/// Empties and removes a folder deeper than fs::remove_all reaches (it
/// holds a descriptor per level, and full paths may pass PATH_MAX).
void remove_deep(const std::string& folder) {
  const size_t slash = folder.rfind('/');
  const int parent = ::open(folder.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  arkvane::platform::remove_entry_at(parent, folder.substr(slash + 1));
  ::close(parent);
}

/// A damaged copy: one byte of `content`'s stored data changed, so that
/// every decoder fails on its checksum.
std::string with_flipped_content(std::string rar, const std::string& content) {
  const size_t at = rar.find(content);
  if (at != std::string::npos) rar[at] ^= 0x20;
  return rar;
}

}  // namespace

// An archive 600 and 1,024 folders deep extracts and packs, and a damaged
// one leaves the folder as empty as it was, with 64 open files allowed.
TEST(ArchiverDepth, DeepArchivesConvertOrLeaveNothingWithFewOpenFiles) {
  const std::string content = "at the bottom of it all";
  struct Case {
    const char* name;
    int levels;  // folders; with the file the path has one level more
    RarOptions::Format format;
    bool damaged;
  } cases[] = {
      {"600 folders, RAR5", 600, RarOptions::Format::Rar5, false},
      {"1,023 folders and the file: 1,024 levels, RAR5", 1023, RarOptions::Format::Rar5, false},
      {"1,023 folders and the file, RAR4", 1023, RarOptions::Format::Rar4, false},
      {"600 folders, the file damaged", 600, RarOptions::Format::Rar5, true},
      {"1,023 folders and the file, damaged", 1023, RarOptions::Format::Rar5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    std::string name;
    for (int i = 0; i < c.levels; ++i) name += "d/";
    name += "f.txt";
    ASSERT_LT(name.size(), 4096u);
    const std::string rar = rar_bytes({{Kind::File, name, content}}, {c.format});
    write_file(tmp / "deep.rar", c.damaged ? with_flipped_content(rar, content) : rar);
    fs::create_directories(tmp / "out");
    auto x = run_limited({"x", tmp / "deep.rar", "-o" + (tmp / "out"), "-y"});
    if (c.damaged) {
      EXPECT_EQ(x.exit_code, 2);
      EXPECT_EQ(x.err.rfind("ERROR: ", 0), 0u) << x.err;
      EXPECT_EQ(x.err.find("NOT_REMOVED"), std::string::npos) << x.err;
      EXPECT_TRUE(fs::is_empty(tmp / "out")) << "what a failed extraction wrote stays";
      continue;
    }
    ASSERT_EQ(x.exit_code, 0) << x.err;
    auto a = run_limited({"a", "-tzip", "-y", tmp / "deep.zip", tmp / "out/*"});
    ASSERT_EQ(a.exit_code, 0) << a.err;
    EXPECT_EQ(zip_entries(tmp / "deep.zip"), deep_entries(c.levels, "d", "f.txt", content));
    remove_deep(tmp / "out");
  }
}

// Packing a folder whose paths are longer than PATH_MAX (4,096 bytes):
// each entry is opened by name below the folder, never by its full path.
TEST(ArchiverDepth, PacksAFolderWhosePathsPassPathMax) {
  TempDir tmp;
  const std::string name = "a_folder_name_of_forty_characters_______";
  fs::create_directories(tmp / "src");
  make_deep_tree(tmp / "src", 150, name, "leaf.txt", "far down");  // about 6,150 bytes
  auto a = run_limited({"a", "-tzip", "-y", tmp / "long.zip", tmp / "src/*"});
  EXPECT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(zip_entries(tmp / "long.zip"), deep_entries(150, name, "leaf.txt", "far down"));
  remove_deep(tmp / "src");
}

// A clean-up that fails is an error of its own, after the reason the
// extraction failed: the folder is not as it was. An append-only output
// folder keeps what is made in it, even from root.
TEST(ArchiverDepth, ACleanUpThatFailsIsSaidNotIgnored) {
  TempDir tmp;
  fs::create_directories(tmp / "out");
  if (!set_append_only(tmp / "out", true)) GTEST_SKIP() << "no append-only attribute on this file system";
  struct Unlock {
    std::string out;
    ~Unlock() { set_append_only(out, false); }
  } unlock{tmp / "out"};
  const std::string content = "in a folder of its own";
  write_file(tmp / "bad.rar", with_flipped_content(rar_bytes({{Kind::File, "sub/x.txt", content}}), content));
  auto x = run_limited({"x", tmp / "bad.rar", "-o" + (tmp / "out"), "-y"});
  EXPECT_EQ(x.exit_code, 2);
  EXPECT_EQ(x.err.rfind("ERROR: CHECKSUM: sub/x.txt: ", 0), 0u) << x.err;
  EXPECT_NE(x.err.find("\nERROR: NOT_REMOVED: sub: cannot be removed from the output folder " + (tmp / "out") + ": " +
                       std::strerror(EPERM) + ": " + (tmp / "bad.rar") + "\n"),
            std::string::npos)
      << x.err;
  // Everything else went: only the folder that could not.
  EXPECT_TRUE(fs::is_empty(tmp / "out/sub"));
}
