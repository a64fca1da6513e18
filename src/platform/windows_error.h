// The system's own words for a Windows error code, in UTF-8 and in the
// user's language, for the messages the program shows.
#pragma once
#ifdef _WIN32

#include <string>
#include <system_error>

namespace arkvane::platform {

/// FormatMessage's text for `code` (a GetLastError() value or an HRESULT),
/// without the line end it adds; "error N" when the system has none.
std::string windows_error_text(unsigned long code);

/// An error category whose message() is windows_error_text(), so that a
/// std::system_error thrown with it reads as the system's reason.
const std::error_category& windows_category();

/// std::system_error for the calling thread's last error, what() being
/// "`context`: reason".
std::system_error last_windows_error(const std::string& context);

}  // namespace arkvane::platform

#endif
