/*
 * Turns JsonValue trees back into the settings file's text. append_json_value dispatches on the
 * kind. Whole numbers are written from their digit text after a grammar check, doubles go through
 * format_real_number and texts through append_json_text. Arrays and objects recurse, putting each
 * element on its own CRLF line two blanks deeper. Text that is not UTF-8, or digits that are no
 * number, throw std::invalid_argument instead of producing a file the reader would refuse.
 */
#include "settings/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace arkvane {

std::string format_real_number(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";

  // Shortest round-trip digits come from to_chars; the layout around them
  // follows the conventional repr of doubles (Python's), which earlier
  // files were written with.
  char buf[64];
  // The scientific form of the magnitude gives the shortest digits and their exponent at once; the
  // sign comes from signbit, so -0.0 keeps it. For 1.5 the buffer reads 1.5e+00, which gives
  // digits 15 and exponent 0.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
  std::string_view sci(buf, end - buf);  // d[.ddd]e±XX
  size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  int exponent = std::stoi(std::string(sci.substr(e_at + 1)));

  std::string out = std::signbit(d) ? "-" : "";
  // 1e16 gives digits 1 and exponent 16, written as 1e+16. 1.25e-7 is written as 1.25e-07 because
  // of the %02d width.
  if (exponent < -4 || exponent >= 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    char exp_text[16];
    std::snprintf(exp_text, sizeof exp_text, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += exp_text;
    return out;
  }
  // point places the decimal point within digits. For 100000.0 the digits are 1 and the exponent
  // 5, so point is 6 and five zeros and .0 are added. For 0.00015 the digits are 15 and point is
  // -3, which gives 0., then 000, then 15.
  int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(point - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, point);
    out += '.';
    out += digits.substr(point);
  }
  return out;
}

namespace {

// Length of the UTF-8 sequence at `p`, 0 when there is none. A lone
// surrogate's 3-byte form counts, and `surrogate` tells it apart.
size_t sequence_length(std::string_view s, size_t at, bool& surrogate) {
  // The checks match is_valid_utf8, except that ED keeps the full 80..BF range, so a stored lone
  // surrogate counts as a sequence here.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[at + i]); };
  unsigned char c = byte(0);
  surrogate = false;
  size_t tail;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    tail = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    tail = 2;
    if (c == 0xE0) lo = 0xA0;
  } else if (c >= 0xF0 && c <= 0xF4) {
    tail = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() - at <= tail) return 0;
  if (byte(1) < lo || byte(1) > hi) return 0;
  for (size_t i = 2; i <= tail; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  // After ED, second bytes A0..BF are exactly U+D800..U+DFFF.
  surrogate = c == 0xED && byte(1) >= 0xA0;
  return tail + 1;
}

void append_u_escape(std::string& out, unsigned code) {
  char esc[8];
  std::snprintf(esc, sizeof esc, "\\u%04x", code);
  out += esc;
}

// Digits that are no JSON number would make the whole file unreadable.
void append_whole_number(std::string& out, std::string_view digits) {
  std::string_view magnitude = digits.substr(digits.starts_with('-') ? 1 : 0);
  // Allows an optional '-', then either a 0 alone or digits without a leading zero. So 0, -12 and
  // 100 pass, while 007, - and 1.5 throw.
  bool well_formed = !magnitude.empty() && magnitude.find_first_not_of("0123456789") == std::string_view::npos &&
                     (magnitude[0] != '0' || magnitude.size() == 1);
  if (!well_formed) throw std::invalid_argument("not a whole number: " + std::string(digits));
  out += digits;
}

void append_line_start(std::string& out, int indent) {
  out += JSON_LINE_END;
  out.append(static_cast<size_t>(indent), ' ');
}

}  // namespace

void append_json_text(std::string& out, std::string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20)
            append_u_escape(out, c);
          else
            out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    bool surrogate;
    size_t n = sequence_length(text, i, surrogate);
    if (n == 0) throw std::invalid_argument("text is not valid UTF-8");
    if (surrogate) {
      unsigned code = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                      (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      append_u_escape(out, code);
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

void append_json_object(std::string& out, const JsonObject& members, int indent) {
  out += '{';
  for (size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += ',';
    // Each member starts a new line two blanks deeper, and the closing brace moves back to indent
    // only when there were members, so an empty object stays {}. For example, {"a":1} at indent 0
    // becomes {, CRLF, two blanks, "a": 1, CRLF, }.
    append_line_start(out, indent + 2);
    append_json_text(out, members[i].first);
    out += ": ";
    append_json_value(out, members[i].second, indent + 2);
  }
  if (!members.empty()) append_line_start(out, indent);
  out += '}';
}

void append_json_value(std::string& out, const JsonValue& value, int indent) {
  switch (value.kind()) {
    case JsonValue::Kind::null:
      out += "null";
      return;
    case JsonValue::Kind::boolean:
      out += *value.as_bool() ? "true" : "false";
      return;
    case JsonValue::Kind::whole_number:
      append_whole_number(out, value.as_whole_number()->digits);
      return;
    case JsonValue::Kind::real_number:
      out += format_real_number(*value.as_real_number());
      return;
    case JsonValue::Kind::text:
      append_json_text(out, *value.as_text());
      return;
    case JsonValue::Kind::array: {
      const JsonArray& elements = *value.as_array();
      out += '[';
      for (size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) out += ',';
        append_line_start(out, indent + 2);
        append_json_value(out, elements[i], indent + 2);
      }
      if (!elements.empty()) append_line_start(out, indent);
      out += ']';
      return;
    }
    case JsonValue::Kind::object:
      append_json_object(out, *value.as_object(), indent);
      return;
  }
}

}  // namespace arkvane
