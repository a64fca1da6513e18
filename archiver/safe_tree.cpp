/*
 * Splits relative paths into components, hands links the system would not make to the process's
 * LinkRecorder, and applies collected folder times with the deepest folders first.
 */
#include "safe_tree.h"

#include <algorithm>

#include "recorded_links.h"

namespace arkvane::archiver {

std::vector<std::string> path_components(const std::string& rel) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    // Empty components are skipped: "a//b/" gives {a, b}.
    if (end > start) parts.push_back(rel.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string SafeTree::record_or_refuse(const std::string& rel, const std::string& target, const std::string& why) {
  LinkRecorder* record = link_recorder();
  if (!record) {
    // Without a recorder the refusal stands, and cannot_make_links_ marks it; with one, a failed
    // write keeps its system error in last_error_.
    cannot_make_links_ = true;
    return why;
  }
  if (auto err = record->add(rel, target); !err.empty()) {
    last_error_ = last_system_error();
    return err;
  }
  return {};
}

void FolderTimes::add(const std::string& rel, int64_t seconds, long nanoseconds) {
  times_.push_back({rel, seconds, nanoseconds});
}

void FolderTimes::apply(SafeTree& tree) const {
  // Deepest first: a folder's time is set after everything below it.
  std::vector<const Time*> order;
  for (const auto& t : times_) order.push_back(&t);
  // stable_sort keeps the order of add among folders of equal depth.
  std::stable_sort(order.begin(), order.end(), [](const Time* a, const Time* b) {
    return path_components(a->rel).size() > path_components(b->rel).size();
  });
  for (const Time* t : order) tree.set_mtime(t->rel, t->seconds, t->nanoseconds);
}

}  // namespace arkvane::archiver
