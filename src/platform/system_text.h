// Bytes in the system's own character set, turned into UTF-8 (inside the
// platform library; text.h is the public face).
#pragma once

#include <string>
#include <string_view>

namespace arkvane::platform {

/// Decodes bytes from the system's character set: the locale's on POSIX,
/// the ANSI code page (GetACP) on Windows. Every byte sequence that is not
/// valid there becomes U+FFFD.
std::string decode_system_text(std::string_view bytes);

/// Valid UTF-8 kept, every other byte U+FFFD.
std::string repair_utf8(std::string_view bytes);

}  // namespace arkvane::platform
