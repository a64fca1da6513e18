/*
 * Pairs an ordered member list with a name index holding each name's position in it, so lookups go
 * through the index while the list keeps first-set order.
 */
#include "settings/settings_record.h"

namespace arkvane {

const JsonValue* SettingsRecord::get(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &members_[it->second].second;
}

void SettingsRecord::set(std::string_view name, JsonValue value) {
  if (auto it = index_.find(name); it != index_.end()) {
    members_[it->second].second = std::move(value);
    return;
  }
  index_.emplace(std::string(name), members_.size());
  members_.emplace_back(std::string(name), std::move(value));
}

}  // namespace arkvane
