// res/7z (res\7z.exe on Windows): the part of the 7-Zip command line that
// Arkvane uses.
//
//   7z x SOURCE -oFOLDER -y        extract SOURCE (RAR 1.5 to 5, multi-volume)
//   7z a -tzip -y ZIP FOLDER/*     pack FOLDER's content into the new ZIP
//
// A switch of this program's own, for both: -arkvane-links=FILE. With `x`,
// a symbolic link the system cannot make is recorded in FILE (a new file,
// outside FOLDER) instead of failing the extraction with NO_LINKS; with
// `a`, each link recorded in FILE goes into the ZIP as the link entry a
// real link would give (recorded_links.h). 7-Zip's own switches are
// letters only, so this name, with its inner '-', can never mean one of
// them.
//
// Exit codes as 7-Zip's; errors on standard error, naming the archive.
// main() itself is the system's (main_posix.cpp, main_win32.cpp): it hands
// the arguments over in UTF-8.
#include "command.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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
#include "recorded_links.h"
#include "report.h"
#include "tree_check.h"
#include "zip_packer.h"

namespace arkvane::archiver {
namespace {

/// Which decoders try the archive, in order, the same on every system.
/// libarchive reads RAR5 and most RAR4; it refuses any RAR4 file or service
/// header with the solid flag (after decoding the files before it), and
/// fails some RAR 2.x/3.x data and headers (a file comment inside a header
/// of RAR before 3.0). libunarr reads RAR4 only, solid archives too: it
/// goes first for RAR4 with the solid flag (libarchive not at all), and
/// after libarchive for other RAR4. Whatever a decoder says, its folder is
/// held against the headers; the first that passes wins.
std::vector<InProcessDecoder> decoder_order(const RarListing& l) {
  using D = InProcessDecoder;
  if (l.format == RarListing::Format::Rar4 && l.solid_flag) return {D::Libunarr};
  if (l.format == RarListing::Format::Rar4) return {D::Libarchive, D::Libunarr};
  return {D::Libarchive};
}

#ifdef _WIN32
// A stall ends the process on Windows, so the limit leaves room for a slow
// machine (or wine).
constexpr std::chrono::milliseconds kStallLimit{30000};
#else
// A decoder writes at least one block per few milliseconds on real data;
// seconds without a header or a byte means it loops.
constexpr std::chrono::milliseconds kStallLimit{5000};
#endif

/// Test seam: ARKVANE_7Z_TEST_STALL_LIMIT_MS shortens the stall limit, so
/// that a test of a stalled decoder need not wait for it.
std::chrono::milliseconds stall_limit() {
  const char* v = std::getenv("ARKVANE_7Z_TEST_STALL_LIMIT_MS");
  if (v && *v) return std::chrono::milliseconds(std::strtoll(v, nullptr, 10));
  return kStallLimit;
}

constexpr std::string_view kLinksSwitch = "-arkvane-links=";

int usage(const std::string& why) {
  print_line("7z: command line error: " + why + "\n"
             "usage: 7z x SOURCE -oFOLDER [-y] [-sccUTF-8] [-arkvane-links=FILE]\n"
             "       7z a -tzip [-y] [-sccUTF-8] ZIP SOURCE... | ZIP FOLDER/* -arkvane-links=FILE\n"
             "-arkvane-links=FILE: x records in FILE (new, outside FOLDER) the symbolic links the system cannot\n"
             "make, instead of failing; a packs the links recorded there as links of FOLDER");
  return kCommandLineError;
}

/// The file named by -arkvane-links=FILE in `a`, or nothing.
std::optional<std::string> links_switch(const std::string& a) {
  if (a.rfind(kLinksSwitch, 0) != 0) return std::nullopt;
  return a.substr(kLinksSwitch.size());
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
    return Finding{ErrorKey::MissingVolume, l.missing_volume,
                   "the next volume of the set is missing: " + l.missing_volume_why + " (" +
                       std::to_string(l.volumes.size()) + " volume(s) read before it)"};
  if (!l.damage.empty()) return Finding{ErrorKey::Damaged, "", l.damage};
  if (l.rar15_compressed_entry != RarListing::kNone)
    return Finding{ErrorKey::Unsupported, l.entries[l.rar15_compressed_entry].name,
                   "RAR 1.5 compression (archives made before RAR 2.0), which no decoder here reads"};
  return dictionary_beyond_limit(l);
}

/// Test seam: ARKVANE_7Z_TEST_FREE_SPACE stands for the destination's free
/// room in bytes, so that a test of the room check needs no small disk.
std::optional<uint64_t> room_left(const std::string& folder) {
  const char* v = std::getenv("ARKVANE_7Z_TEST_FREE_SPACE");
  if (v && *v) return std::strtoull(v, nullptr, 10);
  return free_space(folder);
}

/// Whether the destination can hold what the headers announce.
std::optional<Finding> check_room(std::optional<uint64_t> room, uint64_t needed) {
  if (!room || *room >= needed) return std::nullopt;
  return Finding{ErrorKey::NoSpace, "",
                 "the archive holds " + std::to_string(needed) + " bytes, the folder has room for " + std::to_string(*room)};
}

/// Where the set that `source` belongs to is read from, or why it cannot be.
struct SetStart {
  std::string first;
  std::optional<Finding> refusal;
};

/// `source` itself, unless its headers say it is a later volume, or it is a
/// volume of a set made before RAR 3.0 (which does not say) named as a
/// later one (a.r00 of a.rar): then the set's first volume, which must be
/// there and say that it can start a set.
SetStart set_start(const std::string& source) {
  const RarListing facts = read_rar_volume_facts(source);
  if (!facts.volume || (facts.first_volume_known && facts.first_volume)) return {source, {}};
  const std::string first = first_volume_name(source);
  if (first.empty() || first == source) {
    if (!facts.first_volume_known) return {source, {}};  // before RAR 3.0 the first is named like any archive
    return {source, Finding{ErrorKey::MissingVolume, "", "a later volume whose first volume's name cannot be worked out"}};
  }
  const std::string name = first.substr(file_name_start(first));
  if (!path_exists(first)) return {first, Finding{ErrorKey::MissingVolume, name, "the set's first volume is missing"}};
  const RarListing first_facts = read_rar_volume_facts(first);
  if (!first_facts.volume || first_facts.format != facts.format ||
      (first_facts.first_volume_known && !first_facts.first_volume))
    return {first, Finding{ErrorKey::MissingVolume, name,
                           "the set's first volume is missing: the file of that name does not start a set of volumes"}};
  return {first, {}};
}

/// The links recorded by the decoder that just ran, held with the folder
/// against the plan; without a record, none.
std::optional<Finding> check_tree_and_record(const std::string& folder, const ExtractionPlan& plan,
                                             const std::set<std::string>& before, bool contents_verified) {
  std::vector<RecordedLink> recorded;
  if (const LinkRecorder* record = link_recorder()) {
    LinkRecordContents read = read_link_record(record->file());
    if (!read.error.empty()) return Finding{ErrorKey::Damaged, "", read.error};
    recorded = std::move(read.links);
  }
  return check_tree(folder, plan.tree, before, contents_verified, recorded);
}

int extract(const std::string& source, const std::string& folder, bool show_progress,
            const std::optional<std::string>& links_file) {
  if (auto f = check_source(source)) return fail(*f, source);

  // A later volume stands for its set: extraction starts at the first, and
  // the set read from there must reach the volume given.
  const SetStart start = set_start(source);
  if (start.refusal) return fail(*start.refusal, source);
  const std::string& first = start.first;
  // With the places of RAR4's file headers: libunarr reads the set through a
  // stream of its own.
  const RarListing listing = read_rar_headers(first, /*with_parts=*/true);
  if (auto f = refuse_early(listing)) return fail(*f, source);
  if (std::find(listing.volumes.begin(), listing.volumes.end(), source) == listing.volumes.end())
    return fail({ErrorKey::MissingVolume, first.substr(file_name_start(first)),
                 "the set's first volume is missing: the set that starts there ends before the volume given"},
                source);
  const ExtractionPlan plan = plan_extraction(listing);
  if (plan.refusal) return fail(*plan.refusal, source);

  if (auto f = make_output_folder(folder)) return fail(*f, source);
  const std::optional<uint64_t> room = room_left(folder);
  if (auto f = check_room(room, room_needed(listing.entries))) return fail(*f, source);
  const uint64_t write_limit = room.value_or(std::numeric_limits<uint64_t>::max());

  const auto before = top_level(folder);
  // Made after the folder's entries were taken, so that a record inside
  // the folder would at least show as an entry the archive lacks.
  std::optional<LinkRecorder> record;
  if (links_file) {
    record.emplace(*links_file);
    if (record->failure()) return fail(*record->failure(), source);
    use_link_recorder(&*record);
  }
  for (const auto& w : plan.warnings) print_warning(w.key, w.entry, w.what, source);

  const std::vector<InProcessDecoder> order = decoder_order(listing);
#ifdef _WIN32
  // On a stall the watchdog ends the process; the folder is emptied first.
  const auto abandon = [&] {
    if (auto left = remove_new_entries(folder, before)) print_error(*left, source);
  };
#endif
  std::vector<Finding> findings;
  // What a failed decoder wrote and could not be removed: the next one
  // would only meet it, and the folder is not left as it was.
  std::optional<Finding> left;
  ProgressPrinter printer(show_progress, listing.total_size);
  const ProgressSink progress = [&](uint64_t bytes) { printer.update(bytes); };
  for (size_t i = 0; i < order.size(); ++i) {
    if (i > 0 && (left = remove_new_entries(folder, before))) break;
    if (i > 0 && record)
      if (auto err = record->reset(); !err.empty()) {
        findings.push_back({key_for_system_error(last_system_error()), "", err});
        break;
      }
#ifdef _WIN32
    DecodeResult r = decode_watched(order[i], listing, plan, folder, write_limit, stall_limit(), progress, abandon, source);
#else
    DecodeResult r = decode_watched(order[i], listing, plan, folder, write_limit, stall_limit(), progress);
#endif
    if (r.extracted) {
      auto diff = check_tree_and_record(folder, plan, before, r.contents_verified);
      if (!diff) {
        printer.update(listing.total_size, {}, true);
        printer.finish();
        return kSuccess;
      }
      r.finding = diff;
    }
    findings.push_back(*r.finding);
    if (r.destination_fault()) break;
  }
  if (!left) left = remove_new_entries(folder, before);
  // The record speaks of the folder, which is empty again: so is it.
  if (record) record->reset();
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
    print_detail(decoder_name(order[i]), findings[i].entry, findings[i].what);
  // After the reason, which stays the first line: the folder is not as
  // it was, and whoever reads this must know.
  if (left) print_error(*left, source);
  return kFatal;
}

int pack(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  bool zip_type = false, show_progress = false;
  std::optional<std::string> links_file;
  for (const auto& a : args) {
    if (a.size() > 1 && a[0] == '-') {
      if (auto file = links_switch(a)) links_file = file;
      else if (a == "-tzip" || a == "-tZIP") zip_type = true;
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
  const std::vector<Source> sources = sources_from_arguments(positional);
  if (links_file && (links_file->empty() || sources.size() != 1 || !sources.front().contents_only))
    return usage("-arkvane-links=FILE goes with one source, FOLDER/*, the folder the links were recorded for");
  try {
    std::optional<std::vector<RecordedLink>> recorded;
    if (links_file) {
      LinkRecordContents read = read_link_record(*links_file);
      if (!read.error.empty()) {
        print_error(Key::Damaged, "", read.error, zip);
        return kFatal;
      }
      recorded = std::move(read.links);
    }
    pack_zip(zip, sources, show_progress, recorded ? &*recorded : nullptr);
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
  // The output's character set, for either command: -sccUTF-8 or -sccWIN
  // (the system's own, the default).
  for (auto it = args.begin(); it != args.end();) {
    if (it->size() > 4 && it->compare(0, 4, "-scc") == 0) {
      std::string set = it->substr(4);
      for (char& c : set) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (set != "UTF-8" && set != "WIN") return usage("unsupported character set " + *it);
      output_in_utf8 = set == "UTF-8";
      it = args.erase(it);
    } else {
      ++it;
    }
  }
  if (args.empty()) return usage("no command");
  const std::string cmd = args.front();
  args.erase(args.begin());
  try {
    if (cmd == "a") return pack(args);
    if (cmd != "x") return usage("unsupported command " + cmd);
    std::string source, folder;
    std::optional<std::string> links_file;
    bool show_progress = false;
    for (const auto& a : args) {
      if (auto file = links_switch(a)) links_file = file;
      else if (a.rfind("-o", 0) == 0 && a.size() > 2) folder = a.substr(2);
      else if (a == "-y" || a == "-bsp0") continue;
      else if (a == "-bsp1") show_progress = true;
      else if (a.size() > 1 && a[0] == '-') return usage("unsupported switch " + a);
      else if (source.empty()) source = a;
      else return usage("only one archive can be extracted at a time");
    }
    if (source.empty()) return usage("x needs an archive");
    if (folder.empty()) return usage("x needs -oFOLDER");
    if (links_file && (links_file->empty() || lies_inside(*links_file, folder)))
      return usage("-arkvane-links=FILE needs a file outside the folder extracted into");
    return extract(source, folder, show_progress, links_file);
  } catch (const std::exception& ex) {
    print_error(ErrorKey::Damaged, "", ex.what(), "");
    return kFatal;
  }
}

}  // namespace arkvane::archiver
