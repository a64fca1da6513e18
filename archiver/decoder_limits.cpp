#include "decoder_limits.h"

#include <cstdio>
#include <cstdlib>

namespace arkvane::archiver {
namespace {

/// Test seam: ARKVANE_7Z_TEST_DICTIONARY_LIMIT (bytes) replaces the limit,
/// so that a test can send a huge dictionary past the headers' check and
/// show what the decoders do with it on their own.
uint64_t dictionary_limit() {
  const char* v = std::getenv("ARKVANE_7Z_TEST_DICTIONARY_LIMIT");
  if (v && *v) return std::strtoull(v, nullptr, 10);
  return kMaxDictionary;
}

/// "4 GiB", "512 MiB", "1.5 GiB": a size for a message.
std::string binary_size(uint64_t bytes) {
  static const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  while (v >= 1024 && u < 4) {
    v /= 1024;
    ++u;
  }
  char s[32];
  if (u == 0 || v == static_cast<double>(static_cast<uint64_t>(v))) std::snprintf(s, sizeof s, "%.0f %s", v, units[u]);
  else std::snprintf(s, sizeof s, "%.1f %s", v, units[u]);
  return s;
}

}  // namespace

std::optional<Finding> dictionary_beyond_limit(const RarListing& listing) {
  const uint64_t limit = dictionary_limit();
  for (const auto& e : listing.entries)
    if (e.dictionary > limit)
      return Finding{ErrorKey::TooLarge, e.name,
                     "its header asks for a " + binary_size(e.dictionary) +
                         " dictionary; more than " + binary_size(limit) +
                         " (the most RAR 5 and RAR 6 write) is not read, as the decoder would take that much memory"};
  return std::nullopt;
}

}  // namespace arkvane::archiver
