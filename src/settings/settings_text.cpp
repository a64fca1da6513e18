/*
 * Turns the settings file's bytes into a record laid over the defaults, and a record back into
 * JSON object text through the JSON writer.
 */
#include "settings/settings_text.h"

#include "settings/json_reader.h"
#include "settings/json_writer.h"
#include "settings/settings_store.h"

namespace arkvane {

namespace {

bool is_member_pair(const JsonValue& element) {
  const JsonArray* pair = element.as_array();
  return pair && pair->size() == 2 && (*pair)[0].as_text();
}

}  // namespace

std::optional<SettingsRecord> read_settings_text(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  std::optional<JsonValue> document = parse_json_document(bytes);
  if (!document) return std::nullopt;

  SettingsRecord record = make_default_settings();
  if (const JsonObject* members = document->as_object()) {
    for (const auto& [name, value] : *members) record.set(name, value);
  } else if (const JsonArray* pairs = document->as_array()) {
    // All elements are checked before any is set, so the second loop can dereference as_array()
    // and as_text() without null checks.
    for (const JsonValue& element : *pairs)
      if (!is_member_pair(element)) return std::nullopt;
    for (const JsonValue& element : *pairs) {
      const JsonArray& pair = *element.as_array();
      record.set(*pair[0].as_text(), pair[1]);
    }
  } else if (const std::string* text = document->as_text(); !text || !text->empty()) {
    return std::nullopt;
  }
  return record;
}

std::string write_settings_text(const SettingsRecord& record) {
  std::string out;
  append_json_object(out, record.members(), 0);
  return out;
}

}  // namespace arkvane
