// What the Windows tests of res\7z.exe need from the system: UTF-16 paths
// (long ones too), files written and read back, a folder's tree, and the
// archiver run as a real child process.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace arkvane::wintest {

std::wstring wide(const std::string& utf8);
std::string utf8(const std::wstring& wide);
/// A Windows path for a path of the machine wine runs on ("/tmp/x" → "Z:\tmp\x").
std::string windows_path_of(const std::string& unix_path);
/// `path` in the \\?\ form, so that long paths work.
std::wstring long_form(const std::string& path);

/// A fresh folder for one test under the run's scratch folder
/// (ARKVANE_TEST_SCRATCH).
std::string fresh_folder(const std::string& label);
/// res\7z.exe of the program folder under test (ARKVANE_WIN_DIST).
std::string archiver_exe();

void write_file(const std::string& path, const std::string& bytes);
std::optional<std::string> read_file(const std::string& path);
bool exists(const std::string& path);
void make_folder(const std::string& path);

/// Every entry below `folder`: relative '/'-separated UTF-8 name → the
/// file's content, or "<folder>" for a folder, "<link>" for a reparse point.
std::map<std::string, std::string> tree_of(const std::string& folder);

/// Whether this process can make a symbolic link that is there afterwards
/// (Windows needs Developer Mode or elevation; wine 8 reports one made and
/// makes none).
bool system_makes_links();

struct RunResult {
  unsigned long exit_code = 0;
  std::string out;  ///< bytes as the child wrote them (its ANSI code page)
  std::string err;
  bool timed_out = false;
};

/// Runs `exe` with `args` (UTF-8, quoted by Windows' rules) as a child with
/// its own pipes for stdout and stderr and stdin on NUL; waits at most
/// `timeout_ms`, then kills it. `env_extra` entries ("NAME=value") are set
/// for the child.
RunResult run(const std::string& exe, const std::vector<std::string>& args, unsigned long timeout_ms = 120000,
              const std::vector<std::string>& env_extra = {});

/// The command line `CommandLineToArgvW` splits back into exactly `args`.
std::wstring quoted_command_line(const std::vector<std::wstring>& args);

/// SHA-256 of `bytes`, as lower-case hex.
std::string sha256_hex(const std::string& bytes);

}  // namespace arkvane::wintest
