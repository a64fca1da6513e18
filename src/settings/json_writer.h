// Writing JSON values in the settings file's layout.
#pragma once

#include <string>
#include <string_view>

#include "settings/json_value.h"

namespace arkvane {

/// The settings file's line end.
inline constexpr std::string_view JSON_LINE_END = "\r\n";

/// The shortest decimal text that reads back to `d`, always with a fraction
/// or an exponent, with a two-digit exponent at least and the exponent form
/// below 1e-4 and from 1e16 on: 100000.0, 1.5, -0.0, 1e-05, 1e+16, NaN,
/// Infinity, -Infinity.
std::string format_real_number(double d);

/// Appends `text` as a JSON string: `"` `\` and the control characters
/// escaped, everything else in UTF-8 as itself, a lone surrogate as its
/// `\u` escape. Throws std::invalid_argument when `text` holds bytes that
/// are not UTF-8, since a file holding them could not be read back.
void append_json_text(std::string& out, std::string_view text);

/// Appends `value`; a non-empty array or object spreads over lines, its
/// elements `indent` + 2 blanks in, its closing bracket `indent` blanks in.
void append_json_value(std::string& out, const JsonValue& value, int indent);

/// Appends an object's members in their order, laid out as above.
void append_json_object(std::string& out, const JsonObject& members, int indent);

}  // namespace arkvane
