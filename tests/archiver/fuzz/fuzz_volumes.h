// The fuzzers' input as a set of volume files on disk: the header reader
// finds following volumes by name, so a set must lie beside its first
// volume as files, not as one buffer.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace arkvane::fuzzing {

// The input holds up to kVolumes files, separated by kNextVolume (as the
// seeds of volume sets are written), so that the reader also judges the
// volumes that follow the first.
inline constexpr std::string_view kNextVolume = "\n<ARKVANE-NEXT-VOLUME>\n";
inline constexpr int kVolumes = 4;

/// A volume name, so that the reader also looks for following volumes.
inline std::string volume_path(int n) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/arkvane_fuzz_XXXXXX";
    return std::string(::mkdtemp(tmpl));
  }();
  return dir + "/input.part" + std::to_string(n) + ".rar";
}

/// Writes the input's volumes; the first volume's path, or empty when a
/// file cannot be written.
inline std::string write_volumes(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (int n = 1; n <= kVolumes; ++n) {
    const std::string path = volume_path(n);
    if (rest.data() == nullptr) {
      ::unlink(path.c_str());  // none of an earlier input's volumes stays
      continue;
    }
    const size_t cut = n < kVolumes ? rest.find(kNextVolume) : std::string_view::npos;
    const std::string_view piece = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + kNextVolume.size());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return {};
    std::fwrite(piece.data(), 1, piece.size(), f);
    std::fclose(f);
  }
  return volume_path(1);
}

}  // namespace arkvane::fuzzing
