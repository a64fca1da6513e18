// libFuzzer target: the RAR header reader and the extraction plan take any
// bytes without crashing, hanging or reading out of bounds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "extraction_plan.h"
#include "rar_headers.h"

namespace {

// The input holds up to kVolumes files, separated by kNextVolume (as the
// seeds of volume sets are written), so that the reader also judges the
// volumes that follow the first.
constexpr std::string_view kNextVolume = "\n<ARKVANE-NEXT-VOLUME>\n";
constexpr int kVolumes = 4;

/// A volume name, so that the reader also looks for following volumes.
std::string volume_path(int n) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/arkvane_fuzz_XXXXXX";
    return std::string(::mkdtemp(tmpl));
  }();
  return dir + "/input.part" + std::to_string(n) + ".rar";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
    if (!f) return 0;
    std::fwrite(piece.data(), 1, piece.size(), f);
    std::fclose(f);
  }
  const auto listing = arkvane::archiver::read_rar_headers(volume_path(1));
  const auto plan = arkvane::archiver::plan_extraction(listing);
  (void)plan;
  (void)arkvane::archiver::room_needed(listing.entries);
  arkvane::archiver::read_rar_volume_facts(volume_path(1));
  return 0;
}
