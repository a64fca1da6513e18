/*
 * Helpers for the Windows platform tests that read and write files through CreateFileW, turning
 * UTF-8 paths into UTF-16, and that copy the helper program. Scratch folders lie under
 * ARKVANE_TEST_SCRATCH, a Unix path mapped onto wine's Z: drive, or otherwise under the platform's
 * temp folder.
 */
#include "win_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace arkvane::wintest {

using platform::to_utf16;

// For example, "/tmp/run" becomes "Z:\tmp\run".
std::string from_unix(const std::string& unix_path) {
  std::string p = "Z:" + unix_path;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

std::string scratch_folder(const std::string& name) {
  const char* scratch = std::getenv("ARKVANE_TEST_SCRATCH");
  std::string base = scratch ? from_unix(scratch) : platform::temp_dir();
  std::string path = base + "\\" + name;
  // Whatever an earlier call left under the same name is wiped, so the folder always starts empty.
  std::filesystem::remove_all(platform::fs_path(path));
  make_folders(path);
  return path;
}

std::string read_all(const std::string& path) {
  HANDLE h = CreateFileW(to_utf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  // A file that is missing or cannot be opened reads as "", the same as an empty file.
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string s;
  char buf[4096];
  DWORD n;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) s.append(buf, n);
  CloseHandle(h);
  return s;
}

void write_all(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileW(to_utf16(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // A failing assertion returns from this helper only; the calling test goes on.
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  DWORD n;
  WriteFile(h, bytes.data(), (DWORD)bytes.size(), &n, nullptr);
  CloseHandle(h);
}

bool exists(const std::string& path) {
  return GetFileAttributesW(to_utf16(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void copy_test_child(const std::string& path) {
  // FALSE lets the copy overwrite a file already at path.
  ASSERT_TRUE(CopyFileW(to_utf16(test_child()).c_str(), to_utf16(path).c_str(), FALSE)) << path;
}

void make_folders(const std::string& path) {
  std::error_code ec;
  // Errors go into ec and are dropped; folders that already exist are fine.
  std::filesystem::create_directories(platform::fs_path(path), ec);
}

}  // namespace arkvane::wintest
