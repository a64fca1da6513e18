/*
 * Decides whether a folder is the package's by checking that the marker file sits in it as a
 * regular file.
 */
#include "platform/installation.h"

#include <filesystem>
#include <system_error>

#include "platform/utf16.h"

namespace arkvane::platform {

bool installed_from_package(const std::string& program_dir) {
  if (program_dir.empty()) return false;
  std::error_code ec;
  const auto marker = fs_path(program_dir) / fs_path(std::string(PACKAGE_MARKER));
  // symlink_status never follows a link, so a link named like the marker reads as a link; a failed
  // lookup sets ec and reads as not regular, so both give false.
  return std::filesystem::symlink_status(marker, ec).type() == std::filesystem::file_type::regular;
}

}  // namespace arkvane::platform
