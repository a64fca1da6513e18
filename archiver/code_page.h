// Names that RAR 2.x/3.x archives store only in the packing machine's code
// page, decoded to UTF-8.
#pragma once

#include <optional>
#include <string>

namespace arkvane::archiver {

/// `bytes` in the code page `name` ("CP932", "CP437") as UTF-8; nothing
/// when a byte sequence is not valid in it or the code page is unknown.
std::optional<std::string> code_page_to_utf8(const char* name, const std::string& bytes);

}  // namespace arkvane::archiver
