// Private folders and environment for the desktop tests, so that no test
// touches the real desktop, temp folder or PATH of the machine.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace arkvane::testing {

namespace fs = std::filesystem;

/// A fresh folder below the system temp folder, removed with its content.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& child) const { return path_ / child; }

 private:
  fs::path path_;
};

/// Sets (or with nullopt unsets) one environment variable for the lifetime
/// of the object, then puts the old value back.
class EnvOverride {
 public:
  EnvOverride(std::string name, const std::optional<std::string>& value);
  ~EnvOverride();
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

void write_file(const fs::path& path, const std::string& bytes, fs::perms perms = fs::perms(0644));
std::string read_file(const fs::path& path);
/// True when nothing at all (not even a dangling link) is at `path`.
bool nothing_at(const fs::path& path);

}  // namespace arkvane::testing
