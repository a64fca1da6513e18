/*
 * Finds the program's own folder and the temporary folder, makes fresh folders, and identifies and
 * resolves files on POSIX systems. executable_path reads the /proc/self/exe link, and get_base_dir
 * takes that path's parent, falling back to the current folder when the link cannot be read.
 */
#include "platform/paths.h"
#include "platform/working_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace arkvane::platform {

std::string executable_path() {
  std::error_code ec;
  // Any error reading the link gives an empty string, which is the sign get_base_dir checks for.
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string get_base_dir() {
  auto exe = executable_path();
  if (exe.empty()) return fs::current_path().string();
  return fs::path(exe).parent_path().string();
}

std::string temp_dir() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t) return t;
  return "/tmp";
}

std::string make_unique_dir(const std::string& parent, const std::string& prefix) {
  // mkdtemp gives a fresh 0700 folder; the parent must exist.
  std::string templ = (fs::path(parent) / (prefix + "XXXXXXXX")).string();
  // mkdtemp overwrites the trailing X's in place, so templ itself becomes the created folder's
  // path returned below.
  if (::mkdtemp(templ.data()) == nullptr) {
    // errno is copied before the exception is built so that nothing in between can change it.
    int e = errno;
    throw std::system_error(e, std::generic_category(), templ);
  }
  return templ;
}

std::optional<std::string> file_identity(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Device and inode together name one file, so two paths giving the same string reach the same
  // file, hard links included.
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

bool is_link(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

std::optional<std::string> resolved_path(const std::string& path) {
  std::error_code ec;
  // weakly_canonical resolves the existing leading part and appends the rest, so a path whose last
  // parts do not exist yet still resolves.
  std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  return p.string();
}

void remove_tree_quietly(const std::string& path) { remove_tree(path); }

}  // namespace arkvane::platform
