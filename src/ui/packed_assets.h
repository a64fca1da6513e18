// The table of images compiled into the executable (generated at build time).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace arkvane::ui {

struct PackedAsset {
  std::string_view name;  // "assets/gear.png"
  const char* data;
  std::size_t size;
};

const std::vector<PackedAsset>& packed_assets();

}  // namespace arkvane::ui
