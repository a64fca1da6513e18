// The decoders a test runs an archive through: libarchive, for RAR5 and
// RAR4, and libunarr, the second decoder of RAR4, which takes over when
// libarchive's output is damaged on purpose (a test seam of res/7z).
#pragma once

#include <utility>
#include <vector>

#include "rar_writer.h"

namespace arkvane::testing {

/// (format, environment entry) for each decoder a format has.
inline std::vector<std::pair<RarOptions::Format, const char*>> decoder_cases() {
  using F = RarOptions::Format;
  return {{F::Rar5, "ARKVANE_7Z_TEST_DAMAGE_LIBARCHIVE=0"},
          {F::Rar4, "ARKVANE_7Z_TEST_DAMAGE_LIBARCHIVE=0"},
          {F::Rar4, "ARKVANE_7Z_TEST_DAMAGE_LIBARCHIVE=libarchive"}};
}

}  // namespace arkvane::testing
