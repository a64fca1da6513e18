/*
 * Backs the test helpers: a unique scratch folder whose tree is removed on destruction, a
 * one-variable environment override that restores the old value, and whole-file binary reads and
 * writes that throw on failure.
 */
#include "scratch_env.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/paths.h"

namespace arkvane::testing {

ScratchDir::ScratchDir()
    : path_(platform::make_unique_dir(platform::temp_dir(), "arkvane_desktop_test_")) {}

ScratchDir::~ScratchDir() { platform::remove_tree_quietly(path_.string()); }

EnvOverride::EnvOverride(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // The old value is saved before any change; if the variable was unset, old_ stays empty and the
  // destructor unsets it again.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

EnvOverride::~EnvOverride() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

void write_file(const fs::path& path, const std::string& bytes, fs::perms perms) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  // The stream is checked after close, so a failure while flushing also throws; the permissions
  // are applied only after the bytes are written.
  if (!out) throw std::runtime_error("cannot write " + path.string());
  fs::permissions(path, perms);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool nothing_at(const fs::path& path) {
  std::error_code ec;
  // The type is not_found only when nothing exists at the path; other errors give false.
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

}  // namespace arkvane::testing
