/*
 * Turns the settings file's bytes into a JsonValue tree, or nullopt when they are not one
 * acceptable document. parse_json_document first checks the whole input with is_valid_utf8. It
 * then runs a one-shot Parser that walks a string_view with a single cursor, descending through
 * parse_value into objects, arrays, texts and numbers. Escapes in texts become UTF-8 through
 * append_code_point. Whole numbers are kept as their digit text, and numbers with a fraction or
 * exponent become doubles through parse_c_double, which reads the C form whatever the locale.
 */
#include "settings/json_reader.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>
#include <unordered_map>

namespace arkvane {

// Checks one sequence at a time: the lead byte fixes how many tail bytes follow and narrows the
// range of the first one, while the rest need only the 10xxxxxx pattern. For example, E0 80 80
// fails because E0 needs its second byte in A0..BF, and ED A0 80 fails because ED allows only
// 80..9F.
bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int tail;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first tail byte
    if (c >= 0xC2 && c <= 0xDF) {
      tail = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      tail = 2;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      tail = 3;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
      // Lead bytes 80..C1 fall here, which covers stray tail bytes and overlong two-byte forms,
      // and so do F5..FF.
      return false;
    }
    // The lead byte and its tail must all fit. A C3 as the very last byte leaves end - p equal to
    // 1, which is not more than its tail of 1, so a cut sequence is refused before any tail byte
    // is read.
    if (end - p <= tail) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (int i = 2; i <= tail; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += tail + 1;
  }
  return true;
}

namespace {

// Also encodes surrogates, in the 3-byte form the writer recognises.
void append_code_point(std::string& out, unsigned cp) {
  // The caller never passes more than 0x10FFFF: take_hex4 yields at most 0xFFFF, and the largest
  // pair, DBFF with DFFF, gives exactly 0x10FFFF.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

#ifdef _WIN32
// from_chars reads the C form whatever the locale, rounded correctly (the
// system's strtod is not everywhere). Beyond the double range it answers
// out_of_range: the number is then Infinity or zero, as strtod gives, by
// where its first significant digit stands.
double parse_c_double(const std::string& token) {
  // The '-' is stripped so that from_chars sees only the magnitude; the sign is put back at the
  // end, on the out-of-range path as well.
  const char* begin = token.data();
  const char* end = begin + token.size();
  const bool negative = begin != end && *begin == '-';
  double value = 0;
  auto [ptr, ec] = std::from_chars(begin + (negative ? 1 : 0), end, value);
  if (ec == std::errc::result_out_of_range) {
    // Only the sign of magnitude matters: it is positive when, after the exponent is added, a
    // nonzero digit stands before the point. For 1E400 the '1' gives 1 and the exponent adds 400,
    // so 401 means Infinity. For 0.001e-400 the fraction digits give -3 and the exponent brings
    // -403, so the result is 0.0.
    long magnitude = 0;  // decimal exponent of the first significant digit
    bool seen_digit = false, in_fraction = false;
    const char* p = begin + (negative ? 1 : 0);
    for (; p != end && *p != 'e' && *p != 'E'; ++p) {
      if (*p == '.') {
        in_fraction = true;
      } else if (!seen_digit && *p == '0') {
        if (in_fraction) --magnitude;
      } else {
        if (!seen_digit && in_fraction) --magnitude;
        seen_digit = true;
        if (!in_fraction) ++magnitude;
      }
    }
    if (p != end) magnitude += std::strtol(p + 1, nullptr, 10);
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -value : value;
}
#else
// strtod follows the process locale, which a toolkit may have changed.
double parse_c_double(const std::string& token) {
  // The C locale is created on the first call and kept for the life of the process.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(token.c_str(), nullptr, c_locale);
}
#endif

// Reads s_ left to right with one cursor, pos_. Each parse_ method starts at the first character
// of its construct and, on success, leaves pos_ just past it. On failure pos_ stays wherever
// reading stopped, so a Parser serves one document() call.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // Blanks may follow the value, but nothing else may. For `{} x` the object parses, pos_ stops at
  // 'x', short of the size, and the result is nullopt.
  std::optional<JsonValue> document() {
    skip_blanks();
    JsonValue value;
    if (!parse_value(value, 0)) return std::nullopt;
    skip_blanks();
    if (pos_ != s_.size()) return std::nullopt;
    return value;
  }

 private:
  bool at_end() const { return pos_ >= s_.size(); }
  // At the end this returns '\0', which no branch accepts, so running out of input fails like any
  // other mismatch.
  char peek() const { return at_end() ? '\0' : s_[pos_]; }

  void skip_blanks() {
    while (!at_end() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }

  // substr clamps at the end, so a word cut short by the end of input simply compares unequal.
  bool take_word(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // The first character alone picks the kind. For the words, out is set before the spelling is
  // checked; on a false return the caller abandons the parse, so that value is never used.
  bool parse_value(JsonValue& out, int depth) {
    switch (peek()) {
      case '"': {
        std::string text;
        if (!parse_text(text)) return false;
        out = JsonValue(std::move(text));
        return true;
      }
      case '{':
        // Depth counts open brackets: a top-level object is depth 1. Its members are parsed at
        // that same depth, so each further bracket adds one.
        return parse_object(out, depth + 1);
      case '[':
        return parse_array(out, depth + 1);
      case 'n':
        out = JsonValue();
        return take_word("null");
      case 't':
        out = JsonValue(true);
        return take_word("true");
      case 'f':
        out = JsonValue(false);
        return take_word("false");
      case 'N':
        out = JsonValue(std::numeric_limits<double>::quiet_NaN());
        return take_word("NaN");
      case 'I':
        out = JsonValue(std::numeric_limits<double>::infinity());
        return take_word("Infinity");
      default:
        // Digits, '-' and any stray character go to parse_number, which refuses what is no number.
        return parse_number(out);
    }
  }

  bool parse_object(JsonValue& out, int depth) {
    // With the limit at 512, 512 nested brackets pass, and the 513th fails before the parser
    // recurses any deeper.
    if (depth > JSON_MAX_NESTING) return false;
    ++pos_;  // '{'
    JsonObject members;
    // Maps each name to the index of its first entry in members.
    std::unordered_map<std::string, size_t> where;
    skip_blanks();
    if (peek() == '}') {
      ++pos_;
      out = JsonValue(std::move(members));
      return true;
    }
    for (;;) {
      // A trailing comma leaves '}' here, so {"a":1,} is refused.
      if (peek() != '"') return false;
      std::string name;
      if (!parse_text(name)) return false;
      skip_blanks();
      if (peek() != ':') return false;
      ++pos_;
      skip_blanks();
      JsonValue value;
      if (!parse_value(value, depth)) return false;
      // A repeated name overwrites the value in place: {"a":1,"b":2,"a":3} yields a:3 and then
      // b:2.
      auto [it, inserted] = where.try_emplace(name, members.size());
      if (inserted)
        members.emplace_back(std::move(name), std::move(value));
      else
        members[it->second].second = std::move(value);
      skip_blanks();
      if (peek() == ',') {
        ++pos_;
        skip_blanks();
        continue;
      }
      if (peek() != '}') return false;
      ++pos_;
      out = JsonValue(std::move(members));
      return true;
    }
  }

  bool parse_array(JsonValue& out, int depth) {
    if (depth > JSON_MAX_NESTING) return false;
    ++pos_;  // '['
    JsonArray elements;
    skip_blanks();
    if (peek() == ']') {
      ++pos_;
      out = JsonValue(std::move(elements));
      return true;
    }
    for (;;) {
      JsonValue value;
      if (!parse_value(value, depth)) return false;
      elements.push_back(std::move(value));
      skip_blanks();
      if (peek() == ',') {
        ++pos_;
        skip_blanks();
        continue;
      }
      // [1 2] stops here at '2'. [1,] fails one step earlier, in parse_value at ']'.
      if (peek() != ']') return false;
      ++pos_;
      out = JsonValue(std::move(elements));
      return true;
    }
  }

  bool take_digits() {
    size_t start = pos_;
    while (!at_end() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool parse_number(JsonValue& out) {
    size_t start = pos_;
    if (peek() == '-') {
      ++pos_;
      if (peek() == 'I') {
        out = JsonValue(-std::numeric_limits<double>::infinity());
        return take_word("Infinity");
      }
    }
    if (peek() == '0') {
      ++pos_;
    } else if (peek() >= '1' && peek() <= '9') {
      take_digits();
    } else {
      return false;
    }
    // whole stays true only without a fraction and an exponent. So 12 and -0 become WholeNumber
    // digit text, and the constructor turns -0 into 0, while 12.0 and 1e2 become doubles.
    bool whole = true;
    if (peek() == '.') {
      ++pos_;
      if (!take_digits()) return false;
      whole = false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!take_digits()) return false;
      whole = false;
    }
    std::string token(s_.substr(start, pos_ - start));
    if (whole)
      out = JsonValue(WholeNumber{std::move(token)});
    else
      out = JsonValue(parse_c_double(token));  // beyond the range: ±HUGE_VAL, the infinity
    return true;
  }

  // Reads exactly four hex digits, in either case, most significant first. pos_ moves only when
  // all four are valid.
  bool take_hex4(unsigned& cp) {
    if (s_.size() - pos_ < 4) return false;
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_ + i];
      cp <<= 4;
      if (c >= '0' && c <= '9')
        cp |= c - '0';
      else if (c >= 'a' && c <= 'f')
        cp |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        cp |= c - 'A' + 10;
      else
        return false;
    }
    pos_ += 4;
    return true;
  }

  // A high surrogate escape directly followed by a low one is the pair's
  // character; any other surrogate escape stays a lone surrogate.
  bool take_low_surrogate_after(unsigned high, unsigned& cp) {
    size_t saved = pos_;
    unsigned low;
    if (take_word("\\u") && take_hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
      cp = 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
      return true;
    }
    pos_ = saved;
    return false;
  }

  bool parse_text(std::string& out) {
    ++pos_;  // '"'
    for (;;) {
      if (at_end()) return false;
      unsigned char c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') return true;
      // Raw control bytes are refused, NUL included. Bytes from 0x80 up are copied unchanged,
      // since the whole input already passed is_valid_utf8.
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_end()) return false;
      switch (s_[pos_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp;
          if (!take_hex4(cp)) return false;
          // A high surrogate joins a directly following low one. Otherwise cp keeps the surrogate,
          // and a lone high or low one is appended in its 3-byte ED form.
          if (cp >= 0xD800 && cp <= 0xDBFF) take_low_surrogate_after(cp, cp);
          append_code_point(out, cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  // s_ is a view of the caller's text, which parse_json_document keeps alive for the whole parse.
  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<JsonValue> parse_json_document(std::string_view text) {
  // The bytes are checked before parsing, so an input cut inside a sequence fails here, and the
  // parser only has to decode escapes.
  if (!is_valid_utf8(text)) return std::nullopt;
  return Parser(text).document();
}

}  // namespace arkvane
