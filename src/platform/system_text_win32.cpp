#include "platform/system_text.h"

#include <windows.h>

#include <climits>

#include "platform/utf16.h"

namespace arkvane::platform {
namespace {

/// One character's bytes converted, or nothing when they are not valid in
/// the code page.
bool convert(UINT code_page, const char* bytes, int n, std::wstring& into) {
  int len = ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes, n, nullptr, 0);
  if (len <= 0) return false;
  const size_t at = into.size();
  into.resize(at + static_cast<size_t>(len));
  ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes, n, into.data() + at, len);
  return true;
}

}  // namespace

std::string decode_system_text(std::string_view bytes) {
  const UINT code_page = ::GetACP();
  if (code_page == CP_UTF8) return repair_utf8(bytes);
  if (bytes.empty()) return {};
  std::wstring text;
  // Valid text (the usual case) in one call.
  if (bytes.size() <= INT_MAX && convert(code_page, bytes.data(), static_cast<int>(bytes.size()), text))
    return to_utf8(text);
  // Otherwise character by character (one byte, or a lead byte and its
  // trail byte in CP932 and the other double-byte code pages), so that an
  // invalid sequence costs one U+FFFD and the rest still reads.
  text.clear();
  for (size_t i = 0; i < bytes.size();) {
    const bool lead = ::IsDBCSLeadByteEx(code_page, static_cast<BYTE>(bytes[i]));
    if (lead && i + 1 < bytes.size() && convert(code_page, bytes.data() + i, 2, text)) {
      i += 2;
    } else if (!lead && convert(code_page, bytes.data() + i, 1, text)) {
      i += 1;
    } else {
      text += L'\xFFFD';
      i += 1;
    }
  }
  return to_utf8(text);
}

}  // namespace arkvane::platform
