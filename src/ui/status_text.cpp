#include "ui/status_text.h"

#include <algorithm>
#include <vector>

namespace arkvane::ui {
namespace {

inline constexpr const char* ELLIPSIS = "…";

/// Byte offsets at which the characters of a UTF-8 text begin, and its end.
std::vector<size_t> character_starts(const std::string& text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  starts.push_back(text.size());
  return starts;
}

/// The number of characters of the extension at the end of `text`
/// (".rar"), 0 when its last name has none. A dot that begins the name or
/// follows a blank starts no extension, nor does one far from the end.
size_t extension_length(const std::string& text, const std::vector<size_t>& starts) {
  const size_t count = starts.size() - 1;
  constexpr size_t kLongest = 10;
  for (size_t n = 1; n <= std::min(count, kLongest + 1); ++n) {
    const char c = text[starts[count - n]];
    if (c == '/' || c == ' ') return 0;
    if (c == '.') {
      if (n == count) return 0;
      const char before = text[starts[count - n - 1]];
      return (before == '/' || before == ' ') ? 0 : n;
    }
  }
  return 0;
}

}  // namespace

std::string fit_in_middle(const std::string& text, int room, const MeasureText& width) {
  if (width(text) <= room) return text;
  const std::vector<size_t> starts = character_starts(text);
  const size_t count = starts.size() - 1;
  const size_t extension = extension_length(text, starts);
  // `kept` characters of the text: half of them from its end (never fewer
  // than the extension), the rest from its beginning.
  auto shortened = [&](size_t kept) {
    const size_t tail = std::min(count, std::max(extension, kept / 2));
    const size_t head = kept > tail ? std::min(kept - tail, count - tail) : 0;
    return text.substr(0, starts[head]) + ELLIPSIS + text.substr(starts[count - tail]);
  };
  // Each kept character widens the text, so the longest one that fits is
  // found by halving.
  size_t fits = 0, too_wide = count;
  while (too_wide - fits > 1) {
    const size_t mid = fits + (too_wide - fits) / 2;
    if (width(shortened(mid)) <= room)
      fits = mid;
    else
      too_wide = mid;
  }
  return shortened(fits);
}

}  // namespace arkvane::ui
