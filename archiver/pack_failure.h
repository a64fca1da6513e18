// Why packing stopped, in the terms of the error line (report.h).
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

#include "native_file.h"
#include "report.h"

namespace arkvane::archiver {

/// Thrown wherever packing cannot go on; main prints it as the one error line.
struct PackFailure : std::runtime_error {
  PackFailure(Key k, std::string e, const std::string& w)
      : std::runtime_error(w), key(k), entry(std::move(e)) {}
  Key key;
  std::string entry;  ///< path inside the folder, empty when no entry is concerned
};

/// A failed system call on `entry`: the key follows the error code
/// (errno, or GetLastError() on Windows).
inline PackFailure system_failure(int err, std::string entry, const std::string& doing) {
  return PackFailure(key_for_system_error(err), std::move(entry), doing + ": " + system_error_text(err));
}

}  // namespace arkvane::archiver
