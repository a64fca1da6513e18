// What res/7z says on standard error, in one layout that the program reads:
//   WARNING: KEY: entry: what: source
//   ERROR: KEY: entry: what differs: source
// KEY is a plain ASCII word (it survives any code page); entry is empty where
// no entry is concerned.
//
// Every field (entry, what, source) is escaped, so that no name can end a
// line or forge one: a control character (bytes 0x00-0x1F and 0x7F) is
// written as \xNN (two upper-case hex digits), and so is a backslash that
// is followed by 'x' (as \x5C); any other backslash stands for itself. A
// reader turns every \xNN back into its byte and takes any other character
// as it is, which gives the original name back unambiguously.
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
  TooLarge,       ///< beyond a limit against hostile input (what: which limit)
  NotRemoved,     ///< what was written could not be removed again after a failure (entry: what stayed)
  NoLinks,        ///< the archive holds a symbolic link and the system makes none here (Windows)
  Unsupported,    ///< data in a form no decoder here reads (what: which form)
};

/// Why an entry was left out or changed while everything else matched.
enum class WarningKey {
  Skipped,     ///< no content a folder can hold (device, FIFO, socket, a link to nothing)
  Renamed,     ///< kept under another name (what: the path used)
  NoChecksum,  ///< a file without CRC or hash: its content could not be verified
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
    case ErrorKey::TooLarge: return "TOO_LARGE";
    case ErrorKey::NotRemoved: return "NOT_REMOVED";
    case ErrorKey::NoLinks: return "NO_LINKS";
    case ErrorKey::Unsupported: return "UNSUPPORTED";
  }
  return "DAMAGED";
}

inline const char* key_word(WarningKey k) {
  switch (k) {
    case WarningKey::Skipped: return "SKIPPED";
    case WarningKey::Renamed: return "RENAMED";
    case WarningKey::NoChecksum: return "NO_CHECKSUM";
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

/// Lines go out in UTF-8 (`-sccUTF-8`, as 7-Zip says it) instead of the
/// console's code page. Only Windows has a difference to make: the ANSI
/// code page there holds few of the names an archive may carry. Set once,
/// before any line is written.
inline bool output_in_utf8 = false;

#ifdef _WIN32
/// The text as lines go out: unchanged in UTF-8 (output_in_utf8), else in
/// the ANSI code page, as the program reads its children's
/// output (GetACP): composed first, and in code page 932 with the JIS
/// characters that text from outside Windows codes otherwise ("〜") in the
/// code page's own form; only characters it lacks become '?'.
std::string console_text(const std::string& utf8);
#else
inline const std::string& console_text(const std::string& utf8) { return utf8; }
#endif

/// One line on standard error, written whole (two threads' lines never mix).
/// Its fields must be escaped (escaped_field) where they hold names.
inline void print_line(const std::string& line) {
  std::fputs(console_text(line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

/// A field of a line, escaped as the layout above says.
inline std::string escaped_field(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool control = c < 0x20 || c == 0x7F;
    const bool ambiguous = c == '\\' && i + 1 < text.size() && text[i + 1] == 'x';
    if (control || ambiguous) {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

inline void print_error(ErrorKey key, const std::string& entry, const std::string& what,
                        const std::string& source) {
  print_line(std::string("ERROR: ") + key_word(key) + ": " + escaped_field(entry) + ": " + escaped_field(what) +
             ": " + escaped_field(source));
}

inline void print_error(const Finding& f, const std::string& source) {
  print_error(f.key, f.entry, f.what, source);
}

inline void print_warning(const std::string& key, const std::string& entry, const std::string& what,
                          const std::string& source) {
  print_line("WARNING: " + key + ": " + escaped_field(entry) + ": " + escaped_field(what) + ": " +
             escaped_field(source));
}

inline void print_warning(WarningKey k, const std::string& entry, const std::string& what,
                          const std::string& source) {
  print_warning(key_word(k), entry, what, source);
}

/// An indented line under an error, naming what one decoder found.
inline void print_detail(const std::string& decoder, const std::string& entry, const std::string& what) {
  print_line("  " + decoder + ": " + (entry.empty() ? "" : escaped_field(entry) + ": ") + escaped_field(what));
}

}  // namespace arkvane::archiver
