#include "platform/trash.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace arkvane::platform {

std::optional<std::string> move_to_trash(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (ok) return std::nullopt;
  std::string reason = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return reason;
}

std::optional<std::string> delete_file(const std::string& path) {
  struct stat st;
  // unlink() would also remove a symbolic link named like the archive, but
  // never a folder: say so in the words of the system.
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return std::string(std::strerror(EISDIR)) + ": '" + path + "'";
  if (::unlink(path.c_str()) == 0) return std::nullopt;
  return std::string(std::strerror(errno)) + ": '" + path + "'";
}

}  // namespace arkvane::platform
