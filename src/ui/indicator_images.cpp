#include "ui/indicator_images.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace arkvane::ui {
namespace {

struct Rgb {
  double r, g, b;  // 0 to 65535, as X11 counts
};

Rgb rgb(const char* hex) {
  unsigned r = 0, g = 0, b = 0;
  std::sscanf(hex, "#%02x%02x%02x", &r, &g, &b);
  return {r * 257.0, g * 257.0, b * 257.0};
}

std::string hex(const Rgb& c) {
  auto byte = [](double v) { return std::clamp(static_cast<int>(std::lround(v / 257.0)), 0, 255); };
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
  return buf;
}

/// The shades Tk gives a 3-D border on `bg`: the dark one 60 % of it (or a
/// quarter of the way to white when it is very dark), the light one 40 %
/// brighter or half way to white (or 90 % of it when it is very bright).
void shades(const Rgb& bg, Rgb* dark, Rgb* light) {
  constexpr double kMax = 65535;
  const int r = static_cast<int>(bg.r), g = static_cast<int>(bg.g), b = static_cast<int>(bg.b);
  if (r * 0.5 * r + g * 1.0 * g + b * 0.28 * b < kMax * 0.05 * kMax)
    *dark = {(kMax + 3 * r) / 4, (kMax + 3 * g) / 4, (kMax + 3 * b) / 4};
  else
    *dark = {static_cast<double>(60 * r / 100), static_cast<double>(60 * g / 100),
             static_cast<double>(60 * b / 100)};
  if (g > kMax * 0.95) {
    *light = {static_cast<double>(90 * r / 100), static_cast<double>(90 * g / 100),
              static_cast<double>(90 * b / 100)};
  } else {
    auto up = [&](int v) { return std::max(std::min(14.0 * v / 10, kMax), (kMax + v) / 2); };
    *light = {up(r), up(g), up(b)};
  }
}

/// Tk's photo data for a width x height image: each pixel the mean of 4 x 4
/// samples of `at` (pixel i covers [i, i + 1) in each direction).
std::string photo_data(int width, int height, const std::function<Rgb(double, double)>& at) {
  constexpr int kSamples = 4;
  std::string data;
  for (int y = 0; y < height; ++y) {
    data += '{';
    for (int x = 0; x < width; ++x) {
      Rgb sum{0, 0, 0};
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx) {
          const Rgb c = at(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples);
          sum.r += c.r, sum.g += c.g, sum.b += c.b;
        }
      constexpr double n = kSamples * kSamples;
      data += (x ? " " : "") + hex({sum.r / n, sum.g / n, sum.b / n});
    }
    data += "} ";
  }
  return data;
}

/// Whether (x, y) lies inside the polygon (even-odd rule).
bool inside(const std::vector<std::pair<double, double>>& polygon, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const auto [xi, yi] = polygon[i];
    const auto [xj, yj] = polygon[j];
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

std::string make_photo(TkHost& tk, int width, int height, const std::function<Rgb(double, double)>& at) {
  const std::string image = tk.call({"image", "create", "photo", "-width", width, "-height", height});
  tk.call({image, "put", photo_data(width, height, at)});
  return image;
}

}  // namespace

int indicator_room(bool radio, int line_height, int digit_width) {
  const int diameter = radio ? line_height : 80 * line_height / 100;
  return diameter + digit_width;
}

IndicatorImages make_indicator_images(TkHost& tk, bool radio, double scale, int room, int pad_x,
                                      int height, const char* background, const char* face,
                                      const char* mark) {
  const Rgb bg = rgb(background), fill = rgb(face), tick = rgb(mark);
  Rgb dark, light;
  shades(bg, &dark, &light);
  // Tk centres its bitmap on the pixel half the room before the text and
  // half way down the button; its square spans 11 of its 13 pixels, its
  // circle 10 of 12, with the centre a half pixel further for the square.
  const int centre_x = room - room / 2, centre_y = height / 2;
  const double cx = centre_x + (radio ? 0.0 : 0.5), cy = centre_y + (radio ? 0.0 : 0.5);
  const int edge = std::max(1, static_cast<int>(std::lround(scale)));

  std::function<Rgb(double, double, bool)> at;
  if (radio) {
    const double outer = 5 * scale, dot = 2 * scale;
    at = [=](double x, double y, bool on) {
      const double r = std::hypot(x - cx, y - cy);
      if (r > outer) return bg;
      if (r > outer - edge) return (x - cx) + (y - cy) < 0 ? dark : light;
      return on && r <= dot ? tick : fill;
    };
  } else {
    // The square is laid on whole pixels, so that its edges stay sharp.
    const int side = static_cast<int>(std::lround(11 * scale));
    const int left = static_cast<int>(std::lround(cx - side / 2.0));
    const int top = static_cast<int>(std::lround(cy - side / 2.0));
    // The tick as Tk's bitmap draws it, in units of its pixels from the
    // square's corner: a stroke three units high from (2, 5) down to
    // (4.5, 7.5) and up to (9, 3).
    std::vector<std::pair<double, double>> tick_outline;
    for (auto [u, v] : {std::pair{2.0, 3.5}, {4.5, 6.0}, {9.0, 1.5}, {9.0, 4.5}, {4.5, 9.0}, {2.0, 6.5}})
      tick_outline.emplace_back(left + u * side / 11, top + v * side / 11);
    at = [=](double x, double y, bool on) {
      if (x < left || y < top || x >= left + side || y >= top + side) return bg;
      if (x >= left + side - edge || y >= top + side - edge) return light;
      if (x < left + edge || y < top + edge) return dark;
      return on && inside(tick_outline, x, y) ? tick : fill;
    };
  }
  IndicatorImages images;
  images.width = std::max(1, room - pad_x);
  images.off = make_photo(tk, images.width, height, [&](double x, double y) { return at(x, y, false); });
  images.on = make_photo(tk, images.width, height, [&](double x, double y) { return at(x, y, true); });
  return images;
}

}  // namespace arkvane::ui
