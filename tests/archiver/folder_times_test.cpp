// Folders keep the archive's times through extraction and into the ZIP:
// writing a file into a folder moves the folder's time to now, so the
// times from the headers must be set once the content is in place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>

#include "decoder_cases.h"
#include "rar_writer.h"
#include "run_command.h"

namespace fs = std::filesystem;
using namespace arkvane::testing;
using Kind = RarEntry::Kind;
using Format = RarOptions::Format;

namespace {

const std::string k7z = ARKVANE_7Z;

// Whole seconds, even ones: RAR4 keeps times in two-second steps.
constexpr int64_t k20010203 = 981201600;  // 2001-02-03 12:00:00 UTC
constexpr int64_t k20020304 = 1015243200;  // 2002-03-04 12:00:00 UTC
constexpr int64_t k20030405 = 1049544000;  // 2003-04-05 12:00:00 UTC

int64_t mtime_of(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec;
}

/// The MS-DOS time ZIP keeps (local time), as "YYYY-MM-DD hh:mm:ss".
std::string local_text(int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  ::localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

/// Each entry of a ZIP, read by Python's zipfile: name → "DOS time, UTC time
/// of the extended-timestamp field (0x5455)".
std::map<std::string, std::string> zip_times(const std::string& zip) {
  const char* script = R"(
import struct, sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    ut, x = None, 0
    while x + 4 <= len(i.extra):
        tag, n = struct.unpack_from("<HH", i.extra, x)
        if tag == 0x5455 and n >= 5 and i.extra[x + 4] & 1:
            ut = struct.unpack_from("<i", i.extra, x + 5)[0]
        x += 4 + n
    print("%s\t%04d-%02d-%02d %02d:%02d:%02d, %s" % ((i.filename,) + i.date_time + (ut,)))
)";
  auto r = run_command({"python3", "-c", script, zip});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::map<std::string, std::string> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (auto tab = line.find('\t'); tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
  return out;
}

std::string zip_time(int64_t t) { return local_text(t) + ", " + std::to_string(t); }

}  // namespace

// A folder with files in it and a folder below it, each with its own time,
// and a folder whose header comes after its content (as some packers
// write them). Every decoder (decoder_cases.h).
TEST(FolderTimes, FoldersInTheZipCarryTheTimesOfTheirHeaders) {
  for (const auto& [format, decoder] : decoder_cases()) {
      SCOPED_TRACE(std::string(format == Format::Rar5 ? "rar5 " : "rar4 ") + decoder);
      TempDir tmp;
      RarEntry folder{Kind::Directory, "folder", ""};
      folder.mtime = k20010203;
      RarEntry sub{Kind::Directory, "folder/sub", ""};
      sub.mtime = k20020304;
      RarEntry later{Kind::Directory, "later", ""};
      later.mtime = k20030405;
      std::vector<RarEntry> entries{folder,
                                    {Kind::File, "folder/a.txt", "alpha"},
                                    sub,
                                    {Kind::File, "folder/sub/b.txt", "beta"},
                                    {Kind::File, "later/c.txt", "gamma"},
                                    later};
      if (format == Format::Rar5) entries.push_back({Kind::File, "folder/back\\slash.txt", "delta"});
      const auto volumes = write_rar(tmp / "times", entries, {format});

      const std::string out = tmp / "out";
      auto r = run_command({"env", decoder, k7z, "x", volumes.front(), "-o" + out, "-y"});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      if (format == Format::Rar5) {
        ASSERT_TRUE(fs::exists(out + "/folder/back_slash.txt")) << r.err;
      }
      EXPECT_EQ(mtime_of(out + "/folder"), k20010203);
      EXPECT_EQ(mtime_of(out + "/folder/sub"), k20020304);
      EXPECT_EQ(mtime_of(out + "/later"), k20030405);

      r = run_command({k7z, "a", "-tzip", "-y", tmp / "times.zip", out + "/*"});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      const auto times = zip_times(tmp / "times.zip");
      ASSERT_EQ(times.count("folder/"), 1u);
      EXPECT_EQ(times.at("folder/"), zip_time(k20010203));
      EXPECT_EQ(times.at("folder/sub/"), zip_time(k20020304));
      EXPECT_EQ(times.at("later/"), zip_time(k20030405));
    }
}
