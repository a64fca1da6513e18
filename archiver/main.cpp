// res/7z for Linux: the part of the 7-Zip command line that Arkvane uses.
//
//   7z x SOURCE -oFOLDER -y        extract SOURCE (RAR 1.5 to 5, multi-volume)
//   7z a -tzip -y ZIP FOLDER/*     pack FOLDER's content into the new ZIP
//
// Exit codes as 7-Zip's; errors on standard error, naming the archive.
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "children.h"
#include "decoders.h"
#include "exit_code.h"
#include "pack_failure.h"
#include "rar_probe.h"
#include "report.h"
#include "safe_tree.h"
#include "zip_packer.h"

namespace fs = std::filesystem;
using namespace arkvane::archiver;

namespace {

enum class Decoder { Libarchive, Unar };

// libarchive writes at least one block per few milliseconds on real data;
// seconds without a header or a byte means it loops.
constexpr std::chrono::milliseconds kStallLimit{5000};

int usage(const std::string& why) {
  std::cerr << "7z: command line error: " << why << "\n"
            << "usage: 7z x SOURCE -oFOLDER [-y]\n"
            << "       7z a -tzip [-y] ZIP SOURCE...\n";
  return kCommandLineError;
}

/// Entries of FOLDER that were there before extraction started; a retry
/// with another decoder removes everything else, so it starts from the
/// folder as it was.
std::set<std::string> top_level(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename());
  return names;
}

void remove_new_entries(const std::string& folder, const std::set<std::string>& before) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (!before.count(e.path().filename())) fs::remove_all(e.path(), ec);  // never follows links
}

/// unar renames unsafe names by itself ("../a" → "__Parent__/a", "/a" → "a")
/// without saying so; say it.
void report_renamed(const std::string& source, const std::vector<std::string>& names) {
  for (const auto& n : names) {
    bool changed;
    std::string safe = safe_relative_path(n, changed);
    std::string plain = n;
    for (char& c : plain)
      if (c == '\\') c = '/';
    while (!plain.empty() && plain.back() == '/') plain.pop_back();
    if (safe != plain)
      std::cerr << "WARNING: " << source << ": \"" << n
                << "\" would be written outside the folder; it was extracted inside it\n";
  }
}

int extract(const std::string& source, const std::string& folder) {
  std::error_code ec;
  auto st = fs::status(source, ec);
  if (ec || !fs::exists(st)) {
    std::cerr << "ERROR: " << source << ": cannot open the archive: no such file\n";
    return kFatal;
  }
  if (!fs::is_regular_file(st)) {
    std::cerr << "ERROR: " << source << ": cannot open the archive: not a regular file\n";
    return kFatal;
  }
  const RarProbe probe = probe_rar(source);
  if (probe.encrypted) {
    std::cerr << "ERROR: " << source
              << ": the archive is encrypted (password-protected); it cannot be extracted "
                 "without its password, and no password is asked for\n";
    return kFatal;
  }
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder)) {
    std::cerr << "ERROR: " << source << ": cannot create the output folder " << folder << ": "
              << ec.message() << "\n";
    return kFatal;
  }
  const std::vector<std::string> volumes =
      probe.volume ? volume_paths(source) : std::vector<std::string>{source};
  if (probe.volume && volumes.size() >= 1) {
    const RarProbe last = probe_rar(volumes.back());
    if (last.end_seen && last.more_volumes) {
      std::cerr << "ERROR: " << source << ": cannot extract: the volume after " << volumes.back()
                << " is missing (" << volumes.size() << " volume(s) found)\n";
      return kFatal;
    }
  }
  const auto before = top_level(folder);

  // Order measured on real archives: libarchive reads every sample but the
  // RAR 2.9 PPMd/LZSS ones (a CRC error after decoding the whole file) and
  // starts in a fraction of unar's ~200 ms; unar reads those, but not RAR5
  // solid archives. Trying unar first for RAR4 cost 3-4x on small archives
  // and saved only ~10% on the PPMd ones.
  const std::vector<Decoder> order{Decoder::Libarchive, Decoder::Unar};
  std::string reasons;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i > 0) remove_new_entries(folder, before);
    DecodeResult r = order[i] == Decoder::Libarchive
                         ? decode_with_libarchive(volumes, folder, probe.stored_crc, kStallLimit)
                         : decode_with_unar(source, folder, kStallLimit);
    for (const auto& n : r.notes) std::cerr << "WARNING: " << source << ": " << n << "\n";
    // Both decoders read a file cut short inside the first header, or an
    // empty file, as an archive without entries.
    if (r.status == DecodeResult::Status::Extracted && top_level(folder) == before &&
        !(probe.end_seen && probe.names.empty())) {
      r.status = DecodeResult::Status::Failed;
      r.error = "no entries found";
    }
    if (r.status == DecodeResult::Status::Extracted) {
      if (order[i] == Decoder::Unar) report_renamed(source, probe.names);
      return kSuccess;
    }
    if (r.status == DecodeResult::Status::Refused) {
      std::cerr << "ERROR: " << source << ": " << r.error << "\n";
      return kFatal;
    }
    reasons += std::string("  ") + (order[i] == Decoder::Libarchive ? "libarchive: " : "unar: ") +
               r.error + "\n";
  }

  std::string what;
  if (probe.format == RarProbe::Format::NotRar)
    what = "the file is not a RAR archive (no RAR signature) nor another archive that can be read";
  else if (probe.volume)
    what = "the archive is damaged, truncated, or a volume of the set is missing (" +
           std::to_string(volumes.size()) + " volume(s) found)";
  else
    what = "the archive is damaged or truncated";
  std::cerr << "ERROR: " << source << ": cannot extract: " << what << "\n" << reasons;
  return kFatal;
}

int pack(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  bool zip_type = false;
  for (const auto& a : args) {
    if (a.size() > 1 && a[0] == '-') {
      if (a == "-tzip" || a == "-tZIP") zip_type = true;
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
    pack_zip(zip, sources_from_arguments(positional));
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

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");  // names are UTF-8 whatever the caller's locale
  install_stop_handler();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage("no command");
  const std::string cmd = args.front();
  args.erase(args.begin());
  try {
    if (cmd == "a") return pack(args);
    if (cmd != "x") return usage("unsupported command " + cmd);
    std::string source, folder;
    for (const auto& a : args) {
      if (a.rfind("-o", 0) == 0 && a.size() > 2) folder = a.substr(2);
      else if (a == "-y") continue;
      else if (a.size() > 1 && a[0] == '-') return usage("unsupported switch " + a);
      else if (source.empty()) source = a;
      else return usage("only one archive can be extracted at a time");
    }
    if (source.empty()) return usage("x needs an archive");
    if (folder.empty()) return usage("x needs -oFOLDER");
    return extract(source, folder);
  } catch (const std::exception& ex) {
    std::cerr << "ERROR: " << ex.what() << "\n";
    return kFatal;
  }
}
