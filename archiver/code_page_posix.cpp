/*
 * Converts a name's bytes from a named code page to UTF-8 with iconv; any byte sequence it cannot
 * convert fails the whole name.
 */
#include "code_page.h"

#include <iconv.h>

namespace arkvane::archiver {

std::optional<std::string> code_page_to_utf8(const char* name, const std::string& s) {
  iconv_t cd = ::iconv_open("UTF-8", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(s.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(s.data());
  size_t inleft = s.size(), outleft = out.size();
  char* o = out.data();
  const size_t rc = ::iconv(cd, &in, &inleft, &o, &outleft);
  ::iconv_close(cd);
  // Leftover input means conversion stopped early, so nothing is returned rather than a truncated
  // name.
  if (rc == static_cast<size_t>(-1) || inleft) return std::nullopt;
  // Drops the unused tail: "AB" gets a 12-byte buffer, 2 bytes are written, 10 are left, so the
  // result is resized to 2.
  out.resize(out.size() - outleft);
  return out;
}

}  // namespace arkvane::archiver
