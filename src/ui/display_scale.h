// How large this desktop draws text, and how much the window grows with it.
#pragma once

#include <optional>

#include "ui/tk_host.h"

namespace arkvane::ui {

/// The resolution, in dots per inch, at which this desktop draws text.
/// On X11, desktops scale through Xft.dpi in the X resources (as `xrdb
/// -query` lists them) while the screen itself often still reports 96, so
/// Xft.dpi wins where it is set; else the screen's own resolution. On
/// Windows, the system DPI of the screen (the program declares itself
/// system-DPI-aware, so Windows reports the real value, not 96).
double desktop_dpi(TkHost& tk);

#ifndef _WIN32
/// Xft.dpi in the text of an X resource database (the RESOURCE_MANAGER
/// property), when it is set to a usable number.
std::optional<double> xft_dpi(const char* resources);
#endif

/// The factor by which the window's pixel sizes grow at `dpi`, against the
/// 96 DPI they are laid out for. Desktops scale in steps of a quarter (125 %,
/// 150 %, 200 %), and a screen that reports its physical resolution (Xvfb
/// says 100 DPI, monitors 90 to 110) is meant as 100 %: the factor is the
/// next quarter step at or above dpi / 96, where text up to 5 % larger than
/// a step still counts as that step (the layout leaves that much room), and
/// never below 1.
double layout_scale(double dpi);

}  // namespace arkvane::ui
