#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "nt_files.h"
#include "recorded_links.h"
#include "safe_tree.h"
#include "win32_text.h"

namespace arkvane::archiver {
namespace {

// What a held folder allows others: reading and writing inside, never
// deleting or renaming it, so the path below stays the one that was walked.
constexpr ULONG kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

/// Opens (creating when absent) the folder `name` of `dir`. Whatever else is
/// in the way, a file or a reparse point (link, junction), goes, and the
/// folder takes its place, as a later folder entry replaces an earlier file.
HANDLE open_or_make_folder(HANDLE dir, const std::wstring& name) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    HANDLE h = open_relative(dir, name, kFolderAccess, kFolderShare, FILE_OPEN_IF, FILE_DIRECTORY_FILE);
    if (h != INVALID_HANDLE_VALUE) {
      if (plain_folder(attributes_of(h))) return h;
      ::CloseHandle(h);
    } else if (::GetLastError() != ERROR_DIRECTORY) {
      return INVALID_HANDLE_VALUE;
    }
    if (!delete_relative(dir, name)) return INVALID_HANDLE_VALUE;
  }
  ::SetLastError(ERROR_CANT_ACCESS_FILE);
  return INVALID_HANDLE_VALUE;
}

/// Removes a non-folder entry at `leaf`, so it is replaced and never written
/// through; a folder stays (the create then fails, as on Linux).
void clear_leaf(HANDLE dir, const std::wstring& leaf) {
  HANDLE h = open_relative(dir, leaf, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           FILE_OPEN, 0);
  if (h == INVALID_HANDLE_VALUE) return;
  const DWORD a = attributes_of(h);
  ::CloseHandle(h);
  if (a != INVALID_FILE_ATTRIBUTES && !plain_folder(a)) delete_relative(dir, leaf);
}

/// CreateSymbolicLinkW, or the failure a test provokes with
/// ARKVANE_7Z_TEST_LINKS: "privilege" (ERROR_PRIVILEGE_NOT_HELD, as without
/// Developer Mode and elevation) or "unsupported" (ERROR_NOT_SUPPORTED, as
/// on a drive without links). The variable is read here only.
bool create_symbolic_link(const std::wstring& link, const std::wstring& target, DWORD flags) {
  static const std::string fault = [] {
    const char* v = std::getenv("ARKVANE_7Z_TEST_LINKS");
    return std::string(v ? v : "");
  }();
  if (fault == "privilege" || fault == "unsupported") {
    ::SetLastError(fault == "privilege" ? ERROR_PRIVILEGE_NOT_HELD : ERROR_NOT_SUPPORTED);
    return false;
  }
  return ::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags);
}

/// The path of an open folder, as the system resolved it when it was opened.
std::wstring final_path(HANDLE h) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n);
  }
}

FILETIME file_time(int64_t seconds, long nanoseconds) {
  // FILETIME counts 100 ns steps since 1601-01-01.
  const int64_t t = (seconds + 11644473600LL) * 10000000LL + nanoseconds / 100;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(t) >> 32);
  return ft;
}

}  // namespace

/// The folders from the root down to a path's parent, each held open until
/// the operation on the path is done.
struct SafeTree::Chain {
  std::vector<HANDLE> held;
  ~Chain() {
    for (HANDLE h : held) ::CloseHandle(h);
  }
  HANDLE parent() const { return held.back(); }
};

SafeTree::SafeTree(const std::string& root) {
  const std::wstring path = long_path(root);
  if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    throw std::runtime_error("cannot create the folder " + root + ": " + win32_error_text(::GetLastError()));
  HANDLE h = ::CreateFileW(path.c_str(), kFolderAccess, kFolderShare, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot open the folder " + root + ": " + win32_error_text(::GetLastError()));
  if (!(attributes_of(h) & FILE_ATTRIBUTE_DIRECTORY)) {
    ::CloseHandle(h);
    throw std::runtime_error("cannot open the folder " + root + ": not a folder");
  }
  root_ = h;
}

SafeTree::~SafeTree() {
  if (root_) ::CloseHandle(root_);
}

std::string SafeTree::failed(const std::string& what) {
  last_error_ = static_cast<int>(::GetLastError());
  return what + ": " + win32_error_text(static_cast<DWORD>(last_error_));
}

std::string SafeTree::open_parent(const std::string& rel, Chain& chain, std::wstring* leaf) {
  const auto parts = path_components(rel);
  if (parts.empty()) return "empty name";
  *leaf = wide(parts.back());
  HANDLE root = INVALID_HANDLE_VALUE;
  if (!::DuplicateHandle(::GetCurrentProcess(), root_, ::GetCurrentProcess(), &root, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return failed("cannot open folder");
  chain.held.push_back(root);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    HANDLE next = open_or_make_folder(chain.parent(), wide(parts[i]));
    if (next == INVALID_HANDLE_VALUE) return failed("cannot open folder \"" + parts[i] + "\"");
    chain.held.push_back(next);
  }
  return {};
}

std::string SafeTree::make_directory(const std::string& rel) {
  Chain chain;
  std::wstring leaf;
  if (auto e = open_parent(rel, chain, &leaf); !e.empty()) return e;
  HANDLE h = open_or_make_folder(chain.parent(), leaf);
  if (h == INVALID_HANDLE_VALUE) return failed("cannot create folder");
  ::CloseHandle(h);
  return {};
}

std::string SafeTree::create_file(const std::string& rel, unsigned, NativeFile* fd) {
  Chain chain;
  std::wstring leaf;
  if (auto e = open_parent(rel, chain, &leaf); !e.empty()) return e;
  clear_leaf(chain.parent(), leaf);
  // FILE_CREATE is CREATE_NEW: whatever appears at the name meanwhile makes
  // this fail instead of being written through.
  HANDLE h = open_relative(chain.parent(), leaf, FILE_GENERIC_WRITE | FILE_GENERIC_READ, FILE_SHARE_READ,
                           FILE_CREATE, FILE_NON_DIRECTORY_FILE);
  if (h == INVALID_HANDLE_VALUE) return failed("cannot create file");
  *fd = h;
  return {};
}

std::string SafeTree::make_symlink(const std::string& rel, const std::string& target, bool to_folder) {
  cannot_make_links_ = false;
  Chain chain;
  std::wstring leaf;
  if (auto e = open_parent(rel, chain, &leaf); !e.empty()) return e;
  clear_leaf(chain.parent(), leaf);
  // CreateSymbolicLinkW takes a path, not a folder's handle: the held
  // parent's own path, as the system resolved it (no reparse point left in
  // it). Every folder from the root down is held without delete sharing,
  // so none of them can be renamed or swapped until the link is made, and
  // the call makes the link itself at the last name, never through it.
  const std::wstring parent = final_path(chain.parent());
  if (parent.empty()) return failed("cannot find the path of the link's folder");
  const std::wstring link = parent + L"\\" + leaf;
  std::wstring to = wide(target);
  std::replace(to.begin(), to.end(), L'/', L'\\');
  const DWORD kind = to_folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  // Developer Mode lets anyone make links with the unprivileged flag; an
  // elevated user may without it (and Windows before 10 1703 rejects the
  // flag as a bad parameter).
  if (!create_symbolic_link(link, to, kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    const DWORD first = ::GetLastError();
    if ((first != ERROR_PRIVILEGE_NOT_HELD && first != ERROR_INVALID_PARAMETER) ||
        !create_symbolic_link(link, to, kind)) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_PRIVILEGE_NOT_HELD)
        return record_or_refuse(
            rel, target,
            failed("a symbolic link cannot be made here: Windows makes them for a program run as administrator, "
                   "or for every program once Developer Mode is on (Settings, For developers)"));
      if (err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION || err == ERROR_CALL_NOT_IMPLEMENTED)
        return record_or_refuse(
            rel, target,
            failed("a symbolic link cannot be made here: the folder's drive holds none (Windows makes them on "
                   "NTFS drives, for a program run as administrator or with Developer Mode on)"));
      return failed("cannot create symbolic link");
    }
  }
  // A system may report a link made and make none (wine makes none at
  // all): the link must be there, as a symbolic link, or links cannot be
  // made here.
  HANDLE h = open_relative(chain.parent(), leaf, FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0);
  const bool there = h != INVALID_HANDLE_VALUE;
  const bool made = there && symlink_target(h).has_value();
  if (there) ::CloseHandle(h);
  if (!made) {
    if (there) delete_relative(chain.parent(), leaf);
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return record_or_refuse(
        rel, target,
        failed("a symbolic link cannot be made here: the system reported it made, but made none (Windows makes "
               "them on NTFS drives, for a program run as administrator or with Developer Mode on)"));
  }
  return {};
}

std::string SafeTree::make_hardlink(const std::string&, const std::string&) {
  ::SetLastError(ERROR_NOT_SUPPORTED);
  return failed("hard links are not made on Windows");
}

std::string SafeTree::open_for_reading(const std::string& rel, NativeFile* fd) {
  Chain chain;
  std::wstring leaf;
  if (auto e = open_parent(rel, chain, &leaf); !e.empty()) return e;
  HANDLE h = open_relative(chain.parent(), leaf, FILE_GENERIC_READ, FILE_SHARE_READ, FILE_OPEN,
                           FILE_NON_DIRECTORY_FILE);
  if (h == INVALID_HANDLE_VALUE) return failed("cannot open \"" + rel + "\"");
  if (attributes_of(h) & FILE_ATTRIBUTE_REPARSE_POINT) {
    ::CloseHandle(h);
    ::SetLastError(ERROR_CANT_ACCESS_FILE);
    return failed("cannot open \"" + rel + "\"");
  }
  *fd = h;
  return {};
}

std::string SafeTree::rename_entry(const std::string&, const std::string&) {
  ::SetLastError(ERROR_NOT_SUPPORTED);
  return failed("renaming is not done on Windows");
}

void SafeTree::set_mtime(const std::string& rel, int64_t seconds, long nanoseconds) {
  if (LinkRecorder* record = link_recorder(); record && record->holds(rel)) {
    record->set_time(rel, seconds, nanoseconds);  // without it the link gets the folder's time
    return;
  }
  Chain chain;
  std::wstring leaf;
  if (!open_parent(rel, chain, &leaf).empty()) return;
  HANDLE h = open_relative(chain.parent(), leaf, FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0);
  if (h == INVALID_HANDLE_VALUE) return;
  const FILETIME ft = file_time(seconds, nanoseconds);
  ::SetFileTime(h, nullptr, nullptr, &ft);
  ::CloseHandle(h);
}

}  // namespace arkvane::archiver
