// What the X server shows: the pixels of a part of the screen, as a person
// would see them (whatever drew them), for tests of how the window looks.
#pragma once

// Before Xlib, whose None and Bool macros would rename GoogleTest's own.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <tk.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/tk_host.h"

namespace arkvane::testing {

/// A rectangle of the screen, row by row, each pixel as 0xRRGGBB.
struct ScreenPixels {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
  uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

/// Reads a rectangle in root-window coordinates once Tk's drawing so far
/// has reached the server (a 24-bit true-colour screen, as the tests' Xvfb).
inline ScreenPixels screen_pixels(ui::TkHost& tk, int x, int y, int width, int height) {
  ScreenPixels out;
  Tk_Window main = Tk_MainWindow(tk.interp());
  if (!main || width <= 0 || height <= 0) return out;
  Display* display = Tk_Display(main);
  XSync(display, False);
  XImage* image = XGetImage(display, RootWindow(display, Tk_ScreenNumber(main)), x, y,
                            static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return out;
  out.width = width;
  out.height = height;
  out.rgb.reserve(static_cast<size_t>(width) * height);
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col)  // 0xRRGGBB is the pixel itself at depth 24
      out.rgb.push_back(static_cast<uint32_t>(XGetPixel(image, col, row) & 0xFFFFFF));
  XDestroyImage(image);
  return out;
}

/// The pixels a widget covers on the screen.
inline ScreenPixels widget_pixels(ui::TkHost& tk, const std::string& widget) {
  auto num = [&](const char* what) { return std::stoi(tk.call({"winfo", what, widget})); };
  return screen_pixels(tk, num("rootx"), num("rooty"), num("width"), num("height"));
}

/// 0xRRGGBB of a "#RRGGBB" colour.
inline uint32_t colour(const char* hex) {
  unsigned value = 0;
  std::sscanf(hex, "#%6x", &value);
  return value;
}

/// "#rrggbb" of 0xRRGGBB, for messages.
inline std::string colour_text(uint32_t rgb) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%06x", rgb);
  return buf;
}

}  // namespace arkvane::testing
