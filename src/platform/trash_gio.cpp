#include "platform/trash.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/system_reason.h"

namespace arkvane::platform {
namespace {

std::string quoted(const std::string& path) { return "'" + path + "'"; }

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

/// GIO says "not supported" for every trash it cannot reach: a mount it
/// keeps no trash on (a tmpfs such as /dev/shm, a drive whose top folder
/// cannot take a .Trash-UID), a read-only one, and a move between two
/// mounts of the same file system. The file's own folder tells which.
FailureCause unsupported_trash_cause(const std::string& path) {
  const std::string folder = folder_of(path);
  struct statvfs fs_info;
  if (::statvfs(folder.c_str(), &fs_info) == 0 && (fs_info.f_flag & ST_RDONLY)) return FailureCause::ReadOnly;
  struct stat file_stat, home_stat;
  // GIO trashes into the home folder's trash exactly for files on its
  // device; a refusal there means the rename crossed file systems.
  if (::lstat(path.c_str(), &file_stat) == 0 && ::stat(g_get_home_dir(), &home_stat) == 0 &&
      file_stat.st_dev == home_stat.st_dev)
    return FailureCause::OtherFileSystem;
  return FailureCause::NoTrash;
}

std::optional<FailureCause> cause_of(const GError* error, const std::string& path) {
  if (!error || error->domain != G_IO_ERROR) return std::nullopt;
  switch (error->code) {
    case G_IO_ERROR_NOT_FOUND: return FailureCause::NotFound;
    case G_IO_ERROR_PERMISSION_DENIED: return FailureCause::NoPermission;
    case G_IO_ERROR_READ_ONLY: return FailureCause::ReadOnly;
    case G_IO_ERROR_NO_SPACE: return FailureCause::NoSpace;
    case G_IO_ERROR_FILENAME_TOO_LONG: return FailureCause::NameTooLong;
    case G_IO_ERROR_BUSY: return FailureCause::InUse;
    case G_IO_ERROR_NOT_SUPPORTED: return unsupported_trash_cause(path);
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> move_to_trash(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (ok) return std::nullopt;
  std::string reason;
  if (auto cause = cause_of(error, path))
    reason = std::string(cause_text(*cause)) + ": " + quoted(path);
  else
    reason = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return reason;
}

std::optional<std::string> delete_file(const std::string& path) {
  struct stat st;
  // unlink() would also remove a symbolic link named like the archive, but
  // never a folder: say so.
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return errno_reason(EISDIR) + ": " + quoted(path);
  if (::unlink(path.c_str()) == 0) return std::nullopt;
  return errno_reason(errno) + ": " + quoted(path);
}

}  // namespace arkvane::platform
