// A folder's content as a comparable value.
#pragma once

#include <filesystem>
#include <map>
#include <functional>
#include <string>

#include "run_command.h"

namespace arkvane::testing {

/// Bytes that do not compress, the same for the same seed.
inline std::string pseudo_random(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = static_cast<char>(seed >> 16);
  }
  return s;
}

/// Short content stands for itself; long content by its size and hash, so
/// that a failure message stays readable.
inline std::string digest(const std::string& data) {
  if (data.size() <= 64) return data;
  return "<" + std::to_string(data.size()) + " bytes, hash " +
         std::to_string(std::hash<std::string>{}(data)) + ">";
}

/// Relative path → "file:<bytes>", "dir" or "link:<target>"; links are never followed.
inline std::map<std::string, std::string> tree_of(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> t;
  if (!fs::exists(root)) return t;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) t[rel] = "link:" + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) t[rel] = "dir";
    else t[rel] = "file:" + digest(read_file(it->path().string()));
  }
  return t;
}

}  // namespace arkvane::testing
