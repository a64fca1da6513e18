/*
 * Windows bodies of the calls declared in native_file.h, on HANDLEs. Each call's length is capped
 * at 1 GiB because the Win32 counts are DWORDs, and offsets go through OVERLAPPED. End of file and
 * failure become the results the header promises: 0 at the end, and -1 or false with
 * GetLastError().
 */
#include "native_file.h"

#include <windows.h>

#include <algorithm>

#include "win32_text.h"

namespace arkvane::archiver {

NativeFile open_for_reading(const std::string& path) {
  // Others may read, write or rename the file meanwhile, as on Linux;
  // only a file is accepted (a folder needs FILE_FLAG_BACKUP_SEMANTICS).
  HANDLE h = ::CreateFileW(long_path(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kNoFile;
  // Pipes, consoles and character devices also open with OPEN_EXISTING. Only a disk file passes;
  // the others are reported as ERROR_BAD_FILE_TYPE so that last_system_error() has a reason.
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    ::SetLastError(ERROR_BAD_FILE_TYPE);
    return kNoFile;
  }
  return h;
}

NativeFile create_new_file(const std::string& path) {
  // CREATE_NEW fails on anything at the name, a reparse point included.
  HANDLE h = ::CreateFileW(long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? kNoFile : h;
}

bool file_exists_error(int err) {
  return static_cast<DWORD>(err) == ERROR_FILE_EXISTS || static_cast<DWORD>(err) == ERROR_ALREADY_EXISTS;
}

bool truncate_file(NativeFile f, uint64_t size) {
  // The file pointer stays at the new end: the next write appends.
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  // SetEndOfFile cuts at the file pointer, so the pointer must be moved to `size` first.
  return ::SetFilePointerEx(f, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(f);
}

bool regular_file_exists(const std::string& path) {
  const DWORD a = ::GetFileAttributesW(long_path(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

size_t file_name_start(const std::string& path) {
  // For "C:a.zip", the ':' at 1 gives 2; for "d\e/f.zip", whichever separator comes last wins.
  const size_t sep = path.find_last_of("/\\:");
  return sep == std::string::npos ? 0 : sep + 1;
}

int64_t read_at(NativeFile f, void* into, size_t n, uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  // The 64-bit offset is split into two 32-bit halves: offset 0x100000005 gives Offset 5 and
  // OffsetHigh 1.
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  // At most 1 GiB (1u << 30) is read per call, so the count fits the DWORD; callers read again for
  // the rest.
  const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
  // ERROR_HANDLE_EOF (reading at or past the end) becomes 0, as pread's end of file does.
  if (!::ReadFile(f, into, want, &got, &at)) return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  return got;
}

int64_t read_some(NativeFile f, void* into, size_t n) {
  DWORD got = 0;
  if (!::ReadFile(f, into, static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), &got, nullptr))
    return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  return got;
}

bool write_all(NativeFile f, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    DWORD put = 0;
    if (!::WriteFile(f, p, static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), &put, nullptr)) return false;
    // A write that takes nothing would otherwise loop forever, so it is reported as a full disk
    // instead.
    if (put == 0) {
      ::SetLastError(ERROR_DISK_FULL);
      return false;
    }
    p += put;
    n -= put;
  }
  return true;
}

int64_t write_at(NativeFile f, const void* data, size_t n, uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD put = 0;
  if (!::WriteFile(f, data, static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), &put, &at)) return -1;
  return put;
}

bool size_of(NativeFile f, uint64_t* size) {
  LARGE_INTEGER li;
  if (!::GetFileSizeEx(f, &li)) return false;
  *size = static_cast<uint64_t>(li.QuadPart);
  return true;
}

void close_file(NativeFile f) { ::CloseHandle(f); }

int last_system_error() { return static_cast<int>(::GetLastError()); }

std::string system_error_text(int err) { return win32_error_text(static_cast<DWORD>(err)); }

ErrorKey key_for_system_error(int err, ErrorKey otherwise) {
  switch (static_cast<DWORD>(err)) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
    case 1295:  // ERROR_DISK_QUOTA_EXCEEDED, not in MinGW-w64's headers
      return ErrorKey::NoSpace;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    // A file held open or locked by another process counts as a matter of access, not as damage.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD: return ErrorKey::NoAccess;
    default: return otherwise;
  }
}

}  // namespace arkvane::archiver
