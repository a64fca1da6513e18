// Running a command from a test: stdin on the null device, output kept.
#pragma once

#include <string>
#include <vector>

namespace arkvane::testing {

struct CommandResult {
  int exit_code = -1;  ///< exit status, or 128 + signal
  std::string out, err;
};

/// Runs argv (argv[0] looked up on PATH) and waits for it, killing it after
/// `timeout_s` seconds (the result then has exit_code -1).
CommandResult run_command(const std::vector<std::string>& argv, int timeout_s = 60);

/// `archiver` x ARCHIVE -oFOLDER -y with `env` ("NAME=value": test seams)
/// added to its environment.
CommandResult extract_with(const std::string& archiver, const std::vector<std::string>& env,
                           const std::string& archive, const std::string& folder, int timeout_s = 60);

/// Starts argv in the background with stdin on the null device and output
/// discarded; returns its pid.
int start_command(const std::vector<std::string>& argv);

/// Whether this machine lets a command have a private mount namespace with
/// a tmpfs of its own (`unshare -m`): not inside a chroot, for one.
bool private_mounts_work();

/// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);

}  // namespace arkvane::testing
