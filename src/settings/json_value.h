// JSON values as the settings file holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace arkvane {

class JsonValue;
using JsonArray = std::vector<JsonValue>;
using JsonMember = std::pair<std::string, JsonValue>;
/// Members in the order they were first written; names are unique.
using JsonObject = std::vector<JsonMember>;

/// A number written without fraction or exponent, kept digit for digit so
/// that a value of any size survives a load and a save unchanged: an
/// optional '-' and the digits, never "-0".
struct WholeNumber {
  std::string digits;
  friend bool operator==(const WholeNumber&, const WholeNumber&) = default;
};

/// One JSON value: null, boolean, whole number, real number (a double:
/// also NaN and the infinities), text, array or object.
///
/// Texts are UTF-8. A text read from a `\u` escape of a lone surrogate
/// holds that surrogate in the 3-byte form UTF-8 would give it (ED A0..BF
/// xx) and is written back as the same escape; nothing else in a text may
/// be invalid UTF-8 when it is saved.
class JsonValue {
 public:
  enum class Kind { null, boolean, whole_number, real_number, text, array, object };

  JsonValue() = default;  // null
  JsonValue(std::nullptr_t) {}
  JsonValue(bool b) : v_(b) {}
  JsonValue(int n) : v_(WholeNumber{std::to_string(n)}) {}
  JsonValue(long long n) : v_(WholeNumber{std::to_string(n)}) {}
  JsonValue(double d) : v_(d) {}
  JsonValue(WholeNumber n);  // "-0" becomes "0"
  JsonValue(std::string s) : v_(std::move(s)) {}
  JsonValue(const char* s) : v_(std::string(s)) {}
  JsonValue(JsonArray a) : v_(std::move(a)) {}
  JsonValue(JsonObject o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_number() const { return kind() == Kind::whole_number || kind() == Kind::real_number; }

  /// Each accessor gives nullptr when the value is of another kind.
  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  const std::string* as_text() const { return std::get_if<std::string>(&v_); }
  const WholeNumber* as_whole_number() const { return std::get_if<WholeNumber>(&v_); }
  const double* as_real_number() const { return std::get_if<double>(&v_); }
  const JsonArray* as_array() const { return std::get_if<JsonArray>(&v_); }
  const JsonObject* as_object() const { return std::get_if<JsonObject>(&v_); }

  /// Equal when the file would hold the same text for both: NaN equals NaN,
  /// -0.0 differs from 0.0, objects compare member by member in order.
  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  // The order follows Kind.
  std::variant<std::nullptr_t, bool, WholeNumber, double, std::string, JsonArray, JsonObject> v_;
};

/// The truth rule of the settings' readers: false for false, null, a zero
/// number (0, -0, 0.0, 0e5...), an empty text, array or object; true for
/// everything else, NaN included.
bool is_truthy(const JsonValue& value);

}  // namespace arkvane
