// Text taken from child processes.
#pragma once

#include <string>
#include <string_view>

namespace arkvane::platform {

/// Turns bytes written by a child into UTF-8 text: decoded from the
/// locale's character set (UTF-8 here; the ANSI code page, GetACP, on
/// Windows), every byte sequence that is not
/// valid there becoming U+FFFD, so that decoding never fails. CR LF and
/// a lone CR become LF.
std::string decode_child_output(std::string_view bytes);

/// The same for a child told to write UTF-8 whatever the system's
/// character set (res/7z's -sccUTF-8): invalid sequences become U+FFFD.
std::string decode_utf8_child_output(std::string_view bytes);

/// Removes every Unicode white-space character (ASCII blanks, U+00A0,
/// U+3000, U+2000..U+200A, U+2028/2029, U+0085, U+1680, U+202F, U+205F...)
/// from both ends of UTF-8 text.
std::string trim_unicode(std::string_view utf8);

/// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(std::string_view utf8, size_t n);

}  // namespace arkvane::platform
