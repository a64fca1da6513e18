/*
 * Resolves resource paths to bytes, either from the table compiled into the executable or from the
 * file system. resource_path joins components onto a root kept in a function-local static, which
 * tests may replace with a real folder; read_resource picks the source by whether the path starts
 * with PACKED_ROOT.
 */
#include "ui/resources.h"

#include <fstream>
#include <sstream>

#include "ui/packed_assets.h"

namespace arkvane::ui {
namespace {
std::string& root() {
  static std::string r(PACKED_ROOT);
  return r;
}
}  // namespace

std::string resource_path(std::initializer_list<std::string_view> components) {
  std::string path = root();
  for (auto c : components) {
    path += '/';
    path += c;
  }
  return path;
}

std::optional<std::string> read_resource(const std::string& path) {
  if (path.rfind(PACKED_ROOT, 0) == 0) {
    // The table's names carry no marker: ":packed:/assets/gear.png" becomes "assets/gear.png" once
    // the marker and one leading slash are taken off.
    std::string_view name = std::string_view(path).substr(PACKED_ROOT.size());
    if (!name.empty() && name.front() == '/') name.remove_prefix(1);
    for (const auto& asset : packed_assets())
      if (asset.name == name) return std::string(asset.data, asset.size);
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

void set_resource_root_for_tests(const std::string& r) {
  root() = r.empty() ? std::string(PACKED_ROOT) : r;
}

}  // namespace arkvane::ui
