// PNG images for Tk, from the packed resources, and which of the drawn
// sizes a desktop's scale shows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/tk_host.h"

namespace arkvane::ui {

/// Creates a Tk photo image from the PNG at a resource path. Nothing when
/// the file is missing or is not an image Tk can read.
std::optional<std::string> load_png_image(TkHost& tk, const std::string& resource);

/// A packed image as the window shows it: the file under "assets" and the
/// whole-number reduction and enlargement that make the shown image of it
/// (every `subsample`-th pixel, beginning with the first, each repeated
/// `zoom` x `zoom` times). Never a fraction: every pixel shown is a pixel
/// drawn.
struct ShownImage {
  std::string file;  // "gear_150.png"
  int subsample = 1;
  int zoom = 1;
  int size = 0;  // the shown image's width and height in pixels

  bool operator==(const ShownImage&) const = default;
};

/// The gear at a layout scale (display_scale.h; 1 at 96 DPI). Its design is
/// 24 pixels at 100 %: gear.png holds it with every pixel repeated 3 x 3 and
/// is shown at a third of its size at 100 %; gear_125.png to gear_200.png
/// hold it drawn at 30, 36, 42 and 48 pixels for 125 % to 200 %. At any
/// other scale the gear is the drawn size, or a whole multiple of one, that
/// equals 24 x scale (rounded), with the smallest enlargement; where none
/// does, the largest of them below that size (a little smaller, but sharp).
ShownImage gear_image_for(double scale);

/// The window icon's images at a layout scale, as window-icon file names in
/// the order they are given to the window: first the one drawn for the
/// title bar (16 x scale pixels, or the largest drawn size below that),
/// then every other drawn size. Tk on Windows sets the title bar's icon
/// from the 16-pixel image when there is one, else from the first: above
/// 100 % the 16-pixel image is therefore left out. arkvane.png is the
/// 256-pixel one; arkvane_16.png to arkvane_128.png hold the smaller sizes.
std::vector<std::string> window_icon_files_for(double scale);

/// A new photo image made from `image` as `shown` says (its file is not read).
std::string reduce_and_enlarge(TkHost& tk, const std::string& image, const ShownImage& shown);

/// The font FONT_UI at `size` points, with an optional style ("bold", "underline").
Word ui_font(int size, const char* style = nullptr);

}  // namespace arkvane::ui
