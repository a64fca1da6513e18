// The real arkvane.exe under wine, started from a copy of the program folder
// as a user starts it: an archive named on its command line, and one
// dropped on its window by a real OLE drag from another process. Both
// convert with the folder's res\7z.exe; the window's size and a picture of
// it are taken on the way.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <unzip.h>

#include <cstdint>
#include <cstring>
#include <map>

#include "rar_writer.h"
#include "wine_test_support.h"

namespace arkvane::wintest {
namespace {

const std::wstring kTitle = L"Arkvane 変換ツール";

/// Every file entry of a ZIP: name -> content.
std::map<std::string, std::string> zip_files(const fs::path& zip, const fs::path& scratch) {
  // minizip opens narrow (ANSI) names: it reads an ASCII-named copy.
  const fs::path copy = scratch / "check.zip";
  fs::copy_file(zip, copy, fs::copy_options::overwrite_existing);
  std::map<std::string, std::string> files;
  unzFile z = unzOpen64(narrow(copy.wstring()).c_str());
  if (!z) return files;
  for (int rc = unzGoToFirstFile(z); rc == UNZ_OK; rc = unzGoToNextFile(z)) {
    unz_file_info64 info{};
    char name[1024] = {};
    unzGetCurrentFileInfo64(z, &info, name, sizeof(name), nullptr, 0, nullptr, 0);
    std::string entry = name;
    if (!entry.empty() && entry.back() == '/') continue;  // folders
    std::string data;
    if (unzOpenCurrentFile(z) == UNZ_OK) {
      char buf[65536];
      for (int n; (n = unzReadCurrentFile(z, buf, sizeof(buf))) > 0;) data.append(buf, n);
      unzCloseCurrentFile(z);
    }
    files[entry] = data;
  }
  unzClose(z);
  fs::remove(copy);
  return files;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = folder_from_env(L"ARKVANE_TEST_SCRATCH");
    dist = folder_from_env(L"ARKVANE_WIN_DIST");
    trash = folder_from_env(L"XDG_DATA_HOME") / "Trash" / "files";
    output = folder_from_env(L"ARKVANE_TEST_OUTPUT");
    tools = folder_from_env(L"ARKVANE_TEST_TOOLS");
    ASSERT_FALSE(scratch.empty() || dist.empty()) << "run under tests/windows/run_under_wine.sh";
    ASSERT_TRUE(fs::exists(dist / "arkvane.exe"));
    if (!fs::exists(dist / "res" / "7z.exe")) GTEST_SKIP() << "no res\\7z.exe in the program folder yet";
    // The program writes config.json beside itself: a copy of the folder,
    // never the real one.
    scratch /= ::testing::UnitTest::GetInstance()->current_test_info()->name();
    program = scratch / L"プログラム フォルダ";
    fs::create_directories(scratch);
    fs::copy(dist, program, fs::copy_options::recursive);
    fs::remove(program / "config.json");
    inbox = scratch / L"受信 箱";
    fs::create_directories(inbox);
  }

  void settings(const std::string& after, bool auto_close) {
    write_file(program / "config.json",
               "{\r\n  \"after_convert\": \"" + after +
                   "\",\r\n  \"output_mode\": \"same_folder\",\r\n  \"output_folder\": \"\",\r\n"
                   "  \"auto_close\": " + (auto_close ? "true" : "false") + "\r\n}");
  }

  /// A stored RAR5 archive written under a Unicode name.
  fs::path archive(const std::wstring& name) {
    const fs::path path = inbox / (name + L".rar");
    write_file(path, testing::rar_bytes(entries));
    return path;
  }

  std::unique_ptr<Process> start(const std::vector<std::wstring>& args) {
    return std::make_unique<Process>(program / "arkvane.exe", args);
  }

  /// The download mark (Zone.Identifier stream) of a file. Wine keeps a
  /// stream as a file of this name beside the file; Windows inside it.
  static fs::path mark_of(fs::path file) { return file += L":Zone.Identifier"; }

  /// A picture of the window for a person, in the build folder.
  void keep_screenshot(HWND window, const wchar_t* name) {
    if (output.empty()) return;
    RECT rect{};
    GetWindowRect(window, &rect);
    EXPECT_TRUE(save_screen_bmp(rect, output / name)) << "no screenshot";
  }

  void expect_converted(const fs::path& rar) {
    const fs::path zip = fs::path(rar).replace_extension(L".zip");
    ASSERT_TRUE(fs::exists(zip)) << narrow(zip.wstring());
    auto files = zip_files(zip, scratch);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files["readme.txt"], entries[0].data);
    EXPECT_EQ(files["データ/表 1.bin"], entries[2].data);
  }

  /// Nothing of a conversion's working folder is left in the temporary folder.
  void expect_no_working_folder_left() {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    for (auto& e : fs::directory_iterator(temp)) {
      if (e.path().filename().wstring().rfind(L"arkvane_", 0) != 0) continue;
      std::string held;
      for (auto& f : fs::recursive_directory_iterator(e.path())) held.append(" ").append(narrow(f.path().wstring()));
      ADD_FAILURE() << "working folder left: " << narrow(e.path().wstring()) << ", holding:" << held;
    }
  }

  const std::vector<testing::RarEntry> entries = {
      {testing::RarEntry::Kind::File, "readme.txt", "日本語のテキスト\r\n"},
      {testing::RarEntry::Kind::Directory, "データ", ""},
      {testing::RarEntry::Kind::File, "データ/表 1.bin", std::string("\0\1\2\3\xff\xfe", 6)},
  };
  fs::path scratch, dist, program, inbox, trash, output, tools;
};

TEST_F(ProgramTest, AnArchiveNamedOnTheCommandLineConvertsGoesToTheRecycleBinAndTheWindowCloses) {
  settings("trash", true);
  const fs::path rar = archive(L"テスト 書庫");
  // A downloaded archive: its ZIP must carry the same mark.
  const std::string mark = "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.org/書庫.rar\r\n";
  write_file(mark_of(rar), mark);
  auto arkvane = start({rar.wstring()});

  HWND window = find_window(arkvane->id(), kTitle);
  ASSERT_NE(window, nullptr) << "no window titled as the program";
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(client.right - client.left, 520);
  EXPECT_EQ(client.bottom - client.top, 520);

  // The run's lines are in the log once the ZIP is there; the window then
  // closes by itself three seconds later.
  ASSERT_TRUE(wait_for([&] { return fs::exists(fs::path(rar).replace_extension(L".zip")); }, 120s));
  Sleep(1200);
  keep_screenshot(window, L"arkvane_window_after_run.bmp");
  ASSERT_TRUE(arkvane->wait(60s)) << "the window did not close after a clean run";
  EXPECT_EQ(arkvane->exit_code(), 0u);

  expect_converted(rar);
  EXPECT_EQ(read_file(mark_of(fs::path(rar).replace_extension(L".zip"))), mark);
  EXPECT_FALSE(fs::exists(rar)) << "the source stays";
  EXPECT_TRUE(fs::exists(trash / rar.filename())) << "not in the recycle bin";
  expect_no_working_folder_left();
}

TEST_F(ProgramTest, AFileDroppedByARealOleDragConvertsAndOtherFilesAreRefused) {
  ASSERT_FALSE(tools.empty());
  settings("keep", true);
  const fs::path rar = archive(L"ドロップ 書庫");
  const fs::path text = inbox / L"メモ.txt";
  write_file(text, "not an archive");
  auto arkvane = start({});
  HWND window = find_window(arkvane->id(), kTitle);
  ASSERT_NE(window, nullptr);
  SetForegroundWindow(window);
  Sleep(800);
  keep_screenshot(window, L"arkvane_window_idle.bmp");
  // The executable carries its icon, which Explorer and shortcuts show.
  EXPECT_EQ(ExtractIconExW((program / "arkvane.exe").wstring().c_str(), -1, nullptr, nullptr, 0), 1u);
  // The middle of the log panel: an ordinary child widget, not a bare frame.
  RECT client{};
  GetClientRect(window, &client);
  POINT target{client.right / 2 + 20, client.bottom / 2 + 40};
  ClientToScreen(window, &target);
  auto drag = [&](const fs::path& file) {
    Process source(tools / OLE_DRAG_EXE,
                   {std::to_wstring(target.x), std::to_wstring(target.y), file.wstring()});
    EXPECT_TRUE(source.wait(60s)) << "the drag did not end";
    return source.exit_code();
  };

  // A text file: the target refuses it, nothing is converted.
  EXPECT_EQ(drag(text), 1u) << "0: taken, 2: the drag ended without a drop";
  Sleep(500);
  EXPECT_FALSE(arkvane->wait(0ms));
  EXPECT_FALSE(fs::exists(inbox / L"メモ.zip"));

  // The archive: taken, converted, kept (settings), and the window closes.
  EXPECT_EQ(drag(rar), 0u) << "1: refused, 2: the drag ended without a drop";
  ASSERT_TRUE(arkvane->wait(120s)) << "no clean run after the drop";
  EXPECT_EQ(arkvane->exit_code(), 0u);
  expect_converted(rar);
  EXPECT_FALSE(fs::exists(mark_of(fs::path(rar).replace_extension(L".zip")))) << "a mark the source lacks";
  EXPECT_TRUE(fs::exists(rar)) << "kept by the settings";
  EXPECT_TRUE(fs::exists(text));
  expect_no_working_folder_left();
}

// The desktop's scale as Windows keeps it (Control Panel\Desktop\LogPixels,
// read by each program at its start); the manifest's DPI awareness lets
// the program see it, and the window's pixel sizes grow in its steps.
TEST_F(ProgramTest, TheWindowGrowsWithTheDesktopScaleAndClosingItEndsTheProgram) {
  settings("keep", false);
  struct Case {
    DWORD dpi;
    LONG side;
  } cases[] = {{96, 520}, {120, 650}, {144, 780}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    HKEY desktop = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &desktop, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c.dpi),
                   sizeof(c.dpi));
    RegCloseKey(desktop);
    auto arkvane = start({});
    HWND window = find_window(arkvane->id(), kTitle);
    ASSERT_NE(window, nullptr);
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right - client.left, c.side);
    EXPECT_EQ(client.bottom - client.top, c.side);
    if (c.dpi == 144) {
      Sleep(1000);  // drawn in full
      keep_screenshot(window, L"arkvane_window_144dpi.bmp");
    }
    // The close box's request: no run, so the window goes and the program ends.
    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(arkvane->wait(20s)) << "closing the window did not end the program";
    EXPECT_EQ(arkvane->exit_code(), 0u);
  }
}

// Logoff or shutdown in the middle of a run: Windows asks each window
// whether the session may end. No box may hold that up: the program ends its
// archiver, removes its working folder and goes, and the source stays as it
// was (no ZIP, not in the recycle bin).
TEST_F(ProgramTest, TheSessionEndingMidRunEndsTheRunAndLeavesNothingBehind) {
  settings("trash", false);
  // Large enough that the run is still extracting when the question comes.
  std::string data(400u << 20, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i + 8 <= data.size(); i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(&data[i], &x, 8);
  }
  const fs::path rar = inbox / L"大きな 書庫.rar";
  write_file(rar, testing::rar_bytes({{testing::RarEntry::Kind::File, "big.bin", std::move(data)}}));
  const fs::path zip = fs::path(rar).replace_extension(L".zip");

  auto arkvane = start({rar.wstring()});
  HWND window = find_window(arkvane->id(), kTitle);
  ASSERT_NE(window, nullptr);
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  auto working_folder_exists = [&] {
    for (auto& e : fs::directory_iterator(temp))
      if (e.path().filename().wstring().rfind(L"arkvane_", 0) == 0) return true;
    return false;
  };
  ASSERT_TRUE(wait_for(working_folder_exists, 60s)) << "the run did not start";

  DWORD_PTR answer = 0;
  SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 60000, &answer);
  ASSERT_TRUE(arkvane->wait(60s)) << "the program did not end with the session";
  EXPECT_EQ(arkvane->exit_code(), 0u);
  EXPECT_TRUE(fs::exists(rar)) << "the source must stay";
  EXPECT_FALSE(fs::exists(trash / rar.filename()));
  EXPECT_FALSE(fs::exists(zip)) << "the run was to end before its ZIP";
  expect_no_working_folder_left();
  // Nothing of the archiver outlives the program.
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe))
    EXPECT_NE(std::wstring(pe.szExeFile), L"7z.exe") << "the archiver is still running";
  CloseHandle(snap);
}

}  // namespace
}  // namespace arkvane::wintest
