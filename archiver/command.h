// The command itself, apart from how the system hands over its arguments.
#pragma once

#include <string>
#include <vector>

namespace arkvane::archiver {

/// Runs the command line that follows the program's name (UTF-8 strings)
/// and returns the exit code (exit_code.h).
int run_command_line(std::vector<std::string> args);

}  // namespace arkvane::archiver
