#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "children.h"
#include "decoder_limits.h"
#include "decoders.h"
#include "safe_tree.h"

namespace arkvane::archiver {
namespace {

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

/// unar's own words, shortened to the lines that give a reason.
std::string reason_from(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string l; std::getline(in, l);)
    if (!trim(l).empty()) lines.push_back(trim(l));
  std::string out;
  int kept = 0;
  for (auto it = lines.rbegin(); it != lines.rend() && kept < 3; ++it, ++kept)
    out = *it + (out.empty() ? "" : " / " + out);
  return out.empty() ? "no reason given" : out;
}

/// Bytes and entries below a folder, without following links: what a
/// decoder has written so far.
uint64_t written_below(int dirfd, int depth = 0) {
  if (depth > 256) return 0;
  int fd = ::dup(dirfd);
  DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!d) {
    if (fd >= 0) ::close(fd);
    return 0;
  }
  // The copy shares the folder's read position with `dirfd`: without this,
  // every count after the first would start where the last one ended (and
  // find nothing, so that unar would look stalled however much it wrote).
  ::rewinddir(d);
  uint64_t total = 0;
  while (dirent* de = ::readdir(d)) {
    const std::string n = de->d_name;
    if (n == "." || n == "..") continue;
    struct stat st;
    if (::fstatat(dirfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    total += 1 + static_cast<uint64_t>(st.st_size);
    if (S_ISDIR(st.st_mode)) {
      int sub = ::openat(dirfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        total += written_below(sub, depth + 1);
        ::close(sub);
      }
    }
  }
  ::closedir(d);
  return total;
}

/// How far unar has read into the volumes, from the positions of its
/// descriptors on them (/proc/PID/fdinfo): the sum over the volumes of the
/// farthest position seen, so that reading the same bytes again counts for
/// nothing. Together with what it wrote, this is unar's progress: a large
/// entry that it skips in a solid archive is decoded without a byte written.
class InputWatch {
 public:
  InputWatch(int pid, const std::vector<std::string>& volumes) : pid_(pid) {
    for (const auto& v : volumes) {
      std::error_code ec;
      const auto real = std::filesystem::canonical(v, ec);
      if (!ec) farthest_.emplace(real.string(), 0);
    }
  }

  uint64_t bytes_read() {
    const std::string fds = "/proc/" + std::to_string(pid_) + "/fd";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
      std::error_code link_ec;
      const auto target = std::filesystem::read_symlink(e.path(), link_ec);
      if (link_ec) continue;
      const auto it = farthest_.find(target.string());
      if (it == farthest_.end()) continue;
      std::ifstream info("/proc/" + std::to_string(pid_) + "/fdinfo/" + e.path().filename().string());
      std::string key;
      uint64_t pos = 0;
      if (info >> key >> pos && key == "pos:") it->second = std::max(it->second, pos);
    }
    uint64_t total = 0;
    for (const auto& [path, at] : farthest_) total += at;
    return total;
  }

 private:
  int pid_;
  std::map<std::string, uint64_t> farthest_;
};

/// Where unar puts an entry: '\' separates folders in every format, a
/// drive prefix is dropped, ".." takes back the folder before it or else
/// becomes "__Parent__", "." and a leading '/' are dropped. RAR5's older
/// versions go to the file's own name.
std::string unar_path(const RarHeaderEntry& e) {
  std::string name = e.name;
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') name.erase(0, 2);
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "__Parent__") parts.pop_back();
      else parts.push_back("__Parent__");
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

/// unar writes every entry under its own name and overwrites what is there
/// (-f): two entries it would write to one path, or a file where it needs a
/// folder, cannot both come out of it, whatever the plan calls them. The
/// first such path, if any. Linear in the names: unar's layout is built as
/// a tree of (folder, name) keys, never of whole paths.
std::optional<std::string> unar_clash(const RarListing& l, const ExtractionPlan& plan) {
  std::unordered_map<std::string, uint32_t> ids;  // folder id (4 bytes) + name → id
  std::vector<bool> is_file;
  for (size_t i = 0; i < l.entries.size() && i < plan.steps.size(); ++i) {
    if (plan.steps[i].action == PlanStep::Action::Skip) continue;
    const std::string theirs = unar_path(l.entries[i]);
    const auto parts = path_components(theirs);
    uint32_t parent = kNoIndex;
    for (size_t k = 0; k < parts.size(); ++k) {
      const bool file = k + 1 == parts.size() && l.entries[i].kind != RarHeaderEntry::Kind::Directory;
      std::string key(reinterpret_cast<const char*>(&parent), sizeof parent);
      key += parts[k];
      auto [it, added] = ids.try_emplace(std::move(key), static_cast<uint32_t>(is_file.size()));
      if (added) is_file.push_back(file);
      else if (file || is_file[it->second]) return theirs;
      parent = it->second;
    }
  }
  return std::nullopt;
}

/// Removes what unar wrote at `rel` unless it is a folder.
void remove_non_folder(const std::string& folder, const std::string& rel) {
  struct stat st;
  if (!rel.empty() && ::lstat((folder + "/" + rel).c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    ::unlink((folder + "/" + rel).c_str());
}

/// A file-copy reference or hard link: unar writes them as symbolic links,
/// and a copy whose file comes later not at all; each becomes the copy (or
/// hard link) the archive means, from the file at its planned path.
void link_or_copy(SafeTree& tree, const ExtractionPlan& plan, const PlanStep& s) {
  const std::string to = plan.path(s), from = plan.tree.path(s.from);
  if (s.action == PlanStep::Action::Link) {
    tree.make_hardlink(to, from);
    return;
  }
  int in = -1, out = -1;
  if (!tree.open_for_reading(from, &in).empty()) return;
  if (tree.create_file(to, 0644, &out).empty()) {
    std::vector<char> buf(1 << 20);
    for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;)
      if (::write(out, buf.data(), static_cast<size_t>(n)) != n) break;
    ::close(out);
  }
  ::close(in);
}

/// Brings unar's output to the plan: its names to the plan's paths, its
/// links for copies to copies, and what it wrote for entries the plan leaves
/// out (devices, FIFOs) away. A path can be one entry's in unar's layout and
/// another's in the plan (`a\b.txt` beside `a_b.txt`), so whatever moves
/// is first held aside, then put in place. Whatever is still off shows in
/// the check.
void reconcile(const RarListing& l, const ExtractionPlan& plan, const std::string& folder) {
  SafeTree tree(folder);
  std::string held_dir = folder + "/.arkvane_held_XXXXXX";
  if (!::mkdtemp(held_dir.data())) throw std::runtime_error(std::string("cannot make a folder to sort unar's output: ") + std::strerror(errno));
  const std::string held = held_dir.substr(folder.size() + 1);
  std::vector<size_t> moved;
  // unar's paths of what moved: the folders they lie in may be unar's alone
  // (a folder's own path ends in '/', so that it counts too).
  std::vector<std::string> unar_folders;
  // unar gives its folders the archive's times once it is done; whatever is
  // renamed or copied into them here moves those to now, so they are read
  // first and put back last.
  FolderTimes times;
  for (size_t i = 0; i < plan.steps.size() && i < l.entries.size(); ++i) {
    const PlanStep& s = plan.steps[i];
    struct stat st;
    if (s.action == PlanStep::Action::Write && plan.tree[s.node].kind == ExpectedNode::Kind::Directory &&
        ::lstat((folder + "/" + unar_path(l.entries[i])).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      times.add(plan.path(s), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  }
  for (size_t i = 0; i < plan.steps.size() && i < l.entries.size(); ++i) {
    const PlanStep& s = plan.steps[i];
    const std::string theirs = unar_path(l.entries[i]);
    if (s.action == PlanStep::Action::Skip) {
      if (!plan.tree.contains(theirs) && l.entries[i].kind == RarHeaderEntry::Kind::Special) {
        remove_non_folder(folder, theirs);
        unar_folders.push_back(theirs);
      }
      continue;
    }
    if (s.action != PlanStep::Action::Write) {
      remove_non_folder(folder, theirs);
      unar_folders.push_back(theirs);
      continue;
    }
    const std::string mine = plan.path(s);
    if (theirs == mine) continue;
    if (plan.tree[s.node].kind == ExpectedNode::Kind::Directory) {
      unar_folders.push_back(theirs + "/");  // the folder itself is unar's too
      continue;
    }
    unar_folders.push_back(theirs);
    tree.rename_entry(theirs, held + "/" + std::to_string(i));
    moved.push_back(i);
  }
  for (size_t i : moved) tree.rename_entry(held + "/" + std::to_string(i), plan.path(plan.steps[i]));
  for (const auto& s : plan.steps)
    if (s.action == PlanStep::Action::Write && plan.tree[s.node].kind == ExpectedNode::Kind::Directory)
      tree.make_directory(plan.path(s));
  for (const auto& s : plan.steps)
    if (s.action == PlanStep::Action::Copy || s.action == PlanStep::Action::Link) link_or_copy(tree, plan, s);
  ::rmdir(held_dir.c_str());
  // Folders unar made for names the plan put elsewhere, now empty.
  std::set<std::string> made;
  for (const auto& theirs : unar_folders)
    for (size_t slash = theirs.rfind('/'); slash != std::string::npos && slash > 0; slash = theirs.rfind('/', slash - 1))
      if (!made.insert(theirs.substr(0, slash)).second) break;  // its parents are in already
  for (auto it = made.rbegin(); it != made.rend(); ++it)
    if (!plan.tree.contains(*it)) ::rmdir((folder + "/" + *it).c_str());  // only when empty
  times.apply(tree);
}

/// unar looks for further volumes beside the archive by name on its own
/// (photo1.rar and photo2.rar count as one set to it): it is shown only
/// the volumes the headers name, through links in a folder of their own.
/// That folder lies inside the extraction folder (on its file system, and
/// removed with it); it is gone before the folder is checked, and a stop
/// (SIGTERM) removes it too.
class Staging {
 public:
  Staging(const std::vector<std::string>& volumes, const std::string& inside) {
    std::string tmpl = inside + "/.arkvane_unar_XXXXXX";
    {
      StopsBlocked guard;  // no stop between making it and registering it
      if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error(std::string("cannot make a staging folder: ") + std::strerror(errno));
      remove_folder_on_stop(tmpl);
    }
    dir_ = tmpl;
    for (const auto& v : volumes) {
      const std::string name = v.substr(v.rfind('/') + 1);
      const std::string abs = v[0] == '/' ? v : std::filesystem::absolute(v).string();
      if (::symlink(abs.c_str(), (dir_ + "/" + name).c_str()) != 0) {
        const int err = errno;
        remove();
        throw std::runtime_error(std::string("cannot stage the archive: ") + std::strerror(err));
      }
      if (first_.empty()) first_ = dir_ + "/" + name;
    }
  }
  ~Staging() { remove(); }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  const std::string& first() const { return first_; }

 private:
  void remove() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    remove_folder_on_stop("");
  }

  std::string dir_, first_;
};

}  // namespace

std::optional<Finding> unar_out_of_room(const std::string& folder, const Finding& seen) {
  struct statvfs vs;
  if (::statvfs(folder.c_str(), &vs) != 0) return std::nullopt;
  // Root writes into the blocks kept for it; anyone else only up to f_bavail.
  const uint64_t blocks = ::geteuid() == 0 ? vs.f_bfree : vs.f_bavail;
  const uint64_t room = blocks * vs.f_frsize;
  const bool no_inodes = vs.f_files > 0 && vs.f_favail == 0;
  // A write that failed for lack of room leaves less than the write itself
  // and the file system's rounding: well under 1 MiB.
  if (room >= (uint64_t{1} << 20) && !no_inodes) return std::nullopt;
  return Finding{ErrorKey::NoSpace, seen.entry,
                 "the destination is full (" + (no_inodes ? std::string("no file can be added") : binary_size(room) + " left") +
                     ") after unar wrote into it (" + (seen.entry.empty() ? "" : seen.entry + ": ") + seen.what + ")"};
}

DecodeResult decode_with_unar(const RarListing& listing, const ExtractionPlan& plan,
                              const std::string& folder, std::chrono::milliseconds stall_limit,
                              const ProgressSink& progress) {
  DecodeResult res;
  if (auto clash = unar_clash(listing, plan)) {
    res.finding = Finding{ErrorKey::Damaged, *clash,
                          "unar would write two entries of the archive to this path, keeping only one"};
    return res;
  }
  try {
    // -nr: a RAR holding a single archive is not unpacked twice over.
    std::vector<std::string> argv{"unar", "-q", "-nr", "-f", "-D", "-o", folder};
    if (!listing.legacy_encoding.empty() && listing.legacy_encoding != "UTF-8") {
      argv.push_back("-e");
      argv.push_back(listing.legacy_encoding);
    }
    Staging staged(listing.volumes, folder);
    argv.push_back(staged.first());
    Child c = Child::exec(argv, {"LC_ALL=C.UTF-8"}, kUnarAddressSpace);
    int root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    InputWatch input(c.pid(), listing.volumes);
    using Clock = std::chrono::steady_clock;
    uint64_t seen = 0;
    auto last_change = Clock::now(), last_poll = Clock::now();
    while (!c.poll()) {
      ::usleep(10000);
      if (Clock::now() - last_poll < std::chrono::seconds(1)) continue;
      last_poll = Clock::now();
      const uint64_t written = root >= 0 ? written_below(root) : 0;
      if (progress) progress(written);
      // Progress is anything read further or written: abandoned only when
      // unar does neither for the limit.
      const uint64_t now = written + input.bytes_read();
      if (now != seen) {
        seen = now;
        last_change = last_poll;
      } else if (last_poll - last_change > stall_limit) {
        c.kill();
        c.wait();
        if (root >= 0) ::close(root);
        res.finding = Finding{ErrorKey::Damaged, "",
                              "unar stopped making progress (it neither read nor wrote anything for " +
                                  std::to_string(stall_limit.count() / 1000) + " s) and was abandoned"};
        return res;
      }
    }
    if (root >= 0) ::close(root);
    int rc = c.exit_status();
    if (rc == 0) {
      reconcile(listing, plan, folder);
      res.extracted = true;
    } else {
      const std::string said = c.output();
      std::string why = "unar: " + reason_from(said);
      if (rc >= 128) why += " (ended by signal " + std::to_string(rc - 128) + ")";
      if (said.find("Not enough memory") != std::string::npos)
        why = "unar needed more than the " + binary_size(kUnarAddressSpace) +
              " of memory it may take, more than an archive RAR writes by default needs (" + why + ")";
      res.finding = Finding{ErrorKey::Damaged, "", why};
    }
  } catch (const std::exception& ex) {
    res.finding = Finding{ErrorKey::Damaged, "", std::string("unar: ") + ex.what()};
  }
  return res;
}

}  // namespace arkvane::archiver
