// The settings file's text: from bytes to a record and back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/settings_record.h"

namespace arkvane {

/// The record that the file's `bytes` give: the defaults with the file's
/// members laid over them in file order (a default name keeps its place,
/// another goes to the end; a repeated name keeps its first place and takes
/// its last value). nullopt when the bytes count as damaged: not UTF-8, a
/// byte-order mark, not exactly one JSON document, or a top-level value
/// that holds no members.
///
/// Besides an object, the top level may be an array of [name, value] pairs,
/// taken as members in their order, or an empty array or an empty text,
/// taken as no members; any other array, a non-empty text, a number, true,
/// false and null count as damaged.
std::optional<SettingsRecord> read_settings_text(std::string_view bytes);

/// The file's text for `record`: "{", one member a line indented by two
/// blanks, "}", CR LF between lines and none at the end; "{}" when empty.
/// Throws std::invalid_argument when a name or text is not UTF-8 or a whole
/// number is malformed, as such a file could not be read back.
std::string write_settings_text(const SettingsRecord& record);

}  // namespace arkvane
