// The radio buttons' and the check box's indicators for desktops above
// 96 DPI. Tk 8.6 draws them from fixed 13-pixel bitmaps whatever the
// desktop's scale, so next to text at 150 % they shrink to two thirds of
// the size they had: there they are drawn here instead, at the scale.
#pragma once

#include <string>

#include "ui/tk_host.h"

namespace arkvane::ui {

/// The indicator images of one kind of button, and where they go.
struct IndicatorImages {
  std::string off, on;  // photo images: not selected, selected
  int width = 0;        // the images' width: what Tk leaves before the text, less -padx
};

/// The room Tk 8.6 gives an indicator before a button's text, from the
/// button's font: a radio button's is the font's line height plus the width
/// of "0", a check box's four fifths of the line height plus that width.
/// The indicator sits in the middle of that room, and of the button's
/// height.
int indicator_room(bool radio, int line_height, int digit_width);

/// Draws the indicator of a radio button (`radio`) or of a check box at
/// `scale` times the size of Tk's own 96-DPI bitmap, as Tk's bitmap looks:
/// a sunken circle or square, its upper and left edge in the background's
/// dark shade and the rest in its light one (the shades Tk computes for a
/// 3-D border), filled with `face`; when selected, a dot or a tick in
/// `mark`. Each image is `room - pad_x` wide and `height` high, on
/// `background`, with the indicator where Tk would centre its own.
IndicatorImages make_indicator_images(TkHost& tk, bool radio, double scale, int room, int pad_x,
                                      int height, const char* background, const char* face,
                                      const char* mark);

}  // namespace arkvane::ui
