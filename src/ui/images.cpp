#include "ui/images.h"

#include <algorithm>
#include <cmath>

#include "ui/resources.h"

namespace arkvane::ui {
namespace {

std::string base64(const std::string& in) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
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
    return tk.call({"image", "create", "photo", "-format", "png", "-data", base64(*bytes)});
  } catch (const TclError&) {
    return std::nullopt;  // not a PNG Tk can read
  }
}

std::string scale_image(TkHost& tk, const std::string& image, double factor) {
  int zoom = 1, subsample = 1;
  double error = 1e9;
  for (int d = 1; d <= 12; ++d) {
    const int z = std::max(1, static_cast<int>(std::lround(factor * d)));
    const double e = std::abs(static_cast<double>(z) / d - factor);
    if (e < error - 1e-9) zoom = z, subsample = d, error = e;
  }
  std::string small = tk.call({"image", "create", "photo"});
  try {
    tk.call({small, "copy", image, "-zoom", zoom, zoom, "-subsample", subsample, subsample});
  } catch (const TclError&) {
    tk.call({"image", "delete", small});
    throw;
  }
  return small;
}

}  // namespace arkvane::ui
