#include "ui/fonts.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "ui/theme.h"

namespace arkvane::ui {
namespace {

std::string& chosen() {
  static std::string family = FONT_UI;
  return family;
}

#ifdef _WIN32
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
#endif

}  // namespace

void settle_ui_font_family([[maybe_unused]] TkHost& tk) {
#ifdef _WIN32
  // Windows' own Japanese UI faces first, newest first; then the free
  // families a wine or a Japanese-enabled system commonly has.
  static const char* const kStandIns[] = {
      "Yu Gothic UI", "Meiryo UI",       "Meiryo",      "MS UI Gothic", "Noto Sans CJK JP",
      "Noto Sans JP", "Source Han Sans JP", "IPAexGothic", "IPAGothic",    "TakaoGothic",
  };
  Word listed = tk.call_obj({"font", "families"});
  int count = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(tk.interp(), listed.obj(), &count, &items) != TCL_OK) return;
  std::vector<std::string> installed;
  for (int i = 0; i < count; ++i) installed.push_back(lower(text_of(items[i])));
  for (const char* family : kStandIns) {
    if (std::find(installed.begin(), installed.end(), lower(family)) != installed.end()) {
      chosen() = family;
      return;
    }
  }
  chosen() = FONT_UI;  // none: Tk's per-character fallback is all there is
#endif
}

const std::string& ui_font_family() { return chosen(); }

}  // namespace arkvane::ui
