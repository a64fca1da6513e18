#include "platform/working_dir.h"

#include <windows.h>
#include <aclapi.h>

#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/paths.h"
#include "platform/utf16.h"
#include "platform/windows_error.h"

namespace arkvane::platform {
namespace {

constexpr size_t RANDOM_PART = 8;

// Windows 10's deletion that takes the name away at once, even while a
// scanner or indexer still holds the file open (declared here: the
// program is built for Windows 7 and asks for it at run time).
struct DispositionEx {
  DWORD Flags;
};
constexpr DWORD DISPOSITION_DELETE = 0x1;
constexpr DWORD DISPOSITION_POSIX_SEMANTICS = 0x2;
constexpr DWORD DISPOSITION_IGNORE_READONLY = 0x10;
constexpr FILE_INFO_BY_HANDLE_CLASS DISPOSITION_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

bool is_random_part(std::wstring_view s) {
  if (s.size() != RANDOM_PART) return false;
  for (wchar_t c : s)
    if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9'))) return false;
  return true;
}

/// The path in its extended form (\\?\C:\..., \\?\UNC\server\...), which
/// has no MAX_PATH limit: a working folder may hold names deeper than
/// 260 characters, and removing them must not stop there.
std::wstring extended(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;
  DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  full.resize(n);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_) ::CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_;
};

/// Opens the entry itself, never what a link or junction points to.
HANDLE open_entry(const std::wstring& path, DWORD access, DWORD share) {
  return ::CreateFileW(extended(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool is_real_folder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

/// Marks the open entry for deletion; it goes when the handle is closed.
bool delete_by_handle(HANDLE h, DWORD attributes) {
  DispositionEx ex{DISPOSITION_DELETE | DISPOSITION_POSIX_SEMANTICS | DISPOSITION_IGNORE_READONLY};
  if (::SetFileInformationByHandle(h, DISPOSITION_INFO_EX, &ex, sizeof ex)) return true;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    // Before Windows 10 a read-only file refuses deletion: writable first.
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
      basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
      if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
      ::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    }
  }
  FILE_DISPOSITION_INFO d{TRUE};
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d) != 0;
}

/// The names in a folder, read through a handle of its own that shares
/// everything: the folder may be pinned by this very code (delete access,
/// no delete sharing), which an enumeration that shares less would trip
/// over (wine's FindFirstFile does).
std::vector<std::wstring> list_names(const std::wstring& dir) {
  std::vector<std::wstring> names;
  Handle h(open_entry(dir, FILE_LIST_DIRECTORY | SYNCHRONIZE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  if (!h) return names;
  alignas(8) char buffer[64 * 1024];
  FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;
  while (::GetFileInformationByHandleEx(h.get(), cls, buffer, sizeof buffer)) {
    cls = FileIdBothDirectoryInfo;
    for (size_t at = 0;;) {
      auto* e = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      std::wstring_view name(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.emplace_back(name);
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
  return names;
}

/// The first entry that stayed in a removal, and why.
struct Stayed {
  std::wstring path;
  DWORD error = 0;
};

bool note(std::optional<Stayed>* first, const std::wstring& path, DWORD error) {
  if (first && !*first) *first = Stayed{path, error};
  return false;
}

bool remove_entry(const std::wstring& path, std::optional<Stayed>* first = nullptr);

/// Removes everything inside `dir`, going on past failures. Returns
/// whether every entry went; the first that stayed goes to *first.
bool remove_content(const std::wstring& dir, std::optional<Stayed>* first = nullptr) {
  bool all = true;
  for (const auto& name : list_names(dir))
    if (!remove_entry(dir + L"\\" + name, first)) all = false;
  return all;
}

bool gone(const std::wstring& path) {
  if (::GetFileAttributesW(extended(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  DWORD e = ::GetLastError();
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
}

/// The entry's attributes, read by path once a handle pins it (opened
/// without delete sharing, it can be neither renamed nor replaced, so the
/// path names the pinned entry). wine answers 0 by handle for a folder.
DWORD pinned_attributes(const std::wstring& path) {
  return ::GetFileAttributesW(extended(path).c_str());
}

bool remove_entry(const std::wstring& path, std::optional<Stayed>* first) {
  // Pinned while it is looked at and, for a folder, emptied: nobody can
  // put a junction in its place half-way.
  Handle h(open_entry(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE));
  if (!h) {
    const DWORD err = ::GetLastError();
    return gone(path) || note(first, path, err);
  }
  const DWORD attributes = pinned_attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return note(first, path, ::GetLastError());
  if (is_real_folder(attributes)) remove_content(path, first);
  return delete_by_handle(h.get(), attributes) || note(first, path, ::GetLastError());
}

/// Writes the marker into the new working folder `dir`.
bool write_marker(const std::wstring& dir) {
  Handle h(::CreateFileW(extended(dir + L"\\" + to_utf16(WORKING_DIR_MARKER)).c_str(), GENERIC_WRITE, 0, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return false;
  const std::string_view text = WORKING_DIR_MARKER_TEXT;
  DWORD written = 0;
  return ::WriteFile(h.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

/// Whether the folder `dir` holds the marker: a plain file (no reparse
/// point) with exactly the marker's text.
bool is_marked(const std::wstring& dir) {
  Handle h(open_entry(dir + L"\\" + to_utf16(WORKING_DIR_MARKER), GENERIC_READ, FILE_SHARE_READ));
  BY_HANDLE_FILE_INFORMATION info;
  if (!h || !::GetFileInformationByHandle(h.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return false;
  const std::string_view text = WORKING_DIR_MARKER_TEXT;
  std::string read(text.size() + 1, '\0');
  DWORD got = 0;
  return ::ReadFile(h.get(), read.data(), static_cast<DWORD>(read.size()), &got, nullptr) && got == text.size() &&
         std::string_view(read.data(), got) == text;
}

/// Empties a working folder, the content first, so that whatever stays
/// after a failure is still marked as the program's.
bool empty_working_folder(const std::wstring& dir, std::optional<Stayed>* first = nullptr) {
  return remove_entry(dir + L"\\" + to_utf16(WORKING_DIR_CONTENT), first) && remove_content(dir, first);
}

bool owned_by_this_user(HANDLE h) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &sd) != ERROR_SUCCESS)
    return false;
  bool mine = false;
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    // The user, or the default owner of what the user makes (the
    // Administrators group for an elevated administrator).
    for (TOKEN_INFORMATION_CLASS cls : {TokenUser, TokenOwner}) {
      DWORD size = 0;
      ::GetTokenInformation(token, cls, nullptr, 0, &size);
      std::vector<char> buffer(size);
      if (size && ::GetTokenInformation(token, cls, buffer.data(), size, &size)) {
        PSID sid = cls == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                    : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
        if (::EqualSid(sid, owner)) mine = true;
      }
    }
    ::CloseHandle(token);
  }
  ::LocalFree(sd);
  return mine;
}

unsigned long long file_time(const FILETIME& t) {
  return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

}  // namespace

WorkingDir::WorkingDir(std::string folder, void* lock)
    : lock_(lock), folder_(std::move(folder)), content_(folder_ + "\\" + WORKING_DIR_CONTENT) {}

std::unique_ptr<WorkingDir> WorkingDir::create(const std::string& parent, const std::string& prefix) {
  std::string path = make_unique_dir(parent, prefix);
  // The lock: a handle that lets others read and write inside but not
  // delete or rename the folder. Its access is listing, which everyone
  // shares (a handle for attributes alone would be left out of the
  // sharing check altogether, and lock nothing).
  HANDLE lock = open_entry(to_utf16(path), FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (lock == INVALID_HANDLE_VALUE || !write_marker(to_utf16(path)) ||
      !::CreateDirectoryW(extended(to_utf16(path) + L"\\" + to_utf16(WORKING_DIR_CONTENT)).c_str(), nullptr)) {
    std::system_error e = last_windows_error(path);
    if (lock != INVALID_HANDLE_VALUE) ::CloseHandle(lock);
    remove_tree(path);
    throw e;
  }
  return std::unique_ptr<WorkingDir>(new WorkingDir(std::move(path), lock));
}

WorkingDir::~WorkingDir() {
  remove();
  if (lock_) ::CloseHandle(static_cast<HANDLE>(lock_));
}

std::string WorkingDir::links_record() const { return folder_ + "\\" + WORKING_DIR_LINKS; }

std::optional<RemovalError> WorkingDir::remove() {
  if (removed_) return std::nullopt;
  removed_ = true;
  const std::wstring dir = to_utf16(folder_);
  std::optional<Stayed> first;
  // Emptied while the lock is still held: no sweep can meet it half gone.
  // The empty folder itself can only go once the lock is let go.
  empty_working_folder(dir, &first);
  ::CloseHandle(static_cast<HANDLE>(lock_));
  lock_ = nullptr;
  if (!first) remove_entry(dir, &first);
  if (!first) return std::nullopt;
  std::string entry = first->path.size() > dir.size() ? to_utf8(first->path.substr(dir.size() + 1)) : "";
  return RemovalError{folder_, entry, windows_error_text(first->error)};
}

int remove_stale_working_dirs(const std::string& parent, const std::string& prefix,
                              std::chrono::seconds min_age) {
  const std::wstring dir = to_utf16(parent);
  const std::wstring wprefix = to_utf16(prefix);
  FILETIME now_ft;
  ::GetSystemTimeAsFileTime(&now_ft);
  const unsigned long long now = file_time(now_ft);
  const unsigned long long min_age_100ns = static_cast<unsigned long long>(min_age.count()) * 10000000ull;
  int removed = 0;
  for (const auto& name : list_names(dir)) {
    if (name.size() != wprefix.size() + RANDOM_PART || name.compare(0, wprefix.size(), wprefix) != 0 ||
        !is_random_part(std::wstring_view(name).substr(wprefix.size())))
      continue;
    const std::wstring path = dir + L"\\" + name;
    // Asking for delete access fails with a sharing violation while the
    // owner holds its lock; held the same way here, the folder stays put
    // while it is looked at and emptied.
    Handle h(open_entry(path, DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE));
    if (!h) continue;
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!::GetFileAttributesExW(extended(path).c_str(), GetFileExInfoStandard, &info) ||
        !is_real_folder(info.dwFileAttributes))
      continue;
    if (!owned_by_this_user(h.get())) continue;
    const unsigned long long changed = file_time(info.ftLastWriteTime);
    if (now > changed ? now - changed < min_age_100ns : min_age_100ns > 0) continue;
    // Only what this program made.
    if (!is_marked(path)) continue;
    if (empty_working_folder(path) && delete_by_handle(h.get(), info.dwFileAttributes)) ++removed;
  }
  return removed;
}

bool remove_tree(const std::string& path) {
  const std::wstring wpath = to_utf16(path);
  remove_entry(wpath);
  return gone(wpath);
}

}  // namespace arkvane::platform
