#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <tk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "ui/display_scale.h"

namespace arkvane::ui {

std::optional<double> xft_dpi(const char* resources) {
  if (!resources || !*resources) return std::nullopt;
  XrmInitialize();
  XrmDatabase db = XrmGetStringDatabase(resources);
  if (!db) return std::nullopt;
  // Looked up as Xft itself does, so "*dpi" counts as well as "Xft.dpi".
  char* type = nullptr;
  XrmValue value{};
  std::optional<double> dpi;
  if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
    const std::string text(value.addr);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (end != text.c_str() && end && *end == '\0' && std::isfinite(v) && v >= 24 && v <= 2000)
      dpi = v;
  }
  XrmDestroyDatabase(db);
  return dpi;
}

double desktop_dpi(TkHost& tk) {
  if (Tk_Window main = Tk_MainWindow(tk.interp())) {
    // The resource text as it was when Tk opened the display; xrdb sets it
    // on the root window, where the desktop's settings daemon keeps it.
    if (auto dpi = xft_dpi(XResourceManagerString(Tk_Display(main)))) return *dpi;
  }
  return std::stod(tk.call({"winfo", "fpixels", ".", "1i"}));
}

}  // namespace arkvane::ui
