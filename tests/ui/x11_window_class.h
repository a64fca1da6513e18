// WM_CLASS of a window, read from the X server as a desktop reads it.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace arkvane::testing {

/// The (instance name, class) pair of WM_CLASS on the X window `window` of
/// the display in $DISPLAY, or on the nearest of its ancestors below the
/// root that has one; nothing when none has.
std::optional<std::pair<std::string, std::string>> x11_window_class(unsigned long window);

}  // namespace arkvane::testing
