#include "nt_files.h"

#include <winternl.h>

extern "C" ULONG NTAPI RtlNtStatusToDosError(NTSTATUS status);

namespace arkvane::archiver {

HANDLE open_relative(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG share,
                     ULONG disposition, ULONG options) {
  UNICODE_STRING us;
  us.Buffer = const_cast<wchar_t*>(name.c_str());
  us.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  us.MaximumLength = us.Length;
  OBJECT_ATTRIBUTES oa;
  // Names compare without case, as every Win32 call on this folder does.
  InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = INVALID_HANDLE_VALUE;
  const NTSTATUS st = ::NtCreateFile(&h, access | SYNCHRONIZE, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                                     disposition,
                                     options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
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
  const bool ok = ::SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d);
  const DWORD err = ::GetLastError();
  ::CloseHandle(h);
  ::SetLastError(err);
  return ok;
}

DWORD attributes_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return INVALID_FILE_ATTRIBUTES;
  return info.dwFileAttributes;
}

}  // namespace arkvane::archiver
