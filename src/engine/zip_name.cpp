#include "engine/zip_name.h"

#include <filesystem>
#include <system_error>

#include "platform/utf16.h"

namespace fs = std::filesystem;

namespace arkvane {

std::string zip_stem_for(const std::string& archive_file_name, bool volume_set) {
  const size_t dot = archive_file_name.rfind('.');
  std::string stem =
      dot == std::string::npos || dot == 0 ? archive_file_name : archive_file_name.substr(0, dot);
  if (!volume_set) return stem;
  size_t digits = stem.size();
  while (digits > 0 && stem[digits - 1] >= '0' && stem[digits - 1] <= '9') --digits;
  constexpr std::string_view part = ".part";
  if (digits == stem.size() || digits <= part.size()) return stem;  // nothing would be left of the name
  std::string before = stem.substr(digits - part.size(), part.size());
  for (char& c : before) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return before == part ? stem.substr(0, digits - part.size()) : stem;
}

std::string numbered_zip_path(const std::string& first_choice, int n) {
  if (n <= 1) return first_choice;
  constexpr std::string_view ext = ".zip";
  const bool has_ext = first_choice.size() >= ext.size() &&
                       first_choice.compare(first_choice.size() - ext.size(), ext.size(), ext) == 0;
  const std::string stem = has_ext ? first_choice.substr(0, first_choice.size() - ext.size())
                                   : first_choice;
  return stem + " (" + std::to_string(n) + ")" + std::string(ext);
}

std::optional<std::string> first_free_zip_path(const std::string& first_choice, int& n) {
  for (; n <= ZIP_NAME_TRIES; ++n) {
    std::string candidate = numbered_zip_path(first_choice, n);
    std::error_code ec;
    // symlink_status: a link counts as taken even when it leads nowhere,
    // since packing to its name would write where it points. A name that
    // cannot be looked at is handed on: the packer then says why.
    if (!fs::exists(fs::symlink_status(platform::fs_path(candidate), ec))) return candidate;
  }
  return std::nullopt;
}

}  // namespace arkvane
