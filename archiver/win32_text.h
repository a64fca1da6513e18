// Text at the edges of the Windows system: the archiver keeps UTF-8
// strings inside and speaks UTF-16 to the system, and the ANSI code page to
// the program that reads its output.
#pragma once

#include <string>

namespace arkvane::archiver {

std::wstring wide(const std::string& utf8);
std::string utf8(const std::wstring& wide);
/// `utf8` in the ANSI code page (GetACP); what it cannot hold becomes '?'.
std::string ansi(const std::string& utf8);
/// An absolute path in the `\\?\` form, so that paths longer than
/// MAX_PATH work and no name is reinterpreted ('/' becomes '\', "." and
/// ".." are resolved against the current folder first).
std::wstring long_path(const std::string& utf8_path);
/// `utf8` in upper case as the file system compares names (the invariant
/// locale's simple mapping), for telling which names Windows takes as one.
std::string fold_case(const std::string& utf8);
/// The system's message for a GetLastError() code, in UTF-8.
std::string win32_error_text(unsigned long err);

}  // namespace arkvane::archiver
