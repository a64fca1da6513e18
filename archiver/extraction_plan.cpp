#include "extraction_plan.h"

#include "safe_tree.h"
#include "windows_names.h"
#ifdef _WIN32
#include "win32_text.h"
#endif

namespace arkvane::archiver {
namespace {

using Kind = RarHeaderEntry::Kind;

/// What makes two paths name the same entry of the folder: the bytes on
/// Linux; on Windows the names without case, as the file system sees them.
std::string name_key(const std::string& path) {
#ifdef _WIN32
  return fold_case(path);
#else
  return path;
#endif
}

class Planner {
 public:
  explicit Planner(const RarListing& l) : l_(l) {}

  ExtractionPlan run() {
    for (size_t i = 0; i < l_.entries.size() && !plan_.refusal; ++i) plan_.steps.push_back(step(l_.entries[i]));
    return std::move(plan_);
  }

 private:
  void warn(WarningKey k, const std::string& entry, const std::string& what) {
    plan_.warnings.push_back({k, entry, what});
  }

  PlanStep step(const RarHeaderEntry& e) {
    PlanStep s;
    if (e.encrypted) {
      plan_.refusal = Finding{ErrorKey::Encrypted, e.name, "the entry is encrypted and no password is asked for"};
      return s;
    }
    if (e.version) {
      warn(WarningKey::Version, e.name, "an older version of the file; only the latest is extracted");
      return s;
    }
    if (e.kind == Kind::Special) {
      warn(WarningKey::Skipped, e.name, "a device, FIFO or socket cannot be held in a folder");
      return s;
    }
#ifdef _WIN32
    // A symbolic link needs a privilege (or developer mode) on Windows, and
    // one made anyway would point outside the folder as easily as inside.
    if (e.kind == Kind::Symlink) {
      warn(WarningKey::Skipped, e.name, "a symbolic link; links are not made on Windows");
      return s;
    }
#endif
    std::string path = expected_path(e, l_.format);
    if (path.empty()) {
      warn(WarningKey::Skipped, e.name, "nothing of the name is left inside the folder");
      return s;
    }
    path = spelled_as_in_folder(path);
    std::string plain = e.name;
    if (l_.format == RarListing::Format::Rar4)
      for (char& c : plain)
        if (c == '\\') c = '/';
    while (!plain.empty() && plain.back() == '/') plain.pop_back();
    if (path != plain) warn(WarningKey::Renamed, e.name, "extracted as \"" + path + "\"");

    ExpectedNode node;
    node.entry_name = e.name;
    switch (e.kind) {
      case Kind::Directory: node.kind = ExpectedNode::Kind::Directory; break;
      case Kind::Symlink:
        node.kind = ExpectedNode::Kind::Symlink;
        if (e.target_in_data) {
          node.digest = e.digest;
          node.size = e.size;
          node.size_known = e.size_known;
        } else {
          node.link_target = e.target;
        }
        break;
      case Kind::Hardlink:
      case Kind::FileCopy: {
        auto src = latest_.find(e.target);
        const ExpectedNode* target = nullptr;
        if (src != latest_.end()) {
          auto t = plan_.tree.find(src->second);
          if (t != plan_.tree.end() && t->second.kind == ExpectedNode::Kind::File && t->second.entry_name == e.target)
            target = &t->second;
        }
        if (!target) {
          warn(WarningKey::Skipped, e.name, "refers to \"" + e.target + "\", which is not in the archive");
          return s;
        }
        node = *target;
        node.entry_name = e.name;
        s.from = src->second;
        break;
      }
      default:
        node.kind = ExpectedNode::Kind::File;
        node.size = e.size;
        node.size_known = e.size_known;
        node.digest = e.digest;
        if (!e.digest.any()) warn(WarningKey::NoChecksum, e.name, "the archive records no checksum for it");
        break;
    }
    if (!place(path, node)) return s;
#ifdef _WIN32
    // A hard link gets its own copy of the content: its target's bytes,
    // without tying the two files together in the user's folder.
    s.action = e.kind == Kind::FileCopy || e.kind == Kind::Hardlink ? PlanStep::Action::Copy
                                                                     : PlanStep::Action::Write;
#else
    s.action = e.kind == Kind::FileCopy ? PlanStep::Action::Copy
             : e.kind == Kind::Hardlink ? PlanStep::Action::Link
                                        : PlanStep::Action::Write;
#endif
    s.path = path;
    s.node = node;
    if (node.kind == ExpectedNode::Kind::File) latest_[e.name] = path;
    return s;
  }

  /// The path as the folder will spell it where a component names (by
  /// name_key) an entry already planned under another spelling: a folder
  /// keeps the spelling it was made with, so what goes inside it follows;
  /// a file (or link) in the way is replaced, so the new spelling is the
  /// one written and the tree takes it over.
  std::string spelled_as_in_folder(const std::string& path) {
    std::string out;
    for (const auto& part : path_components(path)) {
      std::string candidate = out.empty() ? part : out + "/" + part;
      auto known = keys_.find(name_key(candidate));
      if (known != keys_.end() && known->second != candidate) {
        auto node = plan_.tree.find(known->second);
        if (node->second.kind == ExpectedNode::Kind::Directory) candidate = known->second;
        else respell(known->second, candidate);
      }
      out = candidate;
    }
    return out;
  }

  /// Moves a planned file (or link) to another spelling of its name.
  void respell(const std::string& from, const std::string& to) {
    auto node = plan_.tree.extract(from);
    node.key() = to;
    plan_.tree.insert(std::move(node));
    keys_[name_key(to)] = to;
    for (auto& [name, where] : latest_)
      if (where == from) where = to;
  }

  void add_to_tree(const std::string& path, const ExpectedNode& node) {
    plan_.tree.emplace(path, node);
    keys_[name_key(path)] = path;
  }

  /// Puts a node into the tree as extraction with overwrite would: a later
  /// entry replaces an earlier one of the same name, a folder replaces a file
  /// in its way; a file never replaces a folder (it is left out).
  bool place(const std::string& path, const ExpectedNode& node) {
    auto existing = plan_.tree.find(path);
    const bool is_dir = node.kind == ExpectedNode::Kind::Directory;
    if (existing != plan_.tree.end() && existing->second.kind == ExpectedNode::Kind::Directory && !is_dir) {
      warn(WarningKey::Skipped, node.entry_name, "a folder of the same name is in the archive");
      return false;
    }
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string parent = path.substr(0, slash);
      auto p = plan_.tree.find(parent);
      if (p == plan_.tree.end()) {
        ExpectedNode dir;
        dir.implicit = true;
        dir.entry_name = parent;
        add_to_tree(parent, dir);
      } else if (p->second.kind != ExpectedNode::Kind::Directory) {
        warn(WarningKey::Replaced, p->second.entry_name, "replaced by a folder of the same name");
        forget(p->second.entry_name, parent);
        ExpectedNode dir;
        dir.implicit = true;
        dir.entry_name = parent;
        p->second = dir;
      }
    }
    if (existing == plan_.tree.end()) {
      add_to_tree(path, node);
    } else if (is_dir && existing->second.kind == ExpectedNode::Kind::Directory) {
      existing->second.implicit = false;
    } else {
      warn(WarningKey::Replaced, existing->second.entry_name,
           is_dir ? "replaced by a folder of the same name" : "replaced by a later entry of the same name");
      forget(existing->second.entry_name, path);
      existing->second = node;
    }
    return true;
  }

  void forget(const std::string& name, const std::string& path) {
    auto it = latest_.find(name);
    if (it != latest_.end() && it->second == path) latest_.erase(it);
  }

  const RarListing& l_;
  ExtractionPlan plan_;
  std::map<std::string, std::string> latest_;  // archive name of a file → where it was written
  std::map<std::string, std::string> keys_;    // name_key of each planned path → the path
};

}  // namespace

std::string expected_path(const RarHeaderEntry& e, RarListing::Format format) {
  std::string name = e.name;
  if (format == RarListing::Format::Rar5)
    for (char& c : name)
      if (c == '\\') c = '_';
  bool changed;
#ifdef _WIN32
  return windows_path(safe_relative_path(name, changed));
#else
  return safe_relative_path(name, changed);
#endif
}

ExtractionPlan plan_extraction(const RarListing& listing) { return Planner(listing).run(); }

}  // namespace arkvane::archiver
