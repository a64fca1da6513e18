// libFuzzer target: libunarr's RAR4 decoding as res/7z x drives it. The
// header reader reads the input's volumes, an archive it refuses goes no
// further (as 7z x refuses it before any decoder runs), and libunarr then
// decodes every entry, in order, from the one stream rar4_stream.h builds
// of the set. The data goes nowhere: what is checked is that neither unarr
// nor our stream and reader crash, hang or touch memory they do not own.
#include <cstdint>
#include <string>

#include "entry_reader.h"
#include "extraction_plan.h"
#include "fuzz_volumes.h"
#include "rar_headers.h"
#include "unarr_reader.h"

namespace {

using namespace arkvane::archiver;

// Bounds per input, so that one input cannot run for long: a few hundred
// bytes of LZSS or PPMd can stand for gigabytes, and the search learns
// little from decoding more of the same. 8 MiB is twice RAR4's largest
// window (4 MiB), so that decoding still wraps around it; under the
// sanitizers it takes about a second.
constexpr uint64_t kMaxDecoded = uint64_t{8} << 20;
constexpr size_t kMaxDecodedEntries = 256;

/// What 7z x refuses from the headers alone, before any decoder runs
/// (archiver/main.cpp's refuse_early and the plan's refusal); libunarr only
/// ever sees RAR4.
bool refused(const RarListing& l, const ExtractionPlan& plan) {
  return l.format != RarListing::Format::Rar4 || l.encrypted_headers || !l.missing_volume.empty() ||
         !l.damage.empty() || l.rar15_compressed_entry != RarListing::kNone || plan.refusal.has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string first = arkvane::fuzzing::write_volumes(data, size);
  if (first.empty()) return 0;
  const RarListing listing = read_rar_headers(first, /*with_parts=*/true);
  const ExtractionPlan plan = plan_extraction(listing);
  if (refused(listing, plan)) return 0;

  const auto reader = make_unarr_reader(listing, nullptr);
  if (reader->open()) return 0;
  uint64_t decoded = 0;
  for (size_t i = 0; i < kMaxDecodedEntries && i < plan.steps.size() && decoded < kMaxDecoded; ++i) {
    ReadEntry e;
    if (reader->next(e) != EntryReader::Next::Entry) break;
    decoded += e.link_target.size();
    // An entry the extraction passes over is decoded all the same (a solid
    // archive needs it), through skip(), which has no bound of its own:
    // only within what is left of the budget.
    const PlanStep& step = plan.steps[i];
    if (step.action == PlanStep::Action::Skip || step.deferred) {
      const RarHeaderEntry& h = listing.entries[i];
      if (!h.size_known || h.size > kMaxDecoded - decoded || !reader->skip()) break;
      decoded += h.size;
      continue;
    }
    DataBlock b;
    do {
      b = reader->read();
      decoded += b.size;
    } while (b.kind == DataBlock::Kind::Data && decoded < kMaxDecoded);
    // A failure ends the decoder's run in 7z x too.
    if (b.kind != DataBlock::Kind::End) break;
  }
  return 0;
}
