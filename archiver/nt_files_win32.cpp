/*
 * Windows-only bodies of nt_files.h. open_relative calls NtCreateFile with the folder handle as
 * root and the name as a single component. delete_relative and symlink_target then work on such
 * handles, so the link itself is what is deleted or read. NTSTATUS failures are turned into Win32
 * codes for GetLastError().
 */
#include "nt_files.h"

#include <winioctl.h>
#include <winternl.h>

#include <cstddef>
#include <vector>

// Converts an NTSTATUS into the Win32 error code that callers read with GetLastError().
extern "C" ULONG NTAPI RtlNtStatusToDosError(NTSTATUS status);

namespace arkvane::archiver {

HANDLE open_relative(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG share,
                     ULONG disposition, ULONG options) {
  UNICODE_STRING us;
  us.Buffer = const_cast<wchar_t*>(name.c_str());
  // UNICODE_STRING lengths are in bytes and need no terminator: a 5-character name gives 10.
  us.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  us.MaximumLength = us.Length;
  OBJECT_ATTRIBUTES oa;
  // Names compare without case, as every Win32 call on this folder does.
  InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = INVALID_HANDLE_VALUE;
  // SYNCHRONIZE is needed for FILE_SYNCHRONOUS_IO_NONALERT, so it is added to whatever access is
  // asked for.
  const NTSTATUS st = ::NtCreateFile(&h, access | SYNCHRONIZE, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                                     disposition,
                                     options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  // Negative NTSTATUS values are failures, as NT_SUCCESS tests.
  if (st < 0) {
    ::SetLastError(RtlNtStatusToDosError(st));
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

bool delete_relative(HANDLE dir, const std::wstring& name) {
  HANDLE h = open_relative(dir, name, DELETE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILE_DISPOSITION_INFO d{};
  d.DeleteFile = TRUE;
  // The entry goes when the last handle to it closes, which is the CloseHandle below unless
  // another process holds it open.
  const bool ok = ::SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d);
  // The error is kept across CloseHandle, which may change it, so the caller sees the deletion's
  // own reason.
  const DWORD err = ::GetLastError();
  ::CloseHandle(h);
  ::SetLastError(err);
  return ok;
}

namespace {

/// The symbolic-link form of a reparse point's data (ntifs.h's
/// REPARSE_DATA_BUFFER, which user-mode headers lack).
struct SymlinkReparseData {
  ULONG tag;
  USHORT data_length;
  USHORT reserved;
  // Offsets and lengths are in bytes, counted from the start of names.
  USHORT substitute_offset;
  USHORT substitute_length;
  USHORT print_offset;
  USHORT print_length;
  ULONG flags;
  WCHAR names[1];
};

}  // namespace

std::optional<std::wstring> symlink_target(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
      !(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || tag.ReparseTag != IO_REPARSE_TAG_SYMLINK)
    return std::nullopt;
  std::vector<char> buf(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!::DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(), static_cast<DWORD>(buf.size()), &got,
                         nullptr) ||
      got < offsetof(SymlinkReparseData, names))
    return std::nullopt;
  const auto* d = reinterpret_cast<const SymlinkReparseData*>(buf.data());
  if (d->tag != IO_REPARSE_TAG_SYMLINK) return std::nullopt;
  const size_t names_end = got - offsetof(SymlinkReparseData, names);
  const auto name = [&](USHORT offset, USHORT length) -> std::wstring {
    // A name reaching past the bytes actually returned gives an empty string: offset 10 and length
    // 8 with 16 bytes of names is refused.
    if (size_t{offset} + length > names_end) return {};
    return std::wstring(reinterpret_cast<const wchar_t*>(reinterpret_cast<const char*>(d->names) + offset),
                        length / sizeof(wchar_t));
  };
  std::wstring print = name(d->print_offset, d->print_length);
  return print.empty() ? name(d->substitute_offset, d->substitute_length) : print;
}

DWORD attributes_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return INVALID_FILE_ATTRIBUTES;
  return info.dwFileAttributes;
}

}  // namespace arkvane::archiver
