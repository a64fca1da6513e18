/*
 * Builds error and warning lines for standard error. key_word turns a key into its fixed word,
 * key_for_errno picks a key for an errno value, and the print functions assemble each whole line
 * before writing it.
 */
#include "report.h"

#include <cerrno>
#include <cstdio>

namespace arkvane::archiver {

const char* key_word(Key key) {
  switch (key) {
    case Key::Checksum: return "CHECKSUM";
    case Key::Missing: return "MISSING";
    case Key::Short: return "SHORT";
    case Key::Damaged: return "DAMAGED";
    case Key::Encrypted: return "ENCRYPTED";
    case Key::NotRar: return "NOT_RAR";
    case Key::MissingVolume: return "MISSING_VOLUME";
    case Key::NoSpace: return "NO_SPACE";
    case Key::NoAccess: return "NO_ACCESS";
    case Key::Exists: return "EXISTS";
  }
  // This is reached only for a value outside the listed cases.
  return "DAMAGED";
}

Key key_for_errno(int err) {
  switch (err) {
    // Room and permission errors get keys of their own; any other errno counts as damage.
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return Key::NoSpace;
    case EACCES:
    case EPERM: return Key::NoAccess;
    default: return Key::Damaged;
  }
}

// One fputs per line: a line is never interleaved with another writer's.
void print_error(Key key, const std::string& entry, const std::string& what,
                 const std::string& source) {
  // The fields are joined with ": " as given, so an empty entry leaves two separators side by
  // side.
  const std::string line =
      std::string("ERROR: ") + key_word(key) + ": " + entry + ": " + what + ": " + source + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void print_warning(const std::string& key, const std::string& entry, const std::string& what,
                   const std::string& source) {
  print_warning(key + ": " + entry + ": " + what + ": " + source);
}

void print_warning(const std::string& text) {
  const std::string line = "WARNING: " + text + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace arkvane::archiver
