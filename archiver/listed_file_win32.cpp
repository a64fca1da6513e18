/*
 * The Windows side of listed_file.h, working on handles opened from long UTF-16 paths. A listed
 * file is opened without following a link, then held against the entry's volume serial number and
 * 64-bit file index. Times are compared and returned as Unix seconds and nanoseconds, converted to
 * and from FILETIME ticks of 100 ns.
 */
#include <windows.h>

#include <algorithm>
#include <thread>

#include "listed_file.h"
#include "pack_failure.h"
#include "win32_text.h"

namespace arkvane::archiver {
namespace {

PackFailure last_failure(const SourceEntry& e, const std::string& doing) {
  return system_failure(static_cast<int>(::GetLastError()), e.name, doing);
}

}  // namespace

NativeFile open_listed_file(const SourceEntry& e) {
  // FILE_FLAG_OPEN_REPARSE_POINT: a link put in the file's place is opened
  // itself (and refused below), never followed.
  HANDLE h = ::CreateFileW(long_path(e.path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw last_failure(e, "cannot open the file");
  FileCloser file(h);
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) throw last_failure(e, "cannot read the file's attributes");
  const uint64_t index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  // Even with the listed identity, a folder or a reparse point is refused; a link opened itself
  // through FILE_FLAG_OPEN_REPARSE_POINT carries the reparse attribute.
  if (info.dwVolumeSerialNumber != e.device || index != e.inode ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    throw PackFailure(Key::Damaged, e.name, "the file was replaced while it was packed");
  return file.release();
}

void expect_unchanged(NativeFile f, const SourceEntry& e) {
  FILETIME written;
  if (!::GetFileTime(f, nullptr, nullptr, &written)) throw last_failure(e, "cannot read the file's attributes");
  const int64_t t = static_cast<int64_t>((static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
  // The listed time becomes ticks, dropping nanoseconds below 100 as FILETIME holds none: mtime_ns
  // 999 gives 9 ticks, so an untouched file compares equal.
  const int64_t listed = (e.mtime * 10000000LL + e.mtime_ns / 100) + 116444736000000000LL;
  if (t != listed) throw PackFailure(Key::Damaged, e.name, "the file was changed while it was packed");
}

bool identity_of(NativeFile f, uint64_t* device, uint64_t* inode) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(f, &info)) return false;
  *device = info.dwVolumeSerialNumber;
  *inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool modification_time(const std::string& path, int64_t* seconds, long* nanoseconds) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(long_path(path).c_str(), GetFileExInfoStandard, &data)) return false;
  // 100 ns steps from 1601 to 1970 first.
  const int64_t t = static_cast<int64_t>((static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                         data.ftLastWriteTime.dwLowDateTime) - 116444736000000000LL;
  *seconds = t / 10000000LL;
  *nanoseconds = static_cast<long>((t % 10000000LL) * 100);
  // Before 1970, t is negative and division truncates toward zero, leaving a negative remainder: t
  // = -5 ticks gives 0 s and -500 ns, corrected here to -1 s and 999999500 ns.
  if (*nanoseconds < 0) {
    --*seconds;
    *nanoseconds += 1000000000L;
  }
  return true;
}

unsigned usable_cores() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process) {
    unsigned n = 0;
    // Each pass clears the lowest set bit, so a mask of 0b1011 counts 3; a failed call or an empty
    // mask falls back below.
    for (; process; process &= process - 1) ++n;
    return n;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void lower_this_thread_priority() { ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

}  // namespace arkvane::archiver
