// The real arkvane.exe under wine, started from a copy of the program folder
// as a user starts it: an archive named on its command line, and one
// dropped on its window by a real OLE drag from another process. Both
// convert with the folder's res\7z.exe; the window's size and a picture of
// it are taken on the way.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstring>

#include "program_fixture.h"

namespace arkvane::wintest {
namespace {

class ProgramTest : public ProgramFixture {
 protected:
  /// The download mark (Zone.Identifier stream) of a file. Wine keeps a
  /// stream as a file of this name beside the file; Windows inside it.
  static fs::path mark_of(fs::path file) { return file += L":Zone.Identifier"; }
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

// Symbolic links where the system makes none (wine; Windows without
// Developer Mode or elevation): the program has them recorded beside the
// content, and the ZIP holds them as links; a clean run, the window closes
// and no working folder stays.
TEST_F(ProgramTest, AnArchiveWithLinksConvertsWhereNoLinkCanBeMade) {
  settings("keep", true);
  using Kind = testing::RarEntry::Kind;
  const fs::path rar = archive(L"リンク 書庫", {},
                               {{Kind::Symlink, "readme link", "readme.txt"},
                                {Kind::Symlink, "リンク/表", "..\\データ\\表 1.bin"}});
  auto arkvane = start({rar.wstring()});
  ASSERT_TRUE(wait_for([&] { return fs::exists(fs::path(rar).replace_extension(L".zip")); }, 120s));
  ASSERT_TRUE(arkvane->wait(60s)) << "the window did not close after a clean run";
  EXPECT_EQ(arkvane->exit_code(), 0u);
  expect_converted(rar, {{Kind::Symlink, "readme link", "link:readme.txt"},
                         {Kind::Symlink, "リンク/表", "link:../データ/表 1.bin"}});
  EXPECT_TRUE(fs::exists(rar)) << "kept, as the settings say";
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
  // A text file: the target refuses it, nothing is converted.
  EXPECT_EQ(drag_onto(window, text), 1u) << "0: taken, 2: the drag ended without a drop";
  Sleep(500);
  EXPECT_FALSE(arkvane->wait(0ms));
  EXPECT_FALSE(fs::exists(inbox / L"メモ.zip"));

  // The archive: taken, converted, kept (settings), and the window closes.
  EXPECT_EQ(drag_onto(window, rar), 0u) << "1: refused, 2: the drag ended without a drop";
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

  // Asked as Windows asks at logoff: it waits for the answer. (With
  // SMTO_ABORTIFHUNG, a window thread that has not read its messages for five
  // seconds counts as hung and the question is dropped unasked; the test would
  // then wait for an end that nobody asked for.)
  DWORD_PTR answer = 0;
  ASSERT_NE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 60000, &answer), 0)
      << "the window did not take the question within a minute (error " << GetLastError() << ")";
  ASSERT_TRUE(arkvane->wait(60s)) << "the program did not end with the session (its window "
                                  << (IsWindow(window) ? "is still there" : "is gone") << ")";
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
