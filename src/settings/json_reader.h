// A strict reader for one JSON document.
//
// Hand-written rather than built on RapidJSON 1.1, whose SAX reader (raw
// numbers, UTF-8 validation, NaN/Inf) rejects `1E400` and a lone high
// surrogate escape such as "\ud83d", accepts `Inf` and `-NaN`, turns a lone
// low surrogate escape into invalid UTF-8 and stops at a NUL byte, so that
// `{}` NUL `x` passes. Each of those would lose a user's file or keep one
// that must count as damaged.
#pragma once

#include <optional>
#include <string_view>

#include "settings/json_value.h"

namespace arkvane {

/// Deepest nesting of arrays and objects a document may have. A deeper one
/// is refused like any other fault, so that no input can exhaust the stack.
inline constexpr int JSON_MAX_NESTING = 512;

/// True when `bytes` is UTF-8 as a strict decoder takes it: no overlong
/// forms, no encoded surrogates, nothing beyond U+10FFFF, no cut sequence.
bool is_valid_utf8(std::string_view bytes);

/// Parses `text` as exactly one JSON document, with blanks (space, tab, LF,
/// CR) allowed around it; nullopt for anything else.
///
/// Beyond the JSON grammar it takes the words NaN, Infinity and -Infinity
/// as numbers (no other spelling), a number beyond the double range as an
/// infinity, and a lone surrogate escape as described at JsonValue. A name
/// repeated in one object keeps its first place and takes its last value.
std::optional<JsonValue> parse_json_document(std::string_view text);

}  // namespace arkvane
