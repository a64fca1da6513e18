/*
 * Builds the Windows listing: list_sources hands each Source to one Walker, which opens every
 * entry with FILE_FLAG_OPEN_REPARSE_POINT to read its attributes, file index and link target
 * without following it. Each entry is recorded in the shared Listing. Folders recurse through
 * add_children, which collects all names of a folder first and only then adds each one. Unix modes
 * are made up from the attributes. finish_listing then sorts by name and refuses duplicates.
 */
#include <windows.h>

#include <algorithm>

#include "folder_listing.h"
#include "nt_files.h"
#include "pack_failure.h"
#include "unix_mode.h"
#include "win32_text.h"

namespace arkvane::archiver {
namespace {

// The remainder is moved into 0..9999999 so times before 1970 split correctly. For t = -5, s = 0
// and rest = -5 become s = -1 and rest = 9999995, which is 999999500 ns.
void unix_time(const FILETIME& ft, int64_t* seconds, long* nanoseconds) {
  const int64_t t = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) -
                    116444736000000000LL;  // 100 ns steps from 1601 to 1970
  int64_t s = t / 10000000LL, rest = t % 10000000LL;
  if (rest < 0) {
    --s;
    rest += 10000000LL;
  }
  *seconds = s;
  *nanoseconds = static_cast<long>(rest * 100);
}

PackFailure last_failure(const std::string& entry, const std::string& doing) {
  // Reads GetLastError inside the helper, so it must be called straight after the failing call,
  // before any other Windows call.
  return system_failure(static_cast<int>(::GetLastError()), entry, doing);
}

class Walker {
 public:
  Walker(Listing& out, uint64_t skip_dev, uint64_t skip_ino) : out_(out), skip_dev_(skip_dev), skip_ino_(skip_ino) {}

  /// Adds the entry at `path` as `name`; descends into plain folders.
  void add(const std::string& path, const std::string& name) {
    // The entry itself, never what a reparse point leads to.
    HANDLE h = ::CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw last_failure(name, "cannot read the entry's attributes");
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = ::GetFileInformationByHandle(h, &info);
    // Saved before symlink_target and CloseHandle run, since either may overwrite the last error
    // that GetFileInformationByHandle left.
    const DWORD err = ::GetLastError();
    // The target is read while the handle is still open, and only for entries that carry the
    // reparse attribute.
    const auto link_target = ok && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? symlink_target(h)
                                                                                          : std::nullopt;
    ::CloseHandle(h);
    if (!ok) throw system_failure(static_cast<int>(err), name, "cannot read the entry's attributes");
    SourceEntry e;
    e.name = name;
    e.path = path;
    // Volume serial number and file index take the place of st_dev and st_ino, and are compared
    // with the caller's skip pair.
    e.device = info.dwVolumeSerialNumber;
    e.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    // The ZIP being written is left out silently: it is neither listed nor recorded as skipped.
    if (e.device == skip_dev_ && e.inode == skip_ino_) return;
    unix_time(info.ftLastWriteTime, &e.mtime, &e.mtime_ns);
    if (link_target) {
      // A symbolic link goes in as one, as on Linux: its target (with '/'
      // for Windows' '\'), never what it leads to.
      e.kind = SourceEntry::Kind::Symlink;
      // Windows keeps no Unix mode, so a link gets its type bits and 0777.
      e.mode = kUnixLink | 0777;
      e.link_target = utf8(*link_target);
      std::replace(e.link_target.begin(), e.link_target.end(), '\\', '/');
      e.size = e.link_target.size();
      out_.entries.push_back(std::move(e));
      return;
    }
    // A reparse point that gave no link target is recorded as skipped and is never descended into.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      out_.skipped.push_back({name, "a junction or other reparse point; it is not followed"});
      return;
    }
    // The read-only attribute is the only permission used: files get 0444 with it and 0644
    // without, and folders always get 0755.
    const bool read_only = info.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      e.kind = SourceEntry::Kind::Directory;
      e.mode = kUnixFolder | 0755;
      out_.entries.push_back(std::move(e));
      // The folder's own entry is pushed before add_children adds what the folder holds.
      add_children(path, name + "/");
      return;
    }
    e.kind = SourceEntry::Kind::File;
    e.mode = kUnixFile | (read_only ? 0444 : 0644);
    e.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    out_.entries.push_back(std::move(e));
  }

  /// Adds what the folder `path` holds, names prefixed with `name_prefix`.
  void add_children(const std::string& path, const std::string& name_prefix) {
    // Messages use the folder's name without its trailing '/'. For a contents_only source this is
    // empty, and the path goes into the message instead.
    const std::string shown = name_prefix.empty() ? "" : name_prefix.substr(0, name_prefix.size() - 1);
    WIN32_FIND_DATAW fd;
    // "\*" matches every name. FindExInfoBasic asks for no short 8.3 names.
    HANDLE find = ::FindFirstFileExW((long_path(path) + L"\\*").c_str(), FindExInfoBasic, &fd,
                                     FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) throw last_failure(shown, "cannot read the folder " + (shown.empty() ? path : ""));
    std::vector<std::string> leaves;
    // All names are collected before any is added, so this find handle is closed before the
    // recursion opens deeper folders.
    do {
      const std::wstring n = fd.cFileName;
      if (n != L"." && n != L"..") leaves.push_back(utf8(n));
    } while (::FindNextFileW(find, &fd));
    // FindNextFileW returning false marks the end only with ERROR_NO_MORE_FILES. Any other error
    // means the folder was not read to its end.
    const DWORD err = ::GetLastError();
    ::FindClose(find);
    if (err != ERROR_NO_MORE_FILES) throw system_failure(static_cast<int>(err), shown, "cannot read the folder");
    // A separator is added only when the path lacks one: "C:\" and "x" give "C:\x", while "C:\d"
    // and "x" give "C:\d\x".
    const std::string dir = path.empty() || path.back() == '\\' || path.back() == '/' ? path : path + "\\";
    for (const auto& leaf : leaves) add(dir + leaf, name_prefix + leaf);
  }

 private:
  Listing& out_;
  uint64_t skip_dev_;
  uint64_t skip_ino_;
};

}  // namespace

Listing list_sources(const std::vector<Source>& sources, uint64_t skip_device, uint64_t skip_inode) {
  Listing out;
  Walker walker(out, skip_device, skip_inode);
  for (const auto& s : sources) {
    if (s.contents_only) {
      // A contents_only source must be a folder. A path that cannot be read gets the key for its
      // system error, and a file gets Key::Damaged.
      const DWORD a = ::GetFileAttributesW(long_path(s.path).c_str());
      if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY))
        throw PackFailure(a == INVALID_FILE_ATTRIBUTES ? key_for_system_error(static_cast<int>(::GetLastError()))
                                                       : Key::Damaged,
                          "", "cannot open the folder " + s.path);
      // The empty prefix puts the folder's contents at the ZIP's top level.
      walker.add_children(s.path, "");
    } else {
      const std::string name = base_name(s.path);
      // A bare separator of either kind is refused, just like "." and "..".
      if (name.empty() || name == "." || name == ".." || name == "/" || name == "\\")
        throw PackFailure(Key::Damaged, "", "a source needs a name of its own: " + s.path);
      walker.add(s.path, name);
    }
  }
  finish_listing(out);
  return out;
}

}  // namespace arkvane::archiver
