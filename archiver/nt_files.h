// Opening files and folders relative to an open folder's handle
// (NtCreateFile with a root directory): the Windows counterpart of openat,
// so that a path is walked one held folder at a time and no name is ever
// looked up from the top again. Windows only.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace arkvane::archiver {

/// NtCreateFile relative to `dir` for the single component `name`, never
/// through a reparse point (FILE_OPEN_REPARSE_POINT), synchronous I/O.
/// `disposition` and `options` are NtCreateFile's (FILE_OPEN, FILE_CREATE,
/// FILE_OPEN_IF; FILE_DIRECTORY_FILE...). INVALID_HANDLE_VALUE on failure,
/// with the Win32 error in GetLastError().
HANDLE open_relative(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG share,
                     ULONG disposition, ULONG options);

/// Removes the entry `name` of `dir` itself (a link, not what it points to).
bool delete_relative(HANDLE dir, const std::wstring& name);

/// Attributes of an open handle (FILE_ATTRIBUTE_*), or INVALID_FILE_ATTRIBUTES.
DWORD attributes_of(HANDLE h);

/// The target of the symbolic link open at `h` (opened as itself, never
/// followed), as the user wrote it: the print name, else the substitute
/// name (which for a relative link is the same text). Nothing when `h` is
/// no symbolic link (a plain entry, a junction, another reparse point).
std::optional<std::wstring> symlink_target(HANDLE h);

/// A folder that is a plain folder: not a reparse point of any kind.
inline bool plain_folder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace arkvane::archiver
