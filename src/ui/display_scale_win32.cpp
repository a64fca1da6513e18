#include <windows.h>

#include "ui/display_scale.h"

namespace arkvane::ui {

double desktop_dpi(TkHost&) {
  // Tk reads the resolution once, from the screen's device context, and so
  // does this: the manifest makes the program system-DPI-aware, so the
  // value is the desktop's scale (120 at 125 %, 144 at 150 %) and Windows
  // does not stretch the window's bitmap.
  HDC screen = GetDC(nullptr);
  if (!screen) return 96.0;
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96.0;
}

}  // namespace arkvane::ui
