/*
 * Loads PNG resources as Tk photo images and works out which drawn size of the gear and of the
 * window icon suits a display scale. load_png_image reads a resource and hands it to Tk as base64
 * data. gear_image_for picks a drawn gear with a subsample and an integer zoom, and
 * reduce_and_enlarge then makes the shown copy of a loaded image from them. window_icon_files_for
 * lists the icon files with the title-bar size first.
 */
#include "ui/images.h"

#include <cmath>

#include "ui/resources.h"

namespace arkvane::ui {
namespace {

std::string base64(const std::string& in) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each group of three bytes becomes four characters; one leftover byte gives two characters and
  // "==", two leftover bytes give three and "=".
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += table[v >> 18], out += table[(v >> 12) & 63], out += table[(v >> 6) & 63], out += table[v & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += table[v >> 18], out += table[(v >> 12) & 63], out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += table[v >> 18], out += table[(v >> 12) & 63], out += table[(v >> 6) & 63], out += '=';
  }
  return out;
}

}  // namespace

std::optional<std::string> load_png_image(TkHost& tk, const std::string& resource) {
  auto bytes = read_resource(resource);
  if (!bytes) return std::nullopt;
  try {
    // Tk's photo "-data" takes base64 text, so the bytes are encoded first; the result is the new
    // image's name.
    return tk.call({"image", "create", "photo", "-format", "png", "-data", base64(*bytes)});
  } catch (const TclError&) {
    return std::nullopt;  // not a PNG Tk can read
  }
}

namespace {

// What gear.png and its sizes show without enlargement: the design's
// 24 pixels (gear.png reduced to a third), gear.png itself (72), and the
// sizes drawn for 125 % to 200 %.
const ShownImage kGearImages[] = {
    {"gear.png", 3, 1, 24},     {"gear.png", 1, 1, 72},     {"gear_125.png", 1, 1, 30},
    {"gear_150.png", 1, 1, 36}, {"gear_175.png", 1, 1, 42}, {"gear_200.png", 1, 1, 48},
};

// The window icon's drawn sizes; 256 is arkvane.png.
constexpr int kIconSizes[] = {16, 20, 24, 28, 32, 40, 48, 64, 128, 256};

std::string icon_file(int size) {
  return size == 256 ? "arkvane.png" : "arkvane_" + std::to_string(size) + ".png";
}

}  // namespace

ShownImage gear_image_for(double scale) {
  const int wanted = static_cast<int>(std::lround(24 * scale));
  std::optional<ShownImage> exact, below;
  // An exact size ends the search; otherwise the largest size below the wanted one is kept. At
  // scale 2.5 the wanted 60 is not met at zoom 1 (48 is the best below), but gear_125.png at zoom
  // 2 gives 60.
  for (int zoom = 1; zoom <= 8 && !exact; ++zoom) {
    for (const ShownImage& drawn : kGearImages) {
      ShownImage s = drawn;
      s.zoom = zoom;
      s.size = drawn.size * zoom;
      if (s.size == wanted) {
        exact = s;
        break;
      }
      if (s.size < wanted && (!below || s.size > below->size)) below = s;
    }
  }
  if (exact) return *exact;
  return below ? *below : kGearImages[0];
}

std::vector<std::string> window_icon_files_for(double scale) {
  const int wanted = static_cast<int>(std::lround(16 * scale));
  int title_bar = kIconSizes[0];
  // The title-bar size is the largest drawn size not above 16 × scale, and 16 when none is. At
  // scale 1.5 this is 24, and the 16-pixel file is then left out of the list.
  for (int size : kIconSizes)
    if (size <= wanted) title_bar = size;
  std::vector<std::string> files{icon_file(title_bar)};
  for (int size : kIconSizes)
    if (size != title_bar && !(size == 16 && title_bar != 16)) files.push_back(icon_file(size));
  return files;
}

std::string reduce_and_enlarge(TkHost& tk, const std::string& image, const ShownImage& shown) {
  std::string made = tk.call({"image", "create", "photo"});
  try {
    tk.call({made, "copy", image, "-subsample", shown.subsample, shown.subsample, "-zoom",
             shown.zoom, shown.zoom});
  } catch (const TclError&) {
    // The empty new image is deleted before the error goes on, so a failed copy leaves no image
    // behind.
    tk.call({"image", "delete", made});
    throw;
  }
  return made;
}

}  // namespace arkvane::ui
