/*
 * Checks an extracted folder on Windows against the tree the archive's headers describe, and
 * returns the first difference as a Finding. list_tree walks the folder into a map keyed by
 * '/'-separated relative path. check_tree first rejects anything found that the tree lacks, except
 * under a preexisting top-level name that is not in the tree. It then walks the tree in index
 * order, comparing kinds and sizes, link targets through check_link and, while contents are
 * unverified, file digests through read_back. Recorded links are judged by RecordedLinkIndex,
 * whose stray check runs last.
 */
#include <windows.h>

#include <algorithm>
#include <map>
#include <vector>

#include "native_file.h"
#include "nt_files.h"
#include "safe_tree.h"
#include "tree_check.h"
#include "win32_text.h"

namespace arkvane::archiver {
namespace {

// What the listing saw at one path: its kind, taken from the find attributes, and its size.
struct Found {
  enum class Kind { File, Folder, Link };
  Kind kind = Kind::File;
  uint64_t size = 0;
};

const char* kind_name(Found::Kind k) {
  switch (k) {
    case Found::Kind::File: return "a file";
    case Found::Kind::Folder: return "a folder";
    case Found::Kind::Link: return "a link";
  }
  // Reached only for a value outside the three enumerators.
  return "an entry";
}

/// Every entry below `dir`, relative with '/', never entering a reparse point.
bool list_tree(const std::wstring& dir, const std::string& prefix, std::map<std::string, Found>& out, DWORD& err) {
  WIN32_FIND_DATAW fd;
  HANDLE find = ::FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    err = ::GetLastError();
    // A folder with nothing in it (ERROR_FILE_NOT_FOUND) counts as an empty listing; any other
    // error returns false with `err` left for the caller's message.
    return err == ERROR_FILE_NOT_FOUND;
  }
  std::vector<std::wstring> folders;
  do {
    const std::wstring n = fd.cFileName;
    if (n == L"." || n == L"..") continue;
    Found f;
    // Tested before the directory bit, so a directory reparse point is a Link, is never added to
    // `folders`, and is never entered.
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) f.kind = Found::Kind::Link;
    else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) f.kind = Found::Kind::Folder;
    // The two 32-bit halves joined: high 1 and low 0 give 4294967296.
    f.size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    out[prefix + utf8(n)] = f;
    if (f.kind == Found::Kind::Folder) folders.push_back(n);
  } while (::FindNextFileW(find, &fd));
  // Read before FindClose, which could overwrite it; only ERROR_NO_MORE_FILES means the listing
  // ran to its end.
  err = ::GetLastError();
  ::FindClose(find);
  if (err != ERROR_NO_MORE_FILES) return false;
  // Subfolders are listed only after this handle is closed, so one find handle is open at a time;
  // the prefix grows by the name and '/', as in "a/b/".
  for (const auto& n : folders)
    if (!list_tree(dir + L"\\" + n, prefix + utf8(n) + "/", out, err)) return false;
  return true;
}

// Reads the file to its end in 1 MiB blocks into a DigestStream, with BLAKE2sp only when the entry
// has one, and compares the result with the entry's digest. An open or read failure yields a
// Finding under the system error's key.
std::optional<Finding> read_back(const std::wstring& path, const std::string& rel, const RarHeaderEntry& want) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    return Finding{key_for_system_error(static_cast<int>(err)), rel, "cannot be read back: " + win32_error_text(err)};
  }
  // Closes the handle on every return below.
  FileCloser closer(h);
  DigestStream d(want.digest.blake2sp.has_value());
  std::vector<char> buf(1 << 20);
  for (;;) {
    const int64_t n = read_some(h, buf.data(), buf.size());
    if (n < 0) {
      const int err = last_system_error();
      return Finding{key_for_system_error(err), rel, "cannot be read back: " + system_error_text(err)};
    }
    if (n == 0) break;
    d.update(buf.data(), static_cast<size_t>(n));
  }
  if (auto diff = digest_mismatch(d, want.digest); !diff.empty()) return Finding{ErrorKey::Checksum, rel, diff};
  return std::nullopt;
}

/// A link's target against its entry's: Windows keeps '\' where the
/// archive has '/', so the two are compared with '/' (and, for a RAR4
/// link whose target is its data, its size and checksum in either form).
std::optional<Finding> check_link(const std::wstring& path, const std::string& rel, const RarHeaderEntry& want) {
  // Attribute access is enough to read the reparse data; backup semantics let a directory link
  // open too, and the reparse flag keeps the link itself from being followed.
  HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    return Finding{key_for_system_error(static_cast<int>(err)), rel, "the link cannot be read: " + win32_error_text(err)};
  }
  const auto read = symlink_target(h);
  ::CloseHandle(h);
  // No symbolic-link target is read as a reparse point of some other kind.
  if (!read) return Finding{ErrorKey::Damaged, rel, "another kind of reparse point instead of a symbolic link"};
  const std::string as_written = utf8(*read);
  std::string with_slashes = as_written;
  std::replace(with_slashes.begin(), with_slashes.end(), '\\', '/');
  if (!want.target_in_data) {
    std::string wanted = want.target;
    std::replace(wanted.begin(), wanted.end(), '\\', '/');
    if (with_slashes != wanted)
      return Finding{ErrorKey::Checksum, rel, "the link points to \"" + as_written + "\" instead of \"" + want.target + "\""};
    return std::nullopt;
  }
  std::string diff;
  // The '/' form is tried first, then the form as written; `diff` keeps the text of the last form
  // that failed.
  for (const std::string* target : {static_cast<const std::string*>(&with_slashes), &as_written}) {
    // A form of the wrong length fails without its digest being computed.
    if (want.size_known && target->size() != want.size) {
      diff = "the link's target has " + std::to_string(target->size()) + " bytes instead of " + std::to_string(want.size);
      continue;
    }
    DigestStream d(false);
    d.update(target->data(), target->size());
    diff = digest_mismatch(d, want.digest);
    if (diff.empty()) return std::nullopt;
    diff = "link target: " + diff;
  }
  return Finding{ErrorKey::Checksum, rel, diff};
}

}  // namespace

std::optional<Finding> check_tree(const std::string& folder, const ExpectedTree& tree,
                                  const std::set<std::string>& preexisting, bool contents_verified,
                                  const std::vector<RecordedLink>& recorded) {
  const RecordedLinkIndex index(recorded);
  const std::wstring root = long_path(folder);
  std::map<std::string, Found> found;
  DWORD err = 0;
  if (!list_tree(root, "", found, err))
    return Finding{key_for_system_error(static_cast<int>(err)), "", "cannot list the folder: " + win32_error_text(err)};
  for (const auto& [p, f] : found) {
    // The first component, or the whole path when it has no '/', since find then returns npos.
    const std::string top = p.substr(0, p.find('/'));
    if (!tree.contains(top) && preexisting.count(top)) continue;
    // Everything else found, preexisting or not, must appear in the headers.
    if (!tree.contains(p)) return Finding{ErrorKey::Damaged, p, "extracted, but not listed in the archive's headers"};
  }
  for (uint32_t i = 0; i < tree.size(); ++i) {
    const std::string p = tree.path(i);
    const auto it = found.find(p);
    if (it == found.end()) {
      // Only a missing symlink can be accepted, and only if the recorded-link index raises no
      // finding for it.
      if (tree[i].kind != ExpectedNode::Kind::Symlink)
        return Finding{ErrorKey::Missing, p, "listed in the headers but not extracted"};
      if (auto diff = index.absent_link(tree, i)) return diff;
      continue;
    }
    const Found& f = it->second;
    // A path the index records as a link must not exist on disk at all, whatever kind it is.
    if (index.contains(p)) return RecordedLinkIndex::taken(p, kind_name(f.kind));
    switch (tree[i].kind) {
      case ExpectedNode::Kind::Directory:
        if (f.kind != Found::Kind::Folder) return Finding{ErrorKey::Damaged, p, std::string(kind_name(f.kind)) + " instead of a folder"};
        break;
      case ExpectedNode::Kind::Symlink: {
        if (f.kind != Found::Kind::Link) return Finding{ErrorKey::Damaged, p, std::string(kind_name(f.kind)) + " instead of a link"};
        std::wstring path = root;
        // The long-path root extended by each component with '\', as Windows separates them.
        for (const auto& part : path_components(p)) path += L"\\" + wide(part);
        if (auto diff = check_link(path, p, tree.content(i))) return diff;
        break;
      }
      case ExpectedNode::Kind::File: {
        const RarHeaderEntry& want = tree.content(i);
        if (f.kind != Found::Kind::File) return Finding{ErrorKey::Damaged, p, std::string(kind_name(f.kind)) + " instead of a file"};
        if (want.size_known && f.size != want.size)
          return Finding{ErrorKey::Short, p, std::to_string(f.size) + " bytes instead of " + std::to_string(want.size)};
        // Read back only when nothing has verified the contents yet and the entry carries a digest
        // to compare.
        if (!contents_verified && want.digest.any()) {
          std::wstring path = root;
          for (const auto& part : path_components(p)) path += L"\\" + wide(part);
          if (auto diff = read_back(path, p, want)) return diff;
        }
        break;
      }
    }
  }
  // Reached only when every tree entry matched; the index's remaining check decides the result.
  return index.stray(tree);
}

}  // namespace arkvane::archiver
