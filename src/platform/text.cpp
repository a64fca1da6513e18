/*
 * Validates, repairs and measures UTF-8 text from child processes. utf8_seq_len is the one
 * validator: repair_utf8, trim_unicode and first_chars step through text by it, and decode_at is
 * only called on sequences it accepted. Child output goes through decode_system_text or
 * repair_utf8 first, then has its line ends turned into LF.
 */
#include "platform/text.h"

#include "platform/system_text.h"

namespace arkvane::platform {
namespace {

/// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t utf8_seq_len(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t len;
  char32_t min;
  if ((c & 0xE0) == 0xC0) len = 2, min = 0x80;
  else if ((c & 0xF0) == 0xE0) len = 3, min = 0x800;
  else if ((c & 0xF8) == 0xF0) len = 4, min = 0x10000;
  else return 0;
  if (i + len > s.size()) return 0;
  // 0x7F >> len keeps the lead byte's payload bits: the mask is 0x1F for len 2, 0x0F for 3 and
  // 0x07 for 4.
  char32_t cp = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below the minimum 0x80), values past U+10FFFF, and
  // surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

char32_t decode_at(std::string_view s, size_t i, size_t len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (len == 1) return c;
  char32_t cp = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D:
    case 0x1E: case 0x1F: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t n = utf8_seq_len(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

namespace {

/// CR LF and a lone CR as LF.
std::string unix_line_ends(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // CR LF yields one LF, because the LF after the CR is skipped.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string decode_child_output(std::string_view bytes) { return unix_line_ends(decode_system_text(bytes)); }

std::string decode_utf8_child_output(std::string_view bytes) { return unix_line_ends(repair_utf8(bytes)); }

std::string trim_unicode(std::string_view s) {
  size_t begin = 0, end = s.size();
  while (begin < end) {
    size_t n = utf8_seq_len(s, begin);
    if (n == 0 || !is_unicode_space(decode_at(s, begin, n))) break;
    begin += n;
  }
  while (end > begin) {
    // step back to the start of the last sequence
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t n = utf8_seq_len(s, start);
    if (n == 0 || start + n != end || !is_unicode_space(decode_at(s, start, n))) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string first_chars(std::string_view s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    size_t len = utf8_seq_len(s, i);
    // An invalid byte counts as one character, as repair_utf8 would make it a single U+FFFD.
    i += len ? len : 1;
    ++count;
  }
  return std::string(s.substr(0, i));
}

}  // namespace arkvane::platform
