#include "x11_window_class.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace arkvane::testing {

std::optional<std::pair<std::string, std::string>> x11_window_class(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  std::optional<std::pair<std::string, std::string>> result;
  // Tk keeps a top-level's contents in a window inside the one the window
  // manager sees (its wrapper): climb until a window carries the property.
  Window w = static_cast<Window>(window);
  while (w != 0 && !result) {
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint)) {
      result.emplace(hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : "");
      XFree(hint.res_name);
      XFree(hint.res_class);
      break;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    w = parent == root ? 0 : parent;
  }
  XCloseDisplay(d);
  return result;
}

}  // namespace arkvane::testing
