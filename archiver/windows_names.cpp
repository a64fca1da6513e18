/*
 * Rewrites one path component so Windows can store it. Forbidden and control characters, and
 * trailing dots and blanks, become '_'. A reserved device stem gets a '_' before its extension.
 */
#include "windows_names.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace arkvane::archiver {
namespace {

bool reserved_stem(std::string stem) {
  // "CON .txt" is CON too: blanks before the extension do not count.
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  // Uppercased, so "nul" matches. Only COM or LPT followed by one digit 1 to 9 counts, so "COM0"
  // and "COM10" pass.
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* d : kDevices)
    if (stem == d) return true;
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

std::string windows_component(const std::string& component) {
  std::string out = component;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || std::string_view(":*?\"<>|\\").find(c) != std::string_view::npos) c = '_';
  }
  for (size_t i = out.size(); i > 0 && (out[i - 1] == '.' || out[i - 1] == ' '); --i) out[i - 1] = '_';
  // The stem ends at the first dot, so "con.tar.gz" becomes "con_.tar.gz" and "aux" becomes
  // "aux_".
  const size_t dot = std::min(out.find('.'), out.size());
  if (reserved_stem(out.substr(0, dot))) return out.substr(0, dot) + "_" + out.substr(dot);
  return out;
}

}  // namespace arkvane::archiver
