/*
 * Windows side of output_folder.h, on long paths and Win32 calls, with not-found codes kept apart
 * from access codes. remove_new_entries lists the folder again and removes each new top-level
 * entry depth-first with remove_tree. It reports the first entry that stayed, as a path relative
 * to the folder with '/' separators.
 */
#include <windows.h>

#include <algorithm>
#include <vector>

#include "native_file.h"
#include "output_folder.h"
#include "win32_text.h"

namespace arkvane::archiver {
namespace {

Finding source_failure(DWORD err) {
  // Every way a name can fail to resolve counts as no such file; other codes go through
  // key_for_system_error with NoAccess as the fallback.
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME ||
      err == ERROR_BAD_NETPATH)
    return Finding{ErrorKey::NotFound, "", "cannot open the archive: no such file"};
  return Finding{key_for_system_error(static_cast<int>(err), ErrorKey::NoAccess), "",
                 "cannot open the archive: " + win32_error_text(err)};
}

/// The first entry that stayed, and why.
struct Stayed {
  std::wstring path;
  DWORD error = 0;
};

void note(std::optional<Stayed>& first, const std::wstring& path, DWORD error) {
  // An entry already gone counts as removed, and only the first real failure is kept.
  if (!first && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) first = Stayed{path, error};
}

/// Removes `path` and, for a plain folder, what it holds, going on past
/// what resists (the first that stays is noted). A reparse point (link,
/// junction) is removed itself, never what it points to.
void remove_tree(const std::wstring& path, std::optional<Stayed>& first) {
  const DWORD a = ::GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return note(first, path, ::GetLastError());
  // DeleteFileW and RemoveDirectoryW refuse read-only entries, so the flag is cleared first.
  if (a & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(path.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
    if (!::DeleteFileW(path.c_str())) note(first, path, ::GetLastError());
    return;
  }
  // A folder that is a reparse point (junction, folder link) is not listed, so its target is left
  // alone; RemoveDirectoryW below removes the link itself.
  if (!(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW fd;
    HANDLE find = ::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
      // Names are gathered and the search closed before anything below is removed.
      std::vector<std::wstring> names;
      do {
        const std::wstring n = fd.cFileName;
        if (n != L"." && n != L"..") names.push_back(n);
      } while (::FindNextFileW(find, &fd));
      ::FindClose(find);
      for (const auto& n : names) remove_tree(path + L"\\" + n, first);
    }
  }
  if (!::RemoveDirectoryW(path.c_str())) note(first, path, ::GetLastError());
}

}  // namespace

std::optional<Finding> check_source(const std::string& source) {
  const std::wstring path = long_path(source);
  const DWORD a = ::GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return source_failure(::GetLastError());
  // A folder is caught before opening, since CreateFileW without FILE_FLAG_BACKUP_SEMANTICS would
  // fail on it with an access error.
  if (a & FILE_ATTRIBUTE_DIRECTORY) return Finding{ErrorKey::NotRar, "", "cannot open the archive: not a regular file"};
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return source_failure(::GetLastError());
  const DWORD type = ::GetFileType(h);
  ::CloseHandle(h);
  // Devices and pipes open as well; only a disk file is taken for an archive.
  if (type != FILE_TYPE_DISK) return Finding{ErrorKey::NotRar, "", "cannot open the archive: not a regular file"};
  return std::nullopt;
}

bool path_exists(const std::string& path) {
  return ::GetFileAttributesW(long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<Finding> make_output_folder(const std::string& folder) {
  const std::wstring path = long_path(folder);
  // The parents from the top down (a failure there shows at the folder
  // itself); "\\?\C:\" is never made.
  for (size_t at = path.find(L'\\', 7); at != std::wstring::npos; at = path.find(L'\\', at + 1))
    ::CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  if (::CreateDirectoryW(path.c_str(), nullptr)) return std::nullopt;
  // The error is kept before GetFileAttributesW can overwrite it; a folder already there is then
  // accepted.
  const DWORD err = ::GetLastError();
  const DWORD a = ::GetFileAttributesW(path.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  return Finding{key_for_system_error(static_cast<int>(err), ErrorKey::NoAccess), "",
                 "cannot create the output folder " + folder + ": " + win32_error_text(err)};
}

std::optional<uint64_t> free_space(const std::string& folder) {
  ULARGE_INTEGER avail;
  std::wstring path = long_path(folder);
  // A trailing backslash names the path as a folder for GetDiskFreeSpaceExW.
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  if (!::GetDiskFreeSpaceExW(path.c_str(), &avail, nullptr, nullptr)) return std::nullopt;
  return avail.QuadPart;
}

std::set<std::string> top_level(const std::string& folder) {
  std::set<std::string> names;
  WIN32_FIND_DATAW fd;
  HANDLE find = ::FindFirstFileExW((long_path(folder) + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                   nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring n = fd.cFileName;
    // Names are kept in UTF-8 so that they compare with the `before` set; remove_new_entries turns
    // them back into wide strings.
    if (n != L"." && n != L"..") names.insert(utf8(n));
  } while (::FindNextFileW(find, &fd));
  ::FindClose(find);
  return names;
}

std::optional<Finding> remove_new_entries(const std::string& folder, const std::set<std::string>& before) {
  const std::wstring root = long_path(folder);
  std::optional<Stayed> first;
  for (const auto& name : top_level(folder))
    if (!before.count(name)) remove_tree(root + L"\\" + wide(name), first);
  if (!first) return std::nullopt;
  // The folder and its separator are cut off: with root "\\?\C:\out", the path "\\?\C:\out\a\b"
  // gives "a\b", which becomes "a/b" below.
  std::string entry = utf8(first->path.substr(std::min(first->path.size(), root.size() + 1)));
  for (char& c : entry)
    if (c == '\\') c = '/';
  return Finding{ErrorKey::NotRemoved, entry,
                 "cannot be removed from the output folder " + folder + ": " + win32_error_text(first->error)};
}

}  // namespace arkvane::archiver
