// What the tests of the real arkvane.exe share: a copy of the program
// folder with its own config.json, fixture archives, the ZIP read back, the
// activity log read as the user copies it, and the temporary folder looked
// at afterwards.
#pragma once

#include <windows.h>
#include <unzip.h>

#include <map>
#include <memory>

#include "rar_writer.h"
#include "wine_test_support.h"

namespace arkvane::wintest {

inline const std::wstring kTitle = L"Arkvane 変換ツール";

/// Every file entry of a ZIP: name -> content; a link entry (Unix mode
/// 0120000) as "link:" and its target.
inline std::map<std::string, std::string> zip_files(const fs::path& zip, const fs::path& scratch) {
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
    if (((info.external_fa >> 16) & 0170000) == 0120000) data = "link:" + data;
    files[entry] = data;
  }
  unzClose(z);
  fs::remove(copy);
  return files;
}

/// One key pressed or released, as a keyboard does.
inline void key(WORD vk, bool down) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  SendInput(1, &in, sizeof(in));
}

inline void control_chord(WORD vk) {
  key(VK_CONTROL, true);
  key(vk, true);
  key(vk, false);
  key(VK_CONTROL, false);
  Sleep(100);
}

/// The text on the clipboard, empty when there is none.
inline std::wstring clipboard_text() {
  std::wstring text;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = chars;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

/// What the window's activity log says, taken as a user takes it: a click
/// into the log, Ctrl+A, Ctrl+C, and the clipboard read back (the log is a
/// Tk text widget, which no window message reads).
inline std::wstring log_text(HWND window) {
  if (OpenClipboard(nullptr)) {
    EmptyClipboard();
    CloseClipboard();
  }
  SetForegroundWindow(window);
  Sleep(100);
  RECT client{};
  GetClientRect(window, &client);
  // The middle of the log panel, below the progress row.
  POINT in_log{client.right / 2 + 20, client.bottom / 2 + 40};
  ClientToScreen(window, &in_log);
  click_at(in_log);
  Sleep(100);
  control_chord('A');
  control_chord('C');
  std::wstring text;
  wait_for([&] { return !(text = clipboard_text()).empty(); }, 3s);
  std::erase(text, L'\r');  // the clipboard's line ends
  return text;
}

class ProgramFixture : public ::testing::Test {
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
    // A parameterised test's name holds a "/": one folder more.
    scratch /= fs::path(::testing::UnitTest::GetInstance()->current_test_info()->name()).make_preferred();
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

  /// A stored RAR5 archive written under a Unicode name, in the inbox or
  /// in `folder`: the usual entries and `more`.
  fs::path archive(const std::wstring& name, const fs::path& folder = {},
                   const std::vector<testing::RarEntry>& more = {}) {
    const fs::path path = (folder.empty() ? inbox : folder) / (name + L".rar");
    std::vector<testing::RarEntry> all = entries;
    all.insert(all.end(), more.begin(), more.end());
    write_file(path, testing::rar_bytes(all));
    return path;
  }

  std::unique_ptr<Process> start(const std::vector<std::wstring>& args) {
    return std::make_unique<Process>(program / "arkvane.exe", args);
  }

  /// A picture of the window for a person, in the build folder.
  void keep_screenshot(HWND window, const wchar_t* name) {
    if (output.empty()) return;
    RECT rect{};
    GetWindowRect(window, &rect);
    EXPECT_TRUE(save_screen_bmp(rect, output / name)) << "no screenshot";
  }

  /// A real OLE drag of `file` from another process (ole_drag.exe) onto
  /// the window's log panel. Its exit code: 0 taken, 1 refused, 2 the drag
  /// ended without a drop.
  DWORD drag_onto(HWND window, const fs::path& file) {
    // The middle of the log panel: an ordinary child widget, not a bare frame.
    RECT client{};
    GetClientRect(window, &client);
    POINT target{client.right / 2 + 20, client.bottom / 2 + 40};
    ClientToScreen(window, &target);
    Process source(tools / OLE_DRAG_EXE, {std::to_wstring(target.x), std::to_wstring(target.y), file.wstring()});
    EXPECT_TRUE(source.wait(60s)) << "the drag did not end";
    return source.exit_code();
  }

  /// The ZIP beside `rar` holds the usual entries and `more`, nothing else.
  void expect_converted(const fs::path& rar, const std::vector<testing::RarEntry>& more = {}) {
    const fs::path zip = fs::path(rar).replace_extension(L".zip");
    ASSERT_TRUE(fs::exists(zip)) << narrow(zip.wstring());
    auto files = zip_files(zip, scratch);
    ASSERT_EQ(files.size(), 2u + more.size());
    EXPECT_EQ(files["readme.txt"], entries[0].data);
    EXPECT_EQ(files["データ/表 1.bin"], entries[2].data);
    for (const auto& e : more) EXPECT_EQ(files[e.name], e.data) << "no entry " << e.name.size() << " bytes long";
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

}  // namespace arkvane::wintest
