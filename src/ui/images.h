// PNG images for Tk, from the packed resources.
#pragma once

#include <optional>
#include <string>

#include "ui/tk_host.h"

namespace arkvane::ui {

/// Creates a Tk photo image from the PNG at a resource path. Nothing when
/// the file is missing or is not an image Tk can read.
std::optional<std::string> load_png_image(TkHost& tk, const std::string& resource);

/// A new photo image holding every `factor`-th pixel of `image` in each
/// direction, beginning with the first (no smoothing).
std::string subsample_image(TkHost& tk, const std::string& image, int factor);

/// The font FONT_UI at `size` points, with an optional style ("bold", "underline").
Word ui_font(int size, const char* style = nullptr);

}  // namespace arkvane::ui
