// The Unix st_mode values a ZIP made by Unix carries in its external
// attributes; the same numbers on every system the archiver is built for.
#pragma once

#include <cstdint>

namespace arkvane::archiver {

inline constexpr uint32_t kUnixTypeMask = 0170000;
inline constexpr uint32_t kUnixFolder = 0040000;
inline constexpr uint32_t kUnixFile = 0100000;
inline constexpr uint32_t kUnixLink = 0120000;

}  // namespace arkvane::archiver
