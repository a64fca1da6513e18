// Shared by the Windows platform tests: where the helper program lies, a
// scratch folder of each test's own, and UTF-8/UTF-16 at the edges.
#pragma once

#include <windows.h>

#include <string>

#include "platform/paths.h"
#include "platform/utf16.h"

namespace arkvane::wintest {

/// The helper program (test_child.cpp), built beside the tests.
inline std::string test_child() { return platform::get_base_dir() + "\\arkvane_test_child.exe"; }

/// A new empty folder inside the run's scratch folder (which lies on the
/// same file system as the recycle bin's backing folder).
std::string scratch_folder(const std::string& name);

/// The Windows path of a Unix path (wine's Z: drive).
std::string from_unix(const std::string& unix_path);

std::string read_all(const std::string& path);
void write_all(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
/// Copies the helper program to `path` (the stubs are it under another name).
void copy_test_child(const std::string& path);
/// Makes every folder along `path`.
void make_folders(const std::string& path);

}  // namespace arkvane::wintest
