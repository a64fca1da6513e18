// libFuzzer target: the RAR header reader and the extraction plan take any
// bytes without crashing, hanging or reading out of bounds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "extraction_plan.h"
#include "rar_headers.h"

namespace {

std::string scratch_path() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/arkvane_fuzz_XXXXXX";
    return std::string(::mkdtemp(tmpl));
  }();
  // A volume name, so that the reader also looks for following volumes.
  return dir + "/input.part1.rar";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = scratch_path();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  const auto listing = arkvane::archiver::read_rar_headers(path);
  const auto plan = arkvane::archiver::plan_extraction(listing);
  (void)plan;
  arkvane::archiver::read_rar_volume_facts(path);
  return 0;
}
