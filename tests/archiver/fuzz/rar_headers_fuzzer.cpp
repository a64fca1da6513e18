// libFuzzer target: the RAR header reader and the extraction plan take any
// bytes without crashing, hanging or reading out of bounds.
#include <cstdint>
#include <string>

#include "extraction_plan.h"
#include "fuzz_volumes.h"
#include "rar_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string first = arkvane::fuzzing::write_volumes(data, size);
  if (first.empty()) return 0;
  const auto listing = arkvane::archiver::read_rar_headers(first);
  const auto plan = arkvane::archiver::plan_extraction(listing);
  (void)plan;
  (void)arkvane::archiver::room_needed(listing.entries);
  arkvane::archiver::read_rar_volume_facts(first);
  return 0;
}
