/*
 * Holds the out-of-line parts of JsonValue: a WholeNumber constructor that keeps one spelling of
 * zero, equality that compares doubles by how they would be written, and the settings' truth rule.
 */
#include "settings/json_value.h"

#include <cmath>

namespace arkvane {

JsonValue::JsonValue(WholeNumber n) {
  if (n.digits == "-0") n.digits = "0";
  v_ = std::move(n);
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  if (a.kind() != b.kind()) return false;
  if (a.kind() == JsonValue::Kind::real_number) {
    double x = *a.as_real_number(), y = *b.as_real_number();
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    // signbit tells -0.0 from 0.0, which == alone would call equal.
    return x == y && std::signbit(x) == std::signbit(y);
  }
  return a.v_ == b.v_;
}

bool is_truthy(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::null:
      return false;
    case JsonValue::Kind::boolean:
      return *value.as_bool();
    case JsonValue::Kind::whole_number:
      // Any digit other than 0 makes the number true: "10" is true, "0" is false.
      return value.as_whole_number()->digits.find_first_not_of("-0") != std::string::npos;
    case JsonValue::Kind::real_number:
      return *value.as_real_number() != 0.0;  // NaN != 0.0 holds
    case JsonValue::Kind::text:
      return !value.as_text()->empty();
    case JsonValue::Kind::array:
      return !value.as_array()->empty();
    case JsonValue::Kind::object:
      return !value.as_object()->empty();
  }
  return false;
}

}  // namespace arkvane
