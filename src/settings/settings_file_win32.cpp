#include "settings/settings_file.h"

#include <windows.h>

#include "platform/utf16.h"
#include "platform/system_reason.h"
#include "settings/settings_store.h"

namespace arkvane {
namespace {

using platform::to_utf16;
using platform::windows_reason;

std::string quoted(const std::string& path) { return "'" + path + "'"; }

class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : h_(h) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  bool close() {
    if (!valid()) return true;
    bool ok = ::CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

bool write_all(HANDLE h, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 20));
    DWORD written = 0;
    if (!::WriteFile(h, text.data() + done, chunk, &written, nullptr)) return false;
    if (written == 0) {
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace

bool something_at(const std::string& path) {
  return ::GetFileAttributesW(to_utf16(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::string> read_regular_file(const std::string& path) {
  // Shared for writing too: another program that has the file open (an
  // editor, a backup) must not make the settings count as damaged.
  FileHandle f(::CreateFileW(to_utf16(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid() || ::GetFileType(f.get()) != FILE_TYPE_DISK) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(f.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::nullopt;
  std::string content;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(f.get(), buf, sizeof buf, &n, nullptr)) return std::nullopt;
    if (n == 0) return content;
    if (content.size() + n > SETTINGS_FILE_MAX_BYTES) return std::nullopt;
    content.append(buf, n);
  }
}

std::optional<std::string> write_through_temporary(const std::string& text, const std::string& path) {
  const std::string tmp = temporary_path_for(path);
  const std::wstring wtmp = to_utf16(tmp);
  const std::wstring wpath = to_utf16(path);
  // Whatever is at the temporary path (a file left by an interrupted write,
  // or a link someone planted) is replaced, never written through: it is
  // removed, and the new file must be created by this very open.
  if (!::DeleteFileW(wtmp.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    const DWORD e = ::GetLastError();
    return "一時ファイル " + quoted(tmp) + " を置き換えられません: " + windows_reason(e);
  }
  FileHandle f(::CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!f.valid()) {
    const DWORD e = ::GetLastError();
    return "一時ファイル " + quoted(tmp) + " を作成できません: " + windows_reason(e);
  }
  // Flushed before the replacement: without it a crash soon after can
  // leave an empty config.json.
  if (!write_all(f.get(), text) || !::FlushFileBuffers(f.get()) || !f.close()) {
    const DWORD e = ::GetLastError();
    f.close();
    ::DeleteFileW(wtmp.c_str());
    return "一時ファイル " + quoted(tmp) + " に書き込めません: " + windows_reason(e);
  }
  if (!::MoveFileExW(wtmp.c_str(), wpath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD e = ::GetLastError();
    ::DeleteFileW(wtmp.c_str());
    return quoted(path) + " を一時ファイル " + quoted(tmp) + " で置き換えられません: " + windows_reason(e);
  }
  return std::nullopt;
}

}  // namespace arkvane
