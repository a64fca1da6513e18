// res/7z (res\7z.exe on Windows): the part of the 7-Zip command line that
// Arkvane uses.
//
//   7z x SOURCE -oFOLDER -y        extract SOURCE (RAR 1.5 to 5, multi-volume)
//   7z a -tzip -y ZIP FOLDER/*     pack FOLDER's content into the new ZIP
//
// Exit codes as 7-Zip's; errors on standard error, naming the archive.
// main() itself is the system's (main_posix.cpp, main_win32.cpp): it hands
// the arguments over in UTF-8.
#include "command.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "decoder_limits.h"
#include "decoders.h"
#include "exit_code.h"
#include "extraction_plan.h"
#include "native_file.h"
#include "output_folder.h"
#include "pack_failure.h"
#include "progress.h"
#include "rar_headers.h"
#include "report.h"
#include "tree_check.h"
#include "zip_packer.h"

namespace arkvane::archiver {
namespace {

enum class Decoder { Libarchive, Unar };

#ifdef _WIN32
// No unar on Windows: libarchive is the only decoder. A stall there ends
// the process, so the limit leaves room for a slow machine (or wine).
constexpr std::chrono::milliseconds kStallLimit{30000};
#else
// libarchive writes at least one block per few milliseconds on real data;
// seconds without a header or a byte means it loops.
constexpr std::chrono::milliseconds kStallLimit{5000};
#endif
// unar is watched through the folder it fills, polled once a second: a
// large file in a slow compression mode may take a while per block.
constexpr std::chrono::milliseconds kUnarStallLimit{30000};

/// Test seam: ARKVANE_7Z_TEST_STALL_LIMIT_MS shortens the stall limit, so
/// that a test of a stalled decoder need not wait for it.
std::chrono::milliseconds stall_limit() {
  const char* v = std::getenv("ARKVANE_7Z_TEST_STALL_LIMIT_MS");
  if (v && *v) return std::chrono::milliseconds(std::strtoll(v, nullptr, 10));
  return kStallLimit;
}

int usage(const std::string& why) {
  print_line("7z: command line error: " + why + "\n"
             "usage: 7z x SOURCE -oFOLDER [-y]\n"
             "       7z a -tzip [-y] ZIP SOURCE...");
  return kCommandLineError;
}

int fail(const Finding& f, const std::string& source) {
  print_error(f, source);
  return kFatal;
}

/// The headers' verdict before any decoder runs.
std::optional<Finding> refuse_early(const RarListing& l) {
  if (l.format == RarListing::Format::NotRar)
    return Finding{ErrorKey::NotRar, "", "no RAR signature at the start of the file (nor after a self-extractor's stub)"};
  if (l.encrypted_headers)
    return Finding{ErrorKey::Encrypted, "", "the archive's headers are encrypted; it cannot be read without its password, and no password is asked for"};
  if (!l.missing_volume.empty())
    return Finding{ErrorKey::MissingVolume, l.missing_volume, "the next volume of the set is missing (" + std::to_string(l.volumes.size()) + " volume(s) found)"};
  if (!l.damage.empty()) return Finding{ErrorKey::Damaged, "", l.damage};
  return dictionary_beyond_limit(l);
}

/// Whether the destination can hold what the headers announce.
std::optional<Finding> check_room(const std::string& folder, uint64_t needed) {
  const std::optional<uint64_t> space = free_space(folder);
  if (!space) return std::nullopt;
  const uint64_t room = *space;
  if (room >= needed) return std::nullopt;
  return Finding{ErrorKey::NoSpace, "",
                 "the archive holds " + std::to_string(needed) + " bytes, the folder has room for " + std::to_string(room)};
}

int extract(const std::string& source, const std::string& folder, bool show_progress) {
  if (auto f = check_source(source)) return fail(*f, source);

  // A later volume stands for its set: extraction starts at the first.
  const RarListing facts = read_rar_volume_facts(source);
  std::string first = source;
  if (facts.volume && facts.first_volume_known && !facts.first_volume) {
    first = first_volume_name(source);
    if (first.empty()) return fail({ErrorKey::MissingVolume, "", "a later volume whose first volume's name cannot be worked out"}, source);
    if (!path_exists(first)) return fail({ErrorKey::MissingVolume, first.substr(file_name_start(first)), "the set's first volume is missing"}, source);
  }
  const RarListing listing = read_rar_headers(first);
  if (auto f = refuse_early(listing)) return fail(*f, source);
  const ExtractionPlan plan = plan_extraction(listing);
  if (plan.refusal) return fail(*plan.refusal, source);

  if (auto f = make_output_folder(folder)) return fail(*f, source);
  if (auto f = check_room(folder, listing.total_size)) return fail(*f, source);
  for (const auto& w : plan.warnings) print_warning(w.key, w.entry, w.what, source);

  const auto before = top_level(folder);
  // Order measured on real archives: libarchive reads every sample but the
  // RAR 2.9 PPMd/LZSS ones (a CRC error after decoding the whole file) and
  // starts in a fraction of unar's ~200 ms; unar reads those, but not RAR5
  // solid archives. Whatever a decoder says, its folder is held against the
  // headers; the first that passes wins.
#ifdef _WIN32
  const std::vector<Decoder> order{Decoder::Libarchive};
  // On a stall the watchdog ends the process; the folder is emptied first.
  const auto abandon = [&] { remove_new_entries(folder, before); };
#else
  const std::vector<Decoder> order{Decoder::Libarchive, Decoder::Unar};
#endif
  std::vector<Finding> findings;
  ProgressPrinter printer(show_progress, listing.total_size);
  const ProgressSink progress = [&](uint64_t bytes) { printer.update(bytes); };
  for (size_t i = 0; i < order.size(); ++i) {
    if (i > 0) remove_new_entries(folder, before);
#ifdef _WIN32
    DecodeResult r = decode_with_libarchive(listing, plan, folder, stall_limit(), progress, abandon, source);
#else
    DecodeResult r = order[i] == Decoder::Libarchive
                         ? decode_with_libarchive(listing, plan, folder, stall_limit(), progress)
                         : decode_with_unar(listing, plan, folder, kUnarStallLimit, progress);
#endif
    if (r.extracted) {
      auto diff = check_tree(folder, plan.tree, before, r.contents_verified);
      if (!diff) {
        printer.update(listing.total_size, {}, true);
        printer.finish();
        return kSuccess;
      }
      r.finding = diff;
    }
#ifndef _WIN32
    if (order[i] == Decoder::Unar)
      if (auto full = unar_out_of_room(folder, *r.finding)) r.finding = full;
#endif
    findings.push_back(*r.finding);
    if (r.destination_fault()) break;
  }
  remove_new_entries(folder, before);
  printer.finish();

  // The most telling finding: the destination's fault (it ended the tries,
  // and nothing else can succeed until it is mended), else one that names
  // an entry, else the first.
  const Finding* best = &findings.front();
  const ErrorKey last = findings.back().key;
  if (last == ErrorKey::NoSpace || last == ErrorKey::NoAccess) best = &findings.back();
  else
    for (const auto& f : findings)
      if (!f.entry.empty()) {
        best = &f;
        break;
      }
  print_error(*best, source);
  for (size_t i = 0; i < findings.size(); ++i)
    print_line(std::string("  ") + (order[i] == Decoder::Libarchive ? "libarchive" : "unar") + ": " +
               (findings[i].entry.empty() ? "" : findings[i].entry + ": ") + findings[i].what);
  return kFatal;
}

int pack(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  bool zip_type = false, show_progress = false;
  for (const auto& a : args) {
    if (a.size() > 1 && a[0] == '-') {
      if (a == "-tzip" || a == "-tZIP") zip_type = true;
      else if (a == "-bsp1") show_progress = true;
      else if (a == "-bsp0") continue;
      else if (a.rfind("-t", 0) == 0) return usage("only ZIP archives can be created (" + a + ")");
      else if (a != "-y" && a != "-snl") return usage("unsupported switch " + a);
    } else {
      positional.push_back(a);
    }
  }
  if (!zip_type) return usage("the archive type must be given as -tzip");
  if (positional.size() < 2) return usage("a needs the ZIP name and at least one source");
  const std::string zip = positional.front();
  positional.erase(positional.begin());
  try {
    pack_zip(zip, sources_from_arguments(positional), show_progress);
  } catch (const PackFailure& f) {
    print_error(f.key, f.entry, f.what(), zip);
    return kFatal;
  } catch (const std::exception& ex) {
    print_error(Key::Damaged, "", ex.what(), zip);
    return kFatal;
  }
  return kSuccess;
}

}  // namespace

int run_command_line(std::vector<std::string> args) {
  if (args.empty()) return usage("no command");
  const std::string cmd = args.front();
  args.erase(args.begin());
  try {
    if (cmd == "a") return pack(args);
    if (cmd != "x") return usage("unsupported command " + cmd);
    std::string source, folder;
    bool show_progress = false;
    for (const auto& a : args) {
      if (a.rfind("-o", 0) == 0 && a.size() > 2) folder = a.substr(2);
      else if (a == "-y" || a == "-bsp0") continue;
      else if (a == "-bsp1") show_progress = true;
      else if (a.size() > 1 && a[0] == '-') return usage("unsupported switch " + a);
      else if (source.empty()) source = a;
      else return usage("only one archive can be extracted at a time");
    }
    if (source.empty()) return usage("x needs an archive");
    if (folder.empty()) return usage("x needs -oFOLDER");
    return extract(source, folder, show_progress);
  } catch (const std::exception& ex) {
    print_line(std::string("ERROR: DAMAGED: : ") + ex.what() + ": ");
    return kFatal;
  }
}

}  // namespace arkvane::archiver
