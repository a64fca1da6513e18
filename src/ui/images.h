// PNG images for Tk, from the packed resources.
#pragma once

#include <optional>
#include <string>

#include "ui/tk_host.h"

namespace arkvane::ui {

/// Creates a Tk photo image from the PNG at a resource path. Nothing when
/// the file is missing or is not an image Tk can read.
std::optional<std::string> load_png_image(TkHost& tk, const std::string& resource);

/// A new photo image `factor` times the size of `image` in each direction,
/// by repeating and then dropping whole pixels (no smoothing): the factor is
/// taken as the nearest fraction zoom/subsample with a subsample of at most
/// 12, so that 1/3 keeps every third pixel, beginning with the first.
std::string scale_image(TkHost& tk, const std::string& image, double factor);

/// The font FONT_UI at `size` points, with an optional style ("bold", "underline").
Word ui_font(int size, const char* style = nullptr);

}  // namespace arkvane::ui
