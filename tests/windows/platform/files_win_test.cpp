// Files on Windows: the recycle bin, deletion, working folders and their
// sweep, the settings file, the program's own paths.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/child_process.h"
#include "platform/opener.h"
#include "platform/paths.h"
#include "platform/trash.h"
#include "platform/working_dir.h"
#include "settings/settings_store.h"
#include "win_test_support.h"

namespace arkvane {
namespace {

using wintest::exists;
using wintest::read_all;
using wintest::scratch_folder;
using wintest::write_all;

std::string trash_files() {
  const char* data = std::getenv("XDG_DATA_HOME");
  return data ? wintest::from_unix(data) + "\\Trash\\files" : std::string();
}

// wine keeps its recycle bin in the freedesktop trash: what goes there is
// found under $XDG_DATA_HOME/Trash/files, which each run has of its own.
TEST(WinTrash, FileGoesToTheRecycleBin) {
  ASSERT_FALSE(trash_files().empty());
  const std::string dir = scratch_folder("trash source");
  const std::string name = "変換 済み ①.rar";
  write_all(dir + "\\" + name, "archive bytes");
  write_all(dir + "\\stays.rar", "neighbour");
  EXPECT_EQ(platform::move_to_trash(dir + "\\" + name), std::nullopt);
  EXPECT_FALSE(exists(dir + "\\" + name));
  EXPECT_EQ(read_all(trash_files() + "\\" + name), "archive bytes");
  EXPECT_EQ(read_all(dir + "\\stays.rar"), "neighbour");
}

TEST(WinTrash, MissingFileGivesAReasonAndChangesNothing) {
  const std::string dir = scratch_folder("trash missing");
  write_all(dir + "\\other.rar", "x");
  auto reason = platform::move_to_trash(dir + "\\gone.rar");
  ASSERT_TRUE(reason.has_value());
  EXPECT_NE(reason->find("gone.rar"), std::string::npos) << *reason;
  EXPECT_EQ(read_all(dir + "\\other.rar"), "x");
  EXPECT_FALSE(exists(trash_files() + "\\other.rar"));
  EXPECT_FALSE(exists(trash_files() + "\\gone.rar"));
}

TEST(WinDeleteFile, DeletesFilesButNotFolders) {
  const std::string dir = scratch_folder("delete");
  write_all(dir + "\\日本語 名.rar", "x");
  EXPECT_EQ(platform::delete_file(dir + "\\日本語 名.rar"), std::nullopt);
  EXPECT_FALSE(exists(dir + "\\日本語 名.rar"));
  auto missing = platform::delete_file(dir + "\\日本語 名.rar");
  ASSERT_TRUE(missing.has_value());
  EXPECT_NE(missing->find("日本語 名.rar"), std::string::npos) << *missing;
  CreateDirectoryW(platform::to_utf16(dir + "\\folder.rar").c_str(), nullptr);
  EXPECT_TRUE(platform::delete_file(dir + "\\folder.rar").has_value());
  EXPECT_TRUE(exists(dir + "\\folder.rar"));
}

TEST(WinPaths, ProgramFolderAndTemporaryFolder) {
  const std::string exe = platform::executable_path();
  EXPECT_NE(exe.find("files_win_test.exe"), std::string::npos) << exe;
  EXPECT_EQ(platform::get_base_dir() + "\\files_win_test.exe", exe);
  const std::string temp = platform::temp_dir();
  ASSERT_FALSE(temp.empty());
  EXPECT_NE(temp.back(), '\\');
  EXPECT_TRUE(exists(temp));
}

// The shell's "open", as a double click: the program registered for the
// type gets the file (a Japanese name with blanks, as one argument); a
// missing file comes back as a reason.
TEST(WinOpener, OpensWithTheRegisteredProgramOrSaysWhy) {
  const std::wstring command = L"\"" + platform::to_utf16(wintest::test_child()) + L"\" touch \"%1.opened\"";
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"arkvane.testfile\\shell\\open\\command", 0,
                            nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                 static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L".arkvanetest", 0, nullptr, 0, KEY_SET_VALUE,
                            nullptr, &key, nullptr), ERROR_SUCCESS);
  const wchar_t progid[] = L"arkvane.testfile";
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(progid), sizeof progid);
  RegCloseKey(key);

  const std::string file = scratch_folder("開く") + "\\読んで ください.arkvanetest";
  write_all(file, "text");
  EXPECT_EQ(platform::open_with_default_app(file), std::nullopt);
  for (int i = 0; i < 500 && !exists(file + ".opened"); ++i) Sleep(20);
  EXPECT_TRUE(exists(file + ".opened")) << "the registered program never got the file";

  auto reason = platform::open_with_default_app(file + ".missing");
  ASSERT_TRUE(reason.has_value());
  EXPECT_NE(reason->find(".missing"), std::string::npos) << *reason;
}

/// Makes a folder as a crashed instance leaves it: named like a working
/// folder, with content (a read-only file among it), locked by nobody, and
/// with the marker unless `marker` is empty.
std::string left_behind(const std::string& parent, const std::string& name,
                        const std::string& marker = platform::WORKING_DIR_MARKER_TEXT) {
  const std::string path = parent + "\\" + name;
  wintest::make_folders(path + "\\sub folder\\深い");
  write_all(path + "\\sub folder\\深い\\file.txt", "content");
  write_all(path + "\\readonly.txt", "ro");
  SetFileAttributesW(platform::to_utf16(path + "\\readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  if (!marker.empty()) write_all(path + "\\" + platform::WORKING_DIR_MARKER, marker);
  return path;
}

TEST(WinWorkingDir, ItsOwnerRemovesItWithEverythingInside) {
  const std::string parent = scratch_folder("own");
  std::string folder;
  {
    auto dir = platform::WorkingDir::create(parent, "arkvane_");
    folder = dir->folder();
    ASSERT_EQ(folder.rfind(parent + "\\arkvane_", 0), 0u) << folder;
    EXPECT_EQ(folder.size(), parent.size() + 1 + 8 + 8);
    EXPECT_EQ(dir->path(), folder + "\\" + platform::WORKING_DIR_CONTENT);
    EXPECT_EQ(read_all(folder + "\\" + platform::WORKING_DIR_MARKER), platform::WORKING_DIR_MARKER_TEXT);
    left_behind(dir->path(), "content");
  }
  EXPECT_FALSE(exists(folder));
}

// A file held open without delete sharing (as a scanner may hold it)
// keeps the folder: said, not ignored, and what stays is still marked, so
// that the sweep takes it once it can.
TEST(WinWorkingDir, ARemovalThatFailsIsSaidAndLeavesTheFolderMarked) {
  const std::string parent = scratch_folder("held file");
  auto dir = platform::WorkingDir::create(parent, "arkvane_");
  const std::string folder = dir->folder();
  write_all(dir->path() + "\\busy.txt", "held");
  write_all(dir->path() + "\\free.txt", "goes");
  HANDLE busy = CreateFileW(platform::to_utf16(dir->path() + "\\busy.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);
  auto error = dir->remove();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->folder, folder);
  EXPECT_EQ(error->entry, std::string(platform::WORKING_DIR_CONTENT) + "\\busy.txt");
  EXPECT_FALSE(error->reason.empty());
  EXPECT_FALSE(exists(dir->path() + "\\free.txt"));
  EXPECT_TRUE(exists(folder + "\\" + platform::WORKING_DIR_MARKER));
  dir.reset();
  CloseHandle(busy);
  EXPECT_EQ(platform::remove_stale_working_dirs(parent, "arkvane_", std::chrono::seconds(0)), 1);
  EXPECT_FALSE(exists(folder));
}

// The sweep: what it removes and what it leaves, one row each.
TEST(WinWorkingDir, SweepTakesOnlyUnlockedWorkingFolders) {
  const std::string parent = scratch_folder("sweep");
  auto held = platform::WorkingDir::create(parent, "arkvane_");
  left_behind(held->path(), "inside");
  struct Row {
    std::string name;
    bool removed;
  } rows[] = {
      {"arkvane_Ab3dE6gH", true},    // left by a crash
      {"arkvane_1234567", false},    // seven characters: not ours
      {"arkvane_12345678x", false},  // nine
      {"other_Ab3dE6gH", false},     // another prefix
      {"arkvane_Ab-dE6gH", false},   // not letters and digits
  };
  for (const auto& row : rows) left_behind(parent, row.name);
  // Named like one, but the user's own, or a marker with other text.
  left_behind(parent, "arkvane_20261214", "");
  left_behind(parent, "arkvane_OtHeRtXt", "Arkvane working folder");
  write_all(parent + "\\arkvane_FILE0000", "a file, not a folder");

  EXPECT_EQ(platform::remove_stale_working_dirs(parent, "arkvane_", std::chrono::hours(1)), 0)
      << "young folders are left alone";
  EXPECT_EQ(platform::remove_stale_working_dirs(parent, "arkvane_", std::chrono::seconds(0)), 1);
  for (const auto& row : rows) EXPECT_EQ(exists(parent + "\\" + row.name), !row.removed) << row.name;
  EXPECT_TRUE(exists(parent + "\\arkvane_FILE0000"));
  EXPECT_TRUE(exists(parent + "\\arkvane_20261214\\readonly.txt")) << "the sweep took an unmarked folder";
  EXPECT_TRUE(exists(parent + "\\arkvane_OtHeRtXt\\readonly.txt")) << "the sweep took a falsely marked folder";
  EXPECT_TRUE(exists(held->path() + "\\inside\\readonly.txt")) << "the sweep took a folder in use";
}

// The real case: another running instance (a child process here) holds
// its folder; once it has ended without cleaning up, the sweep takes it.
TEST(WinWorkingDir, SweepPassesByAnotherInstanceUntilItEnds) {
  const std::string parent = scratch_folder("instances");
  auto other = platform::ChildProcess::start({platform::executable_path(), "--hold-working-dir", parent});
  std::string path;
  other->on_output([&](std::string_view piece) { path += piece; });
  EXPECT_FALSE(other->wait(std::chrono::seconds(20)));
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  ASSERT_TRUE(exists(path)) << "the other instance made no folder: '" << path << "'";
  EXPECT_EQ(platform::remove_stale_working_dirs(parent, "arkvane_", std::chrono::seconds(0)), 0);
  EXPECT_TRUE(exists(path + "\\held.txt"));
  other->kill();  // as a crash: the folder stays behind, unlocked
  other->wait();
  ASSERT_TRUE(exists(path));
  EXPECT_EQ(platform::remove_stale_working_dirs(parent, "arkvane_", std::chrono::seconds(0)), 1);
  EXPECT_FALSE(exists(path));
}

TEST(WinRemoveTree, RemovesReadOnlyContentAndLongPaths) {
  const std::string root = scratch_folder("tree") + "\\top";
  std::string deep = root;
  while (deep.size() < 300) deep += "\\長いフォルダ名のフォルダ_0123456789";
  ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + platform::to_utf16(root)).c_str(), nullptr));
  std::wstring w = L"\\\\?\\" + platform::to_utf16(root);
  for (size_t at = root.size(); at < deep.size();) {
    size_t next = deep.find('\\', at + 1);
    if (next == std::string::npos) next = deep.size();
    w += platform::to_utf16(deep.substr(at, next - at));
    CreateDirectoryW(w.c_str(), nullptr);
    at = next;
  }
  HANDLE f = CreateFileW((w + L"\\file.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_READONLY, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  left_behind(root, "beside");
  EXPECT_TRUE(platform::remove_tree(root));
  EXPECT_FALSE(exists(root));
}

// The settings file under a Japanese folder name: saved exactly, read back,
// no temporary file left.
TEST(WinSettings, SaveAndLoadUnderAJapaneseFolder) {
  const std::string dir = scratch_folder("設定 フォルダ");
  const std::string path = dir + "\\config.json";
  SettingsRecord record = make_default_settings();
  record.set(KEY_OUTPUT_MODE, "custom_folder");
  record.set(KEY_OUTPUT_FOLDER, "D:\\変換済み");
  SaveResult saved = save_settings(record, path);
  ASSERT_TRUE(saved.ok) << saved.error.value_or("");
  EXPECT_EQ(read_all(path),
            "{\r\n  \"after_convert\": \"trash\",\r\n  \"output_mode\": \"custom_folder\",\r\n"
            "  \"output_folder\": \"D:\\\\変換済み\",\r\n  \"auto_close\": false\r\n}");
  EXPECT_FALSE(exists(path + ".tmp"));
  SettingsRecord loaded = load_settings(path);
  EXPECT_EQ(*loaded.get(KEY_OUTPUT_FOLDER)->as_text(), "D:\\変換済み");
  // Saved again over the existing file: replaced in one step.
  record.set(KEY_AUTO_CLOSE, true);
  ASSERT_TRUE(save_settings(record, path).ok);
  EXPECT_NE(read_all(path).find("\"auto_close\": true"), std::string::npos);
}

TEST(WinSettings, AFailedReplacementNamesBothPathsAndLeavesNoTemporaryFile) {
  const std::string dir = scratch_folder("設定 失敗");
  const std::string path = dir + "\\config.json";
  CreateDirectoryW(platform::to_utf16(path).c_str(), nullptr);  // cannot be replaced by a file
  SaveResult saved = save_settings(make_default_settings(), path);
  ASSERT_FALSE(saved.ok);
  EXPECT_NE(saved.error->find(path + "'"), std::string::npos) << *saved.error;
  EXPECT_NE(saved.error->find(path + ".tmp"), std::string::npos) << *saved.error;
  EXPECT_FALSE(exists(path + ".tmp"));
}

}  // namespace
}  // namespace arkvane

int main(int argc, char** argv) {
  // The other instance of SweepPassesByAnotherInstanceUntilItEnds.
  if (argc == 3 && std::string(argv[1]) == "--hold-working-dir") {
    auto dir = arkvane::platform::WorkingDir::create(argv[2], "arkvane_");
    arkvane::wintest::write_all(dir->path() + "\\held.txt", "in use");
    std::string line = dir->path() + "\n";
    DWORD n;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), (DWORD)line.size(), &n, nullptr);
    Sleep(INFINITE);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
