#include "ui/path_exists.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/utf16.h"
#else
#include <sys/stat.h>
#endif

namespace arkvane::ui {

bool path_exists(const std::string& utf8_path) {
#ifdef _WIN32
  // The wide call: the narrow one would read the name in the ANSI code page.
  return GetFileAttributesW(platform::to_utf16(utf8_path).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  struct stat st;
  return ::stat(utf8_path.c_str(), &st) == 0;
#endif
}

}  // namespace arkvane::ui
