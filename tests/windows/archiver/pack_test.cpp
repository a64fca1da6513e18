// res\7z.exe a under wine: a folder packed into a new ZIP, read back here
// with minizip's unzip.
#include <windows.h>
#include <gtest/gtest.h>
#include <tlhelp32.h>
#include <unzip.h>

#include <thread>

#include "win_files.h"

using namespace arkvane::wintest;

namespace {

RunResult pack(const std::string& zip, const std::string& folder) {
  return run(archiver_exe(), {"a", "-tzip", "-y", "-bsp1", zip, folder + "\\*"});
}

struct ZipEntry {
  std::string content;  ///< "<folder>" for a folder entry
  bool utf8_flag = false;
  tm_unz time{};
};

/// Every entry of the ZIP, its data inflated and its CRC checked by minizip.
std::map<std::string, ZipEntry> read_zip(const std::string& ascii_path) {
  std::map<std::string, ZipEntry> out;
  unzFile z = unzOpen64(ascii_path.c_str());
  if (!z) {
    ADD_FAILURE() << "minizip cannot open " << ascii_path;
    return out;
  }
  for (int rc = unzGoToFirstFile(z); rc == UNZ_OK; rc = unzGoToNextFile(z)) {
    unz_file_info64 info;
    char name[1024];
    unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    ZipEntry e;
    e.utf8_flag = info.flag & (1u << 11);
    e.time = info.tmu_date;
    std::string n = name;
    if (!n.empty() && n.back() == '/') {
      n.pop_back();
      e.content = "<folder>";
    } else {
      EXPECT_EQ(unzOpenCurrentFile(z), UNZ_OK) << n;
      char buf[65536];
      for (int got; (got = unzReadCurrentFile(z, buf, sizeof buf)) > 0;) e.content.append(buf, static_cast<size_t>(got));
      EXPECT_EQ(unzCloseCurrentFile(z), UNZ_OK) << n << ": CRC or data error";
    }
    out[n] = e;
  }
  unzClose(z);
  return out;
}

void set_write_time(const std::string& path, WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME local{year, month, 0, day, hour, minute, second, 0}, utc;
  ASSERT_TRUE(::TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc));
  FILETIME ft;
  ::SystemTimeToFileTime(&utc, &ft);
  HANDLE h = ::CreateFileW(long_form(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ::SetFileTime(h, nullptr, nullptr, &ft);
  ::CloseHandle(h);
}

std::string text(size_t n) {
  std::string s;
  while (s.size() < n) s += "Arkvane packs this line again and again, " + std::to_string(s.size()) + "\n";
  return s;
}

}  // namespace

TEST(Pack, AFolderBecomesAZipThatReadsBackTheSame) {
  const std::string dir = fresh_folder("pack");
  const std::string src = dir + "\\作業";
  make_folder(src);
  make_folder(src + "\\フォルダ");
  make_folder(src + "\\empty");
  const std::string big = text(3u << 20);  // compressed on several workers
  write_file(src + "\\フォルダ\\文書.txt", "本文です");
  write_file(src + "\\big.log", big);
  write_file(src + "\\.hidden", "dot file");
  write_file(src + "\\zero", "");
  set_write_time(src + "\\フォルダ\\文書.txt", 2021, 3, 4, 5, 6, 8);
  // A path far over MAX_PATH (260 characters).
  std::string deep = src, deep_name;
  for (int i = 0; i < 4; ++i) {
    const std::string part(70, static_cast<char>('p' + i));
    deep += "\\" + part;
    deep_name += (deep_name.empty() ? "" : "/") + part;
    make_folder(deep);
  }
  write_file(deep + "\\deep.txt", "deep");
  ASSERT_GT((deep + "\\deep.txt").size(), 300u);

  const std::string zip = dir + "\\out.zip";
  const RunResult r = pack(zip, src);
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_NE(r.out.find("100%"), std::string::npos) << r.out;
  const auto entries = read_zip(zip);
  std::map<std::string, std::string> contents;
  for (const auto& [name, e] : entries) contents[name] = e.content;
  std::map<std::string, std::string> want{{"フォルダ", "<folder>"},
                                                {"フォルダ/文書.txt", "本文です"},
                                                {"empty", "<folder>"},
                                                {"big.log", big},
                                                {".hidden", "dot file"},
                                                {"zero", ""}};
  for (size_t slash = deep_name.find('/'); slash != std::string::npos; slash = deep_name.find('/', slash + 1))
    want[deep_name.substr(0, slash)] = "<folder>";
  want[deep_name] = "<folder>";
  want[deep_name + "/deep.txt"] = "deep";
  EXPECT_EQ(contents, want);
  ASSERT_TRUE(entries.count("フォルダ/文書.txt"));
  const ZipEntry& doc = entries.at("フォルダ/文書.txt");
  EXPECT_TRUE(doc.utf8_flag);
  EXPECT_FALSE(entries.at("big.log").utf8_flag);  // plain ASCII names need no flag
  // The DOS time is the file's last-write time, in local time, to 2 s.
  EXPECT_EQ(doc.time.tm_year, 2021u);
  EXPECT_EQ(doc.time.tm_mon, 2u);  // minizip counts months from 0
  EXPECT_EQ(doc.time.tm_mday, 4u);
  EXPECT_EQ(doc.time.tm_hour, 5u);
  EXPECT_EQ(doc.time.tm_min, 6u);
  EXPECT_EQ(doc.time.tm_sec, 8u);
  // Only the ZIP was added beside the folder: no temporary file is left.
  EXPECT_EQ(tree_of(dir).size(), tree_of(src).size() + 2);
}

TEST(Pack, AnExistingZipIsNeverReplacedAndNothingIsLeftBehind) {
  const std::string dir = fresh_folder("exists");
  make_folder(dir + "\\src");
  write_file(dir + "\\src\\a.txt", "new content");
  write_file(dir + "\\out.zip", "somebody's ZIP");
  const RunResult r = pack(dir + "\\out.zip", dir + "\\src");
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.err.rfind("ERROR: EXISTS: ", 0), 0u) << r.err;
  EXPECT_EQ(read_file(dir + "\\out.zip").value_or(""), "somebody's ZIP");
  const std::map<std::string, std::string> unchanged{
      {"out.zip", "somebody's ZIP"}, {"src", "<folder>"}, {"src/a.txt", "new content"}};
  EXPECT_EQ(tree_of(dir), unchanged);

  // A failure after the temporary ZIP was made (a source that is not
  // there) leaves no temporary file either.
  const RunResult missing = pack(dir + "\\fresh.zip", dir + "\\absent");
  EXPECT_EQ(missing.exit_code, 2u);
  EXPECT_EQ(missing.err.rfind("ERROR: ", 0), 0u) << missing.err;
  EXPECT_EQ(tree_of(dir), unchanged);
}

// Killed while packing (as Cancel ends the child): the temporary ZIP goes
// with the process, since it is marked for deletion until it is published.
TEST(Pack, AKilledPackerLeavesNoTemporaryZip) {
  const std::string dir = fresh_folder("killed");
  make_folder(dir + "\\src");
  write_file(dir + "\\src\\a.txt", "content");
  const std::string marker = dir + "\\paused";
  std::thread killer([&] {
    for (int i = 0; i < 6000 && !exists(marker); ++i) ::Sleep(10);
    // The temporary file is there while the packer waits.
    bool saw_temp = false;
    for (const auto& [name, content] : tree_of(dir)) saw_temp |= name.find(".tmp") != std::string::npos;
    EXPECT_TRUE(saw_temp);
    // The child is ended from outside: every 7z.exe this test started.
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL ok = ::Process32FirstW(snap, &pe); ok; ok = ::Process32NextW(snap, &pe))
      if (std::wstring(pe.szExeFile) == L"7z.exe") {
        HANDLE p = ::OpenProcess(PROCESS_TERMINATE, FALSE, pe.th32ProcessID);
        if (p) {
          ::TerminateProcess(p, 255);
          ::CloseHandle(p);
        }
      }
    ::CloseHandle(snap);
  });
  const RunResult r = run(archiver_exe(), {"a", "-tzip", "-y", dir + "\\out.zip", dir + "\\src\\*"}, 120000,
                          {"ARKVANE_TEST_PAUSE_AFTER_LISTING=" + marker});
  killer.join();
  EXPECT_EQ(r.exit_code, 255u);
  ::DeleteFileW(long_form(marker).c_str());
  const std::map<std::string, std::string> only_src{{"src", "<folder>"}, {"src/a.txt", "content"}};
  EXPECT_EQ(tree_of(dir), only_src);
}

// A file written to after it was listed: the ZIP would hold something else
// than the folder, so packing fails and the ZIP is not made.
TEST(Pack, AFileChangedWhilePackedFailsTheZip) {
  const std::string dir = fresh_folder("changed");
  make_folder(dir + "\\src");
  write_file(dir + "\\src\\a.txt", "first words");
  const std::string marker = dir + "\\paused";
  std::thread writer([&] {
    for (int i = 0; i < 6000 && !exists(marker); ++i) ::Sleep(10);
    write_file(dir + "\\src\\a.txt", "other words");  // same size, new content and time
    HANDLE h = ::CreateFileW(long_form(dir + "\\src\\a.txt").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    FILETIME later;
    ::GetSystemTimeAsFileTime(&later);
    ::SetFileTime(h, nullptr, nullptr, &later);
    ::CloseHandle(h);
    ::DeleteFileW(long_form(marker).c_str());
  });
  const RunResult r = run(archiver_exe(), {"a", "-tzip", "-y", dir + "\\out.zip", dir + "\\src\\*"}, 120000,
                          {"ARKVANE_TEST_PAUSE_AFTER_LISTING=" + marker});
  writer.join();
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.err.rfind("ERROR: DAMAGED: a.txt: the file was changed while it was packed: ", 0), 0u) << r.err;
  EXPECT_FALSE(exists(dir + "\\out.zip"));
  EXPECT_EQ(tree_of(dir).size(), 2u);  // src and src/a.txt: no temporary file
}

// The read-back inflates every entry: a byte of the written Deflate data
// changed after its CRC32 was taken (a test seam) fails the ZIP, naming the
// entry, and no ZIP or temporary file is left.
TEST(Pack, AFaultInTheWrittenDeflateDataIsCaughtByTheReadBack) {
  const std::string dir = fresh_folder("deflate");
  make_folder(dir + "\\src");
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + " of a text\n";
  write_file(dir + "\\src\\doc.txt", text);
  const RunResult r = run(archiver_exe(), {"a", "-tzip", "-y", dir + "\\out.zip", dir + "\\src\\*"}, 120000,
                          {"ARKVANE_7Z_TEST_DAMAGE_DEFLATE=1"});
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.err.rfind("ERROR: DAMAGED: doc.txt: ", 0), 0u) << r.err;
  EXPECT_FALSE(exists(dir + "\\out.zip"));
  EXPECT_EQ(tree_of(dir).size(), 2u);  // src and src/doc.txt: no temporary file
}
