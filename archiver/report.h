// What res/7z says on standard error, in one layout that the program reads:
//   WARNING: KEY: entry: what: source
//   ERROR: KEY: entry: what differs: source
// KEY is a plain ASCII word (it survives any code page); entry is empty where
// no entry is concerned.
#pragma once

#include <cerrno>
#include <cstdio>
#include <string>

namespace arkvane::archiver {

/// The reasons an extraction or a packing fails.
enum class ErrorKey {
  Checksum,       ///< an entry's data differs from the checksum its header records
  Missing,        ///< an entry the headers list was not written
  Short,          ///< an entry's size differs from the size its header records
  Damaged,        ///< the archive cannot be read, or holds what its headers do not list
  Encrypted,      ///< a password would be needed
  NotRar,         ///< no RAR signature where one must be
  MissingVolume,  ///< a volume of the set is not there (entry: its file name)
  NoSpace,        ///< the destination ran out of room
  NoAccess,       ///< reading or writing was refused
  Exists,         ///< the destination exists and is never replaced
  NotFound,       ///< the archive itself is not there
  NotRemoved,     ///< what was written could not be removed again after a failure (entry: what stayed)
};

/// Why an entry was left out or changed while everything else matched.
enum class WarningKey {
  Skipped,     ///< cannot be held in a folder (device, FIFO, socket, a file over a folder)
  Replaced,    ///< a later entry of the same name replaced this one
  Renamed,     ///< written under another name (what: the name used)
  NoChecksum,  ///< a file without CRC or hash: its content could not be verified
  Version,     ///< an older version of a file, left out as extraction does by default
};

inline const char* key_word(ErrorKey k) {
  switch (k) {
    case ErrorKey::Checksum: return "CHECKSUM";
    case ErrorKey::Missing: return "MISSING";
    case ErrorKey::Short: return "SHORT";
    case ErrorKey::Damaged: return "DAMAGED";
    case ErrorKey::Encrypted: return "ENCRYPTED";
    case ErrorKey::NotRar: return "NOT_RAR";
    case ErrorKey::MissingVolume: return "MISSING_VOLUME";
    case ErrorKey::NoSpace: return "NO_SPACE";
    case ErrorKey::NoAccess: return "NO_ACCESS";
    case ErrorKey::Exists: return "EXISTS";
    case ErrorKey::NotFound: return "NOT_FOUND";
    case ErrorKey::NotRemoved: return "NOT_REMOVED";
  }
  return "DAMAGED";
}

inline const char* key_word(WarningKey k) {
  switch (k) {
    case WarningKey::Skipped: return "SKIPPED";
    case WarningKey::Replaced: return "REPLACED";
    case WarningKey::Renamed: return "RENAMED";
    case WarningKey::NoChecksum: return "NO_CHECKSUM";
    case WarningKey::Version: return "VERSION";
  }
  return "SKIPPED";
}

using Key = ErrorKey;

/// The key for a failed write or read: room and permission have keys of
/// their own, so that a full disk never reads as a damaged archive.
inline ErrorKey key_for_errno(int err, ErrorKey otherwise = ErrorKey::Damaged) {
  switch (err) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG: return ErrorKey::NoSpace;
    case EACCES:
    case EPERM:
    case EROFS: return ErrorKey::NoAccess;
    default: return otherwise;
  }
}

/// One finding: what the error line (or a warning line) says.
struct Finding {
  ErrorKey key = ErrorKey::Damaged;
  std::string entry;
  std::string what;
};

#ifdef _WIN32
/// The text in the ANSI code page, as the program reads its children's
/// output (GetACP); characters outside it become '?'.
std::string console_text(const std::string& utf8);
#else
inline const std::string& console_text(const std::string& utf8) { return utf8; }
#endif

/// One line on standard error, written whole (two threads' lines never mix).
inline void print_line(const std::string& line) {
  std::fputs(console_text(line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

inline void print_error(ErrorKey key, const std::string& entry, const std::string& what,
                        const std::string& source) {
  print_line(std::string("ERROR: ") + key_word(key) + ": " + entry + ": " + what + ": " + source);
}

inline void print_error(const Finding& f, const std::string& source) {
  print_error(f.key, f.entry, f.what, source);
}

/// `WARNING: text`, for a text already laid out.
inline void print_warning(const std::string& text) { print_line("WARNING: " + text); }

inline void print_warning(const std::string& key, const std::string& entry, const std::string& what,
                          const std::string& source) {
  print_warning(key + ": " + entry + ": " + what + ": " + source);
}

inline void print_warning(WarningKey k, const std::string& entry, const std::string& what,
                          const std::string& source) {
  print_warning(key_word(k), entry, what, source);
}

}  // namespace arkvane::archiver
