// The settings record: names mapped to JSON values in a kept order.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "settings/json_value.h"

namespace arkvane {

/// An ordered mapping from setting names to JSON values. It keeps the order
/// in which names were first set; setting a present name again changes its
/// value and leaves it in its place. Names and values are not checked:
/// whoever reads a setting decides what an unexpected value means.
class SettingsRecord {
 public:
  /// The value of `name`, nullptr when the record has none.
  const JsonValue* get(std::string_view name) const;

  /// Sets `name` to `value`; a new name goes to the end.
  void set(std::string_view name, JsonValue value);

  /// The members in their order.
  const JsonObject& members() const { return members_; }
  JsonObject::const_iterator begin() const { return members_.begin(); }
  JsonObject::const_iterator end() const { return members_.end(); }
  size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }

  friend bool operator==(const SettingsRecord& a, const SettingsRecord& b) { return a.members_ == b.members_; }

 private:
  JsonObject members_;
  std::map<std::string, size_t, std::less<>> index_;  // name -> place in members_
};

}  // namespace arkvane
