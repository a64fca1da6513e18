// The lines res/7z prints on standard error, shared by extraction and packing:
//   WARNING: KEY: entry: what: source
//   ERROR: KEY: entry: what differs: source      (at most one, on failure)
// The engine reads KEY (a plain ASCII word) and turns it into its own words.
#pragma once

#include <string>

namespace arkvane::archiver {

enum class Key {
  Checksum,
  Missing,
  Short,
  Damaged,
  Encrypted,
  NotRar,
  MissingVolume,
  NoSpace,
  NoAccess,
  Exists,
};

/// The word written for `key` ("NO_SPACE"...).
const char* key_word(Key key);

/// The key for a failed system call: NO_SPACE for ENOSPC, EDQUOT and EFBIG,
/// NO_ACCESS for EACCES and EPERM, DAMAGED for anything else.
Key key_for_errno(int err);

/// `ERROR: KEY: entry: what: source` on standard error; `entry` may be empty.
void print_error(Key key, const std::string& entry, const std::string& what,
                 const std::string& source);

/// `WARNING: KEY: entry: what: source` on standard error.
void print_warning(const std::string& key, const std::string& entry, const std::string& what,
                   const std::string& source);
/// `WARNING: text` on standard error, for a text already laid out.
void print_warning(const std::string& text);

}  // namespace arkvane::archiver
