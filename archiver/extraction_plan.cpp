#include "extraction_plan.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <unordered_map>

#include "windows_names.h"
#ifdef _WIN32
#include "win32_text.h"
#endif

namespace arkvane::archiver {
namespace {

using Kind = RarHeaderEntry::Kind;

/// An extension longer than this is no extension: shortening and numbering
/// keep the end of a name only when it is one.
constexpr size_t kMaxExtension = 32;

/// The length of the well-formed UTF-8 sequence that starts at s[i] (no
/// overlong form, no surrogate, nothing beyond U+10FFFF), or 0 when the
/// byte there starts none.
size_t utf8_sequence(std::string_view s, size_t i) {
  const auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const unsigned c = at(0);
  const auto tail = [&](size_t k) { return (at(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return at(1) >= lo && at(1) <= hi && tail(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return at(1) >= lo && at(1) <= hi && tail(2) && tail(3) ? 4 : 0;
  }
  return 0;
}

/// The bytes of the character at s[i]: a UTF-8 sequence, or one byte that
/// starts none (a byte that is no UTF-8 is a character of its own, so that
/// a run of them never counts as one character that no room can take).
size_t char_bytes(std::string_view s, size_t i) {
  const size_t n = utf8_sequence(s, i);
  return n ? n : 1;
}

/// `s` with every byte that is no UTF-8 as '_': such a byte is no character
/// a name can be cut beside for sure, nor one Windows can hold.
std::string invalid_utf8_as_underscores(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size();) {
    const size_t n = utf8_sequence(out, i);
    if (n == 0) out[i++] = '_';
    else i += n;
  }
  return out;
}

/// What a character of `bytes` bytes costs against kMaxComponent.
size_t char_cost(size_t bytes) {
#ifdef _WIN32
  return bytes >= 4 ? 2 : 1;  // UTF-16 units: a surrogate pair beyond U+FFFF
#else
  return bytes;
#endif
}

size_t name_cost(std::string_view s) {
  size_t cost = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t n = char_bytes(s, i);
    cost += char_cost(n);
    i += n;
  }
  return cost;
}

/// The longest beginning of `s` that costs at most `limit`, whole characters only.
std::string_view fitting_prefix(std::string_view s, size_t limit) {
  size_t cost = 0, i = 0;
  while (i < s.size()) {
    const size_t n = char_bytes(s, i);
    if (cost + char_cost(n) > limit) break;
    cost += char_cost(n);
    i += n;
  }
  return s.substr(0, i);
}

/// Where the extension begins: the last '.', when it is not the first
/// character and what follows is short; else the end.
size_t extension_start(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtension) return name.size();
  return dot;
}

std::string joined(std::string_view stem, std::string_view middle, std::string_view ext, size_t limit) {
  const size_t room = limit > name_cost(middle) + name_cost(ext) ? limit - name_cost(middle) - name_cost(ext) : 0;
  // A stem that is cut loses its bytes that are no UTF-8 first: the cut
  // then keeps whole characters, and what is left is as long as it can be.
  const std::string clean = name_cost(stem) > room ? invalid_utf8_as_underscores(stem) : std::string(stem);
  std::string out(fitting_prefix(clean, room));
  out += middle;
  out += ext;
#ifdef _WIN32
  // A cut may leave a trailing dot or blank, which Windows drops.
  out = windows_component(out);
#endif
  return out;
}

std::string cut_for_message(const std::string& name) {
  constexpr size_t kShown = 200;
  if (name.size() <= kShown) return name;
  return std::string(fitting_prefix(name, kShown)) + "...";
}

/// Non-empty '/'-separated components.
size_t levels_of(std::string_view name) {
  size_t levels = 0;
  for (size_t i = 0; i < name.size(); ++i)
    if (name[i] != '/' && (i == 0 || name[i - 1] == '/')) ++levels;
  return levels;
}

bool has_drive_prefix(std::string_view name) {
  return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

/// Whether the headers prove two entries' bytes equal: the same size and
/// the same BLAKE2sp, a hash no one can make two contents share. A CRC32
/// proves nothing (four chosen bytes give any content any CRC32), so
/// entries with nothing more are never taken for equal.
bool same_content(const RarHeaderEntry& a, const RarHeaderEntry& b) {
  if (!a.size_known || !b.size_known || a.size != b.size) return false;
  if (!a.digest.blake2sp || !b.digest.blake2sp || *a.digest.blake2sp != *b.digest.blake2sp) return false;
  // Both hashes are checked against the bytes as they are written: a CRC32
  // that differs shows a header that contradicts itself, not a copy.
  return !a.digest.crc || !b.digest.crc || *a.digest.crc == *b.digest.crc;
}

/// Holds data as a file: a file, or a device, FIFO or socket carrying data
/// (which the header reader already reads as a file).
bool is_file(const RarHeaderEntry& e) { return e.kind == Kind::File; }

bool is_reference(const RarHeaderEntry& e) { return e.kind == Kind::Hardlink || e.kind == Kind::FileCopy; }

class Planner {
 public:
  explicit Planner(const RarListing& l) : l_(l), plan_(l) {}

  ExtractionPlan run() {
    if ((plan_.refusal = too_large())) return std::move(plan_);
    for (const auto& e : l_.entries)
      if (e.encrypted) {
        plan_.refusal = Finding{ErrorKey::Encrypted, e.name, "the entry is encrypted and no password is asked for"};
        return std::move(plan_);
      }
    resolve_references();
    find_repeated_versions();
    plan_.steps.resize(l_.entries.size());
    // A node per entry at least: grown once, not by doubling, which held
    // the old and the new array at once (a third more at a million entries).
    plan_.tree.reserve(l_.entries.size());
    for (uint32_t i = 0; i < l_.entries.size(); ++i) step(i);
    for (uint32_t i : deferred_) plan_.steps[i].from = plan_.steps[resolved_[i]].node;
    collect_warnings();
    return std::move(plan_);
  }

 private:
  static constexpr uint32_t kUnresolved = kNoIndex;
  static constexpr uint32_t kResolving = kNoIndex - 1;
  static constexpr uint32_t kNotYet = kNoIndex - 2;

  std::optional<Finding> too_large() const {
    if (l_.too_many_entries)
      return Finding{ErrorKey::TooLarge, "", "more than " + std::to_string(kMaxEntries) + " entries"};
    for (const auto& e : l_.entries) {
      if (e.name.size() > kMaxPathBytes)
        return Finding{ErrorKey::TooLarge, cut_for_message(e.name),
                       "a path longer than " + std::to_string(kMaxPathBytes) + " bytes (" +
                           std::to_string(e.name.size()) + " bytes)"};
      if (const size_t levels = levels_of(e.name); levels > kMaxPathLevels)
        return Finding{ErrorKey::TooLarge, cut_for_message(e.name),
                       "a path deeper than " + std::to_string(kMaxPathLevels) + " levels (" +
                           std::to_string(levels) + " levels)"};
    }
    return std::nullopt;
  }

  void warn(uint32_t i, WarningKey k, std::string what) {
    early_.push_back({i, {k, l_.entries[i].name, std::move(what)}});
  }

  void skip(uint32_t i, std::string why) { warn(i, WarningKey::Skipped, std::move(why)); }

  // ------------------------------------------------------------ references

  /// Which file each hard link and file copy repeats: the last entry of
  /// the target's name before it (what extraction in order would find), or
  /// else the first after it; a reference to a reference repeats that one's
  /// file. Only the names that are targets are indexed.
  void resolve_references() {
    std::unordered_map<std::string_view, std::vector<uint32_t>> by_name;
    for (const auto& e : l_.entries)
      if (is_reference(e)) by_name.try_emplace(e.target);
    if (by_name.empty()) return;
    for (uint32_t i = 0; i < l_.entries.size(); ++i) {
      const auto& e = l_.entries[i];
      if (e.version || !(is_file(e) || is_reference(e))) continue;
      if (auto it = by_name.find(e.name); it != by_name.end()) it->second.push_back(i);
    }
    resolved_.assign(l_.entries.size(), kNotYet);
    std::vector<uint32_t> chain;
    for (uint32_t i = 0; i < l_.entries.size(); ++i) {
      if (!is_reference(l_.entries[i]) || resolved_[i] != kNotYet) continue;
      chain.clear();
      uint32_t result = kUnresolved;
      for (uint32_t cur = i;;) {
        if (resolved_[cur] == kResolving) break;  // a loop of references: no file at its end
        if (resolved_[cur] != kNotYet) {
          result = resolved_[cur];
          break;
        }
        resolved_[cur] = kResolving;
        chain.push_back(cur);
        const auto& candidates = by_name[l_.entries[cur].target];
        auto after = std::upper_bound(candidates.begin(), candidates.end(), cur);
        auto before = std::lower_bound(candidates.begin(), candidates.end(), cur);
        const uint32_t next = before != candidates.begin() ? *(before - 1)
                            : after != candidates.end()     ? *after
                                                            : kUnresolved;
        if (next == kUnresolved) break;
        if (is_file(l_.entries[next])) {
          result = next;
          break;
        }
        cur = next;
      }
      for (uint32_t c : chain) resolved_[c] = result;
    }
  }

  // -------------------------------------------------------------- versions

  /// Older versions whose bytes the headers prove equal to the kept
  /// version's (same_content): the folder holds their content already.
  void find_repeated_versions() {
    std::unordered_map<std::string, uint32_t> latest;
    for (const auto& e : l_.entries)
      if (e.version && is_file(e)) latest.try_emplace(version_base(e), kNoIndex);
    if (latest.empty()) return;
    for (uint32_t i = 0; i < l_.entries.size(); ++i) {
      const auto& e = l_.entries[i];
      if (e.version || !is_file(e)) continue;
      if (auto it = latest.find(e.name); it != latest.end()) it->second = i;
    }
    repeated_.assign(l_.entries.size(), false);
    for (uint32_t i = 0; i < l_.entries.size(); ++i) {
      const auto& e = l_.entries[i];
      if (!e.version || !is_file(e)) continue;
      const uint32_t kept = latest[version_base(e)];
      repeated_[i] = kept != kNoIndex && same_content(e, l_.entries[kept]);
    }
  }

  /// The kept version's name: RAR5 names older versions as the file; RAR4
  /// adds ";n".
  std::string version_base(const RarHeaderEntry& e) const {
    if (l_.format == RarListing::Format::Rar5) return e.name;
    const size_t semi = e.name.rfind(';');
    if (semi == std::string::npos || semi + 1 == e.name.size() ||
        !std::all_of(e.name.begin() + static_cast<std::ptrdiff_t>(semi) + 1, e.name.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return e.name;
    return e.name.substr(0, semi);
  }

  // ----------------------------------------------------------------- names

  std::string component(std::string_view part) const {
    std::string c(part);
#ifdef _WIN32
    // Windows names are UTF-16: a byte that is no UTF-8 has no character
    // there (it would be written as U+FFFD, and never found again).
    c = windows_component(invalid_utf8_as_underscores(c));
#endif
    return name_cost(c) > kMaxComponent ? fitted_name(c) : c;
  }

  /// The components an entry is written under (see plan_extraction).
  std::vector<std::string> components(const RarHeaderEntry& e) const {
    std::string name = e.name;
    if (l_.format == RarListing::Format::Rar5)
      std::replace(name.begin(), name.end(), '\\', '_');
    if (e.version && l_.format == RarListing::Format::Rar5) name += ";" + std::to_string(e.version);
    std::string_view rest = name;
    // "C:/x" is an absolute path of the packing machine: its drive goes, as
    // RAR itself drops it. "a:b.txt" is a name of its own, not a drive and
    // "b.txt" (another entry's name, maybe): its ':' stays, and Windows,
    // which cannot hold it, gets '_' there as anywhere else in a name.
    if (has_drive_prefix(rest) && (rest.size() == 2 || rest[2] == '/')) rest.remove_prefix(2);
    std::vector<std::string> out;
    std::string_view last;
    for (size_t start = 0; start <= rest.size();) {
      size_t end = rest.find('/', start);
      if (end == std::string_view::npos) end = rest.size();
      const std::string_view part = rest.substr(start, end - start);
      if (!part.empty()) last = part;
      if (!part.empty() && part != "." && part != "..") out.push_back(component(part));
      start = end + 1;
    }
    if (out.empty() && e.kind != Kind::Directory) {
      // Nothing of the name is left: its last component stays, made harmless.
      std::string kept(last.empty() ? std::string_view(name).substr(0, 2) : last);
      std::replace(kept.begin(), kept.end(), '.', '_');
      std::replace(kept.begin(), kept.end(), ':', '_');
      std::replace(kept.begin(), kept.end(), '/', '_');
      out.push_back(component(kept.empty() ? "_" : kept));
    }
    return out;
  }

  /// A name beside `name` under `parent` that nothing takes yet. Numbers
  /// are tried on from the last one given for the same name (as the system
  /// compares names), so that many clashes of one name cost no more than
  /// their count.
  std::string free_name(uint32_t parent, const std::string& name) {
    std::string counter_key(reinterpret_cast<const char*>(&parent), sizeof parent);
    counter_key += tree().key_of(name);
    uint32_t& n = next_number_.try_emplace(std::move(counter_key), 2).first->second;
    for (;; ++n) {
      std::string candidate = numbered_name(name, n);
      if (tree().child(parent, candidate) == kNoIndex && !owned_by_an_entry(parent, candidate)) return candidate;
    }
  }

  /// Whether `name` in `parent` is the path that an entry of the archive
  /// has as its own name. A name made up for another entry (a free name, or
  /// one with characters the system cannot hold replaced) never takes it:
  /// otherwise the entry whose name it is would be the one moved, and a
  /// file of that name in the ZIP would hold another entry's content.
  bool owned_by_an_entry(uint32_t parent, std::string_view name) {
    if (own_names_.empty()) {
      own_names_.reserve(l_.entries.size() + 1);
      own_names_.push_back(0);  // never empty once made
      for (const auto& e : l_.entries) {
        std::string_view own = e.name;
        while (!own.empty() && own.back() == '/') own.remove_suffix(1);
        own_names_.push_back(name_hash(own));
      }
      std::sort(own_names_.begin(), own_names_.end());
    }
    const std::string path = parent == kNoIndex ? std::string(name) : tree().path(parent) + "/" + std::string(name);
    return std::binary_search(own_names_.begin(), own_names_.end(), name_hash(path));
  }

  /// A path's hash as the system compares names (in any case on Windows).
  /// Two paths that only share a hash cost a needless number, never a name.
  size_t name_hash(std::string_view path) const { return std::hash<std::string>{}(plan_.tree.key_of(path)); }

  /// Whether the entry's components differ from its name as the archive
  /// has it (a character replaced, a name shortened, a drive dropped).
  static bool made_up(const RarHeaderEntry& e, const std::vector<std::string>& parts) {
    std::string_view own = e.name;
    while (!own.empty() && own.back() == '/') own.remove_suffix(1);
    size_t at = 0;
    for (size_t k = 0; k < parts.size(); ++k) {
      if (k > 0) {
        if (at >= own.size() || own[at] != '/') return true;
        ++at;
      }
      if (own.compare(at, parts[k].size(), parts[k]) != 0) return true;
      at += parts[k].size();
    }
    return at != own.size();
  }

  // ------------------------------------------------------------------ tree

  ExpectedTree& tree() { return plan_.tree; }

  /// The folder `name` in `parent`, made when missing. A file or link in its
  /// way moves to a free name: the folder keeps the name, so that whatever
  /// lies inside it stays where it belongs.
  uint32_t folder(uint32_t parent, const std::string& name, uint32_t entry, bool is_entry) {
    ExpectedNode dir;
    dir.kind = ExpectedNode::Kind::Directory;
    dir.implicit = !is_entry;
    dir.parent = parent;
    dir.entry = is_entry ? entry : kNoIndex;
    dir.name = name;
    const uint32_t id = tree().child(parent, name);
    if (id == kNoIndex) return tree().add(std::move(dir));
    if (tree()[id].kind == ExpectedNode::Kind::Directory) {
      if (is_entry && tree()[id].implicit) {
        tree().at(id).implicit = false;
        tree().at(id).entry = entry;
      }
      return id;
    }
    std::string moved = free_name(parent, tree()[id].name);
    return tree().displace(id, std::move(dir), std::move(moved));
  }

  void step(uint32_t i) {
    const RarHeaderEntry& e = l_.entries[i];
    PlanStep& s = plan_.steps[i];
    if (e.kind == Kind::Special)
      return skip(i, e.target.empty() ? "a device, FIFO or socket without data cannot be held in a folder"
                                      : "a junction (a redirection to \"" + e.target + "\") holds no content");
    uint32_t content = i;
    if (is_reference(e)) {
      content = resolved_[i];
      if (content == kUnresolved) return skip(i, "refers to \"" + e.target + "\", which is not in the archive");
    }
    if (!repeated_.empty() && repeated_[i]) return;  // an older version equal to the kept one

    const std::vector<std::string> parts = components(e);
    if (parts.empty()) return skip(i, "a folder entry that names no folder inside the destination");
    uint32_t parent = kNoIndex;
    for (size_t k = 0; k + 1 < parts.size(); ++k) parent = folder(parent, parts[k], i, false);
    const std::string& leaf = parts.back();

    if (e.kind == Kind::Directory) {
      s.action = PlanStep::Action::Write;
      s.node = folder(parent, leaf, i, true);
      return;
    }
    ExpectedNode node;
    node.kind = e.kind == Kind::Symlink ? ExpectedNode::Kind::Symlink : ExpectedNode::Kind::File;
    node.parent = parent;
    node.entry = i;
    node.content = content;
    const bool taken = tree().child(parent, leaf) != kNoIndex || (made_up(e, parts) && owned_by_an_entry(parent, leaf));
    node.name = taken ? free_name(parent, leaf) : leaf;
    s.node = tree().add(std::move(node));
    if (is_reference(e)) {
#ifdef _WIN32
      // A hard link gets its own copy of the content: its target's bytes,
      // without tying the two files together in the user's folder.
      s.action = PlanStep::Action::Copy;
#else
      s.action = e.kind == Kind::FileCopy ? PlanStep::Action::Copy : PlanStep::Action::Link;
#endif
      if (content > i) {
        s.deferred = true;
        deferred_.push_back(i);
      } else {
        s.from = plan_.steps[content].node;
      }
      return;
    }
    s.action = PlanStep::Action::Write;
    if (e.kind == Kind::File && !e.digest.any()) warn(i, WarningKey::NoChecksum, "the archive records no checksum for it");
  }

  /// The warnings in the order of the entries: what planning found, then
  /// RENAMED for every entry whose path is not its name.
  void collect_warnings() {
    size_t next = 0;
    for (uint32_t i = 0; i < l_.entries.size(); ++i) {
      for (; next < early_.size() && early_[next].first == i; ++next) plan_.warnings.push_back(std::move(early_[next].second));
      const PlanStep& s = plan_.steps[i];
      if (s.action == PlanStep::Action::Skip) continue;
      std::string_view plain = l_.entries[i].name;
      while (!plain.empty() && plain.back() == '/') plain.remove_suffix(1);
      const std::string path = plan_.path(s);
      if (path != plain) plan_.warnings.push_back({WarningKey::Renamed, l_.entries[i].name, "extracted as \"" + path + "\""});
    }
  }

  const RarListing& l_;
  ExtractionPlan plan_;
  std::vector<uint32_t> resolved_;  // per entry: the file a reference repeats
  std::vector<bool> repeated_;      // per entry: an older version equal to the kept one
  std::vector<uint32_t> deferred_;  // references whose file comes later
  std::vector<std::pair<uint32_t, PlannedWarning>> early_;
  std::unordered_map<std::string, uint32_t> next_number_;  // (folder, name) → the next number to try
  /// Sorted hashes of every entry's own path, made when a name is first made up.
  std::vector<size_t> own_names_;
};

}  // namespace

// ------------------------------------------------------------ ExpectedTree

std::string ExpectedTree::path(uint32_t i) const {
  size_t length = 0;
  for (uint32_t n = i; n != kNoIndex; n = nodes_[n].parent) length += nodes_[n].name.size() + 1;
  std::string out(length - 1, '/');
  size_t end = out.size();
  for (uint32_t n = i; n != kNoIndex; n = nodes_[n].parent) {
    const std::string& name = nodes_[n].name;
    end -= name.size();
    out.replace(end, name.size(), name);
    if (end > 0) --end;
  }
  return out;
}

uint32_t ExpectedTree::find(std::string_view path) const {
  uint32_t at = kNoIndex;
  bool any = false;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty()) {
      at = child(at, part);
      if (at == kNoIndex || nodes_[at].name != part) return kNoIndex;
      any = true;
    }
    start = end + 1;
  }
  return any ? at : kNoIndex;
}

std::string ExpectedTree::key_of(std::string_view name) const {
#ifdef _WIN32
  return fold_case(std::string(name));
#else
  return std::string(name);
#endif
}

std::string_view ExpectedTree::key(uint32_t i) const {
#ifdef _WIN32
  return keys_[i];
#else
  return nodes_[i].name;
#endif
}

size_t ExpectedTree::hash(uint32_t parent, std::string_view key) const {
  return std::hash<std::string_view>{}(key) ^ (static_cast<size_t>(parent) * 0x9E3779B97F4A7C15ull);
}

size_t ExpectedTree::slot(uint32_t parent, std::string_view key) const {
  const size_t mask = slots_.size() - 1;
  for (size_t s = hash(parent, key) & mask;; s = (s + 1) & mask) {
    const uint32_t n = slots_[s];
    if (n == kNoIndex || (nodes_[n].parent == parent && this->key(n) == key)) return s;
  }
}

uint32_t ExpectedTree::child(uint32_t parent, std::string_view name) const {
  if (slots_.empty()) return kNoIndex;
#ifdef _WIN32
  return slots_[slot(parent, key_of(name))];
#else
  return slots_[slot(parent, name)];
#endif
}

void ExpectedTree::index(uint32_t i) { slots_[slot(nodes_[i].parent, key(i))] = i; }

void ExpectedTree::reserve(size_t nodes) {
  nodes_.reserve(nodes);
#ifdef _WIN32
  keys_.reserve(nodes);
#endif
}

void ExpectedTree::grow() {
  // At most half full, so that probes stay short.
  if ((nodes_.size() + 1) * 2 <= slots_.size()) return;
  slots_.assign(std::max<size_t>(16, slots_.size() * 2), kNoIndex);
  for (uint32_t i = 0; i < nodes_.size(); ++i) index(i);
}

uint32_t ExpectedTree::add(ExpectedNode node) {
  grow();
  const auto i = static_cast<uint32_t>(nodes_.size());
#ifdef _WIN32
  keys_.push_back(key_of(node.name));
#endif
  nodes_.push_back(std::move(node));
  index(i);
  return i;
}

uint32_t ExpectedTree::displace(uint32_t file, ExpectedNode folder, std::string new_name) {
  grow();
  const size_t taken = slot(nodes_[file].parent, key(file));
  const auto i = static_cast<uint32_t>(nodes_.size());
#ifdef _WIN32
  keys_.push_back(key_of(folder.name));
#endif
  nodes_.push_back(std::move(folder));
  slots_[taken] = i;
  nodes_[file].name = std::move(new_name);
#ifdef _WIN32
  keys_[file] = key_of(nodes_[file].name);
#endif
  index(file);
  return i;
}

// ------------------------------------------------------------------ names

std::string numbered_name(std::string_view name, uint32_t n) {
  const size_t ext = extension_start(name);
  return joined(name.substr(0, ext), " (" + std::to_string(n) + ")", name.substr(ext), kMaxComponent);
}

std::string fitted_name(std::string_view name) {
  if (name_cost(name) <= kMaxComponent) return std::string(name);
  // Bytes that are no UTF-8 become '_' before the cut, in the extension too:
  // the name keeps its start and its extension, never shrinks to nothing
  // or to a hidden ".ext".
  const std::string clean = invalid_utf8_as_underscores(name);
  const size_t ext = extension_start(clean);
  return joined(std::string_view(clean).substr(0, ext), "", std::string_view(clean).substr(ext), kMaxComponent);
}

ExtractionPlan plan_extraction(const RarListing& listing) { return Planner(listing).run(); }

bool link_leads_to_folder(const ExpectedTree& tree, uint32_t link, std::string_view target) {
  // Links to links are followed inside the plan, a bounded number of times
  // (as the system does), so that a loop ends as "not a folder".
  constexpr int kMaxHops = 40;
  for (int hop = 0; hop < kMaxHops; ++hop) {
    if (target.empty() || target[0] == '/' || target[0] == '\\' || has_drive_prefix(target)) return false;
    uint32_t at = tree[link].parent;
    for (size_t start = 0; start <= target.size();) {
      size_t end = target.find_first_of("/\\", start);
      if (end == std::string_view::npos) end = target.size();
      const std::string_view part = target.substr(start, end - start);
      start = end + 1;
      if (part.empty() || part == ".") continue;
      if (at != kNoIndex && tree[at].kind == ExpectedNode::Kind::Symlink) return false;  // a link inside the path
      if (part == "..") {
        if (at == kNoIndex) return false;  // above the folder: nothing the plan knows
        at = tree[at].parent;
        continue;
      }
      at = tree.child(at, part);
      if (at == kNoIndex) return false;
    }
    if (at == kNoIndex) return true;  // the folder itself
    if (tree[at].kind != ExpectedNode::Kind::Symlink) return tree[at].kind == ExpectedNode::Kind::Directory;
    link = at;
    target = tree.content(at).target;
  }
  return false;
}

}  // namespace arkvane::archiver
