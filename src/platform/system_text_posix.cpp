/*
 * Decodes bytes from the locale's character set into UTF-8 with iconv, converting through a
 * 4096-byte buffer and writing U+FFFD for each byte iconv cannot convert.
 */
#include "platform/system_text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>

namespace arkvane::platform {

std::string decode_system_text(std::string_view bytes) {
  const char* codeset = nl_langinfo(CODESET);
  if (!codeset || !std::strcmp(codeset, "UTF-8") || !std::strcmp(codeset, "ANSI_X3.4-1968"))
    return repair_utf8(bytes);  // the C locale says ASCII; UTF-8 is the better guess
  iconv_t cd = iconv_open("UTF-8", codeset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return repair_utf8(bytes);
  std::string out;
  char buf[4096];
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (in_left > 0) {
    char* o = buf;
    size_t o_left = sizeof buf;
    size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf, static_cast<size_t>(o - buf));
    // E2BIG only means buf is full and another round follows; any other failure, such as an
    // invalid or truncated sequence, costs one U+FFFD and one skipped byte.
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      out += "\xEF\xBF\xBD";  // undecodable byte: replace and go on
      ++in;
      --in_left;
    }
  }
  iconv_close(cd);
  return out;
}


}  // namespace arkvane::platform
