/*
 * POSIX side of output_folder.h, built on std::filesystem and a few system calls.
 * remove_new_entries takes the listing from top_level and removes, through a descriptor on the
 * folder, each name missing from the earlier listing. It goes on after failures and reports the
 * first.
 */
#include "output_folder.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/folder_removal.h"

namespace fs = std::filesystem;

namespace arkvane::archiver {

std::optional<Finding> check_source(const std::string& source) {
  std::error_code ec;
  auto st = fs::status(source, ec);
  // status follows links, so a link to a regular file is accepted, and any failure to look is
  // reported as not found.
  if (ec || !fs::exists(st)) return Finding{ErrorKey::NotFound, "", "cannot open the archive: no such file"};
  if (!fs::is_regular_file(st)) return Finding{ErrorKey::NotRar, "", "cannot open the archive: not a regular file"};
  if (::access(source.c_str(), R_OK) != 0)
    return Finding{key_for_errno(errno, ErrorKey::NoAccess), "", std::string("cannot open the archive: ") + std::strerror(errno)};
  return std::nullopt;
}

bool path_exists(const std::string& path) { return fs::exists(path); }

std::optional<Finding> make_output_folder(const std::string& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // An existing folder is accepted: create_directories then makes nothing, and is_directory holds.
  if (ec || !fs::is_directory(folder))
    return Finding{key_for_errno(ec.value(), ErrorKey::NoAccess), "", "cannot create the output folder " + folder + ": " + ec.message()};
  return std::nullopt;
}

std::optional<uint64_t> free_space(const std::string& folder) {
  struct statvfs vs;
  if (::statvfs(folder.c_str(), &vs) != 0) return std::nullopt;
  // Blocks free to unprivileged users times the fragment size: 1000 blocks of 4096 bytes give
  // 4096000.
  return static_cast<uint64_t>(vs.f_bavail) * vs.f_frsize;
}

std::set<std::string> top_level(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename());
  return names;
}

std::optional<Finding> remove_new_entries(const std::string& folder, const std::set<std::string>& before) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    // No folder means nothing was extracted into it, so there is nothing to remove.
    if (errno == ENOENT) return std::nullopt;
    return Finding{ErrorKey::NotRemoved, "", "cannot open the output folder " + folder + " to empty it: " + std::strerror(errno)};
  }
  std::optional<platform::RemovalFailure> first;
  for (const auto& name : top_level(folder))
    if (!before.count(name))
      if (auto f = platform::remove_entry_at(dir, name); f && !first) first = f;
  ::close(dir);
  if (!first) return std::nullopt;
  return Finding{ErrorKey::NotRemoved, first->entry,
                 "cannot be removed from the output folder " + folder + ": " + std::strerror(first->error)};
}

}  // namespace arkvane::archiver
