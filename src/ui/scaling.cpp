// The window's pixel sizes on a desktop that draws larger than 96 DPI.
#include <algorithm>
#include <cmath>

#include "ui/app.h"
#include "ui/display_scale.h"
#include "ui/theme.h"

namespace arkvane::ui {

double layout_scale(double dpi) {
  const double steps = std::ceil((dpi / 96.0 - 0.05) * 4.0 - 1e-9);
  return std::max(1.0, steps / 4.0);
}

void ArkvaneApp::_apply_display_scale() {
  // Points become pixels through "tk scaling" (pixels per point); Tk takes
  // it from the screen, which knows nothing of the desktop's Xft.dpi. Plain
  // pixel sizes (the window, columns, margins, wrap lengths) grow by the
  // layout's step so that text that grew still fits.
  const double dpi = desktop_dpi(tk_);
  tk_.call({"tk", "scaling", dpi / 72.0});
  ui_scale = layout_scale(dpi);
}

int ArkvaneApp::px(int pixels) const {
  return static_cast<int>(std::lround(pixels * ui_scale));
}

Word ArkvaneApp::px(int before, int after) const {
  Tcl_Obj* pair[] = {Tcl_NewIntObj(px(before)), Tcl_NewIntObj(px(after))};
  return Word(Tcl_NewListObj(2, pair));
}

int ArkvaneApp::content_width() const {
  return px(WINDOW_SIZE) - px(SIDEBAR_WIDTH) - 1;  // the border stays one pixel
}

}  // namespace arkvane::ui
