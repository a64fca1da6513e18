// Open files as the operating system knows them (a descriptor on POSIX, a
// HANDLE on Windows), and the few calls the archiver makes on them, so that
// the ZIP writer, its read-back and the extraction share one code path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "report.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace arkvane::archiver {

#ifdef _WIN32
using NativeFile = void*;  // HANDLE
inline NativeFile const kNoFile = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
#else
using NativeFile = int;
inline constexpr NativeFile kNoFile = -1;
#endif

/// Opens an existing regular file for reading (never a folder or device);
/// kNoFile with last_system_error() otherwise.
NativeFile open_for_reading(const std::string& path);
/// Creates the new file `path` for writing, never over anything there (a
/// dangling link included, never followed); writes go to its end, also
/// after truncate_file. kNoFile with last_system_error() otherwise.
NativeFile create_new_file(const std::string& path);
/// Whether a last_system_error() code says that something was already there.
bool file_exists_error(int err);
/// Cuts the file to `size` bytes; what is written next goes after them.
bool truncate_file(NativeFile f, uint64_t size);
/// Whether `path` names a regular file (a link is followed, as opening does).
bool regular_file_exists(const std::string& path);
/// Where the file name begins in `path`: after the last separator ('/', and
/// on Windows '\' and a drive's ':').
size_t file_name_start(const std::string& path);

/// Reads up to n bytes at `offset`: the count read (0 at the end), or -1
/// with the reason in last_system_error().
int64_t read_at(NativeFile f, void* into, size_t n, uint64_t offset);
/// Reads up to n bytes at the current position, as read(2) does.
int64_t read_some(NativeFile f, void* into, size_t n);
/// Writes all n bytes at the current position; false with last_system_error().
bool write_all(NativeFile f, const void* data, size_t n);
/// Writes up to n bytes at `offset`: the count written, or -1.
int64_t write_at(NativeFile f, const void* data, size_t n, uint64_t offset);
/// The file's size; false with last_system_error().
bool size_of(NativeFile f, uint64_t* size);
void close_file(NativeFile f);

/// errno, or GetLastError() on Windows.
int last_system_error();
/// The system's words for an error code of last_system_error().
std::string system_error_text(int err);
/// Room and permission have keys of their own, so that a full disk never
/// reads as a damaged archive.
ErrorKey key_for_system_error(int err, ErrorKey otherwise = ErrorKey::Damaged);

#ifndef _WIN32
// Inline on POSIX, so that the ZIP read-back (which needs only these) can be
// linked into a test on its own.
inline int64_t read_at(NativeFile f, void* into, size_t n, uint64_t offset) {
  for (;;) {
    const ssize_t r = ::pread(f, into, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

inline bool size_of(NativeFile f, uint64_t* size) {
  struct stat st;
  if (::fstat(f, &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

inline int last_system_error() { return errno; }
inline std::string system_error_text(int err) { return std::strerror(err); }
inline ErrorKey key_for_system_error(int err, ErrorKey otherwise) { return key_for_errno(err, otherwise); }
#endif

/// Closes the file when it goes (RAII).
class FileCloser {
 public:
  explicit FileCloser(NativeFile f = kNoFile) : f_(f) {}
  ~FileCloser() {
    if (f_ != kNoFile) close_file(f_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  NativeFile get() const { return f_; }
  NativeFile release() {
    NativeFile f = f_;
    f_ = kNoFile;
    return f;
  }

 private:
  NativeFile f_;
};

}  // namespace arkvane::archiver
