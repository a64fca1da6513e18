#include "engine/volume_sets.h"

#include <filesystem>
#include <map>
#include <system_error>

#include "platform/paths.h"
#include "platform/utf16.h"
#include "rar_headers.h"

namespace fs = std::filesystem;
using arkvane::archiver::RarListing;

namespace arkvane {
namespace {

/// The same text for every name of one file: its identity on disk while it
/// exists, else its path with ".." and links resolved.
std::string identity(const std::string& path) {
  if (auto id = platform::file_identity(path)) return "file " + *id;
  std::error_code ec;
  fs::path p = fs::weakly_canonical(platform::fs_path(path), ec);
  return "path " + (ec ? path : platform::path_utf8(p));
}

bool is_later_volume(const RarListing& facts) {
  return facts.volume && facts.first_volume_known && !facts.first_volume;
}

/// The set's first volume for a volume of it; the path itself when it is
/// the first, or when no first volume can be named.
std::string first_volume_of(const std::string& path, const RarListing& facts) {
  if (facts.first_volume_known && facts.first_volume) return path;
  const std::string first = archiver::first_volume_name(path);
  if (first.empty() || first == path) return path;
  if (facts.first_volume_known) return first;  // a later volume: its first, even when missing
  // Without the flag (RAR before 3.0) the names decide, when the named first
  // volume is a volume of a set too, or is not there at all: a volume
  // named like a later one (a.r00) then misses its first.
  std::error_code ec;
  if (!fs::exists(platform::fs_path(first), ec)) return first;
  const RarListing first_facts = archiver::read_rar_volume_facts(first);
  return first_facts.volume ? first : path;
}

/// The set's volumes as its headers chain them: the same walk that the
/// extraction reads, so that only volumes whose content went into the ZIP
/// are ever disposed of (a stray NAME.part9.rar of another set beside this
/// one is not).
std::vector<std::string> volumes_of(const std::string& first) {
  std::vector<std::string> volumes = archiver::read_rar_headers(first).volumes;
  if (volumes.empty()) volumes.push_back(first);
  return volumes;
}

}  // namespace

std::vector<BatchItem> group_volume_sets(const std::vector<std::string>& paths) {
  std::vector<BatchItem> items;
  std::map<std::string, size_t> known;  // an item's file (a set's first volume) → the item
  auto add = [&](const std::string& key, BatchItem item) {
    if (known.count(key)) return;
    known[key] = items.size();
    items.push_back(std::move(item));
  };
  for (const auto& path : paths) {
    RarListing facts = archiver::read_rar_volume_facts(path);
    std::error_code ec;
    if (!fs::exists(platform::fs_path(path), ec)) {
      // A named volume that is gone still belongs to its set, which then
      // fails naming it, rather than being an archive of its own.
      const std::string first = archiver::first_volume_name(path);
      if (!first.empty() && first != path && archiver::read_rar_volume_facts(first).volume) {
        facts.volume = true;
        facts.first_volume_known = true;
        facts.first_volume = false;
      }
    }
    if (!facts.volume) {
      add(identity(path), {path, {path}, false, false, path});
      continue;
    }
    const std::string first = first_volume_of(path, facts);
    if (first == path && is_later_volume(facts)) {  // no first volume can be named
      add(identity(path), {path, {path}, true, false, path});
      continue;
    }
    const bool first_missing = first != path && !fs::exists(platform::fs_path(first), ec);
    add(identity(first), {first, volumes_of(first), true, first_missing, path});
  }
  return items;
}

}  // namespace arkvane
