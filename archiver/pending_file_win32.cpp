#include <windows.h>

#include <random>

#include "pack_failure.h"
#include "pending_file.h"
#include "win32_text.h"

namespace arkvane::archiver {
namespace {

PackFailure exists(const char* what) {
  return PackFailure(Key::Exists, "", std::string(what) + " is already there; it is left as it is");
}

const char* what_is_there(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "a link";
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "a folder";
  return "a file";
}

bool mark_for_deletion(HANDLE h, bool on) {
  FILE_DISPOSITION_INFO d{};
  d.DeleteFile = on;
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d);
}

}  // namespace

void refuse_existing(const std::string& path) {
  const DWORD a = ::GetFileAttributesW(long_path(path).c_str());
  if (a != INVALID_FILE_ATTRIBUTES) throw exists(what_is_there(a));
}

PendingFile::PendingFile(const std::string& final_path) : final_(final_path) {
  const size_t name_at = file_name_start(final_path);
  const std::string dir = final_path.substr(0, name_at);
  std::string base = final_path.substr(name_at);
  // A dot name like on Linux; the random part keeps two runs for the same
  // name apart. Components stay within the 255 UTF-16 units NTFS allows.
  while (wide(base).size() + 12 > 255) {
    // Whole characters go: a UTF-8 sequence is never cut in two.
    while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80) base.pop_back();
    if (!base.empty()) base.pop_back();
  }
  std::random_device seed;
  std::mt19937 random(seed());
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix;
    for (int i = 0; i < 6; ++i) suffix += kLetters[random() % (sizeof kLetters - 1)];
    const std::string candidate = dir + "." + base + "." + suffix + ".tmp";
    // DELETE access: the file is marked for deletion at once and unmarked
    // only to be published. FILE_SHARE_DELETE lets MoveFileExW move it
    // while this handle is open.
    HANDLE h = ::CreateFileW(long_path(candidate).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) continue;
      throw system_failure(static_cast<int>(err), "", "cannot create a file in the ZIP's folder");
    }
    if (!mark_for_deletion(h, true)) {
      const DWORD err = ::GetLastError();
      ::CloseHandle(h);
      ::DeleteFileW(long_path(candidate).c_str());
      throw system_failure(static_cast<int>(err), "", "cannot create a file in the ZIP's folder");
    }
    fd_ = h;
    temp_ = candidate;
    return;
  }
  throw PackFailure(Key::Exists, "", "no free temporary name beside the ZIP");
}

PendingFile::~PendingFile() {
  if (fd_ == kNoFile) return;
  if (!published_) mark_for_deletion(fd_, true);
  ::CloseHandle(fd_);
}

void PendingFile::publish() {
  if (!::FlushFileBuffers(fd_)) throw system_failure(last_system_error(), "", "cannot write the ZIP to the disk");
  if (!mark_for_deletion(fd_, false)) throw system_failure(last_system_error(), "", "cannot give the ZIP its name");
  const std::wstring from = long_path(temp_), to = long_path(final_);
  // Never MOVEFILE_REPLACE_EXISTING: a ZIP that appeared meanwhile stays.
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    published_ = true;
    ::SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_NORMAL);
    return;
  }
  const DWORD err = ::GetLastError();
  mark_for_deletion(fd_, true);
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) {
    const DWORD a = ::GetFileAttributesW(to.c_str());
    throw exists(a == INVALID_FILE_ATTRIBUTES ? "an entry" : what_is_there(a));
  }
  throw system_failure(static_cast<int>(err), "", "cannot give the ZIP its name");
}

}  // namespace arkvane::archiver
