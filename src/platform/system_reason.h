// Why the system refused a file operation, in the user's words.
//
// The rule: the common causes below are told in Japanese, whichever system
// said them (an errno value or a Windows error code); every other reason
// keeps the system's own words, which say more than a guess would. The one
// table of causes and codes is in system_reason.cpp.
#pragma once

#include <optional>
#include <string>
#include <system_error>

namespace arkvane::platform {

/// The causes the program names in Japanese.
enum class FailureCause {
  NotAFolder,       ///< a part of the path is a file (ENOTDIR, ERROR_DIRECTORY)
  IsAFolder,        ///< a folder where a file was meant (EISDIR)
  NoPermission,     ///< EACCES, EPERM, ERROR_ACCESS_DENIED
  ReadOnly,         ///< read-only file system or write-protected medium
  NoSpace,          ///< the disk or the quota is full
  NotFound,         ///< nothing at the path
  NameTooLong,      ///< a name or the whole path is too long
  InUse,            ///< another program holds the file
  Exists,           ///< something of that name is there already
  OtherFileSystem,  ///< a move that would cross file systems (EXDEV)
  NoTrash,          ///< the drive or mount has no trash (told by the trash itself)
};

/// The Japanese words for a cause, without a path.
const char* cause_text(FailureCause cause);

/// The cause an errno value stands for, if it is a common one.
std::optional<FailureCause> cause_of_errno(int error_number);

/// The cause a Windows error code stands for (a GetLastError() value, or an
/// HRESULT that wraps one), if it is a common one.
std::optional<FailureCause> cause_of_windows_error(unsigned long code);

/// The reason for an errno value: the cause's Japanese words, else the
/// system's text (strerror).
std::string errno_reason(int error_number);

/// The reason for an error code from the C++ library: errno values in the
/// generic category (and in the system category on POSIX), Windows error
/// codes in the system category on Windows.
std::string system_reason(const std::error_code& ec);

#ifdef _WIN32
/// The reason for a Windows error code: the cause's Japanese words, else
/// the system's own text (FormatMessage, in UTF-8).
std::string windows_reason(unsigned long code);
#endif

}  // namespace arkvane::platform
