// Whatever the loader accepts is written, read back and written again to the
// same bytes. Inputs come from seeded generators: JSON texts built from
// tricky pieces, the same texts with bytes changed, and random records.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/settings_store.h"
#include "settings/settings_text.h"
#include "settings_test_files.h"

namespace arkvane {
namespace {

// Builds JSON-like texts from one seeded engine, so each run yields the same sequence; every
// helper draws from that engine, so any extra or reordered call shifts all later choices.
class TextGenerator {
 public:
  explicit TextGenerator(uint64_t seed) : random_(seed) {}

  std::string document() {
    // Case 0 gives a lone value, case 1 an array of [name, value] pairs, and cases 2 and 3 both
    // give an object, so objects come up half the time.
    switch (pick(4)) {
      case 0:
        return value(0);
      case 1: {
        std::string out = "[";
        for (int i = 0, n = pick(4); i < n; ++i) out += (i ? "," : "") + std::string("[") + name() + "," + value(1) + "]";
        return out + "]";
      }
      default:
        return object(0);
    }
  }

  std::string mutated(std::string text) {
    // The literal is split before "e0" so that 'e' is not read as part of the preceding hex
    // escape; the embedded "\0" is a real choosable piece.
    static const char pieces[] = " \t\r\n{}[],:\"\\\0\xFF\xC3\xA9\xED" "e0-.xuN";
    // One to three edits, stopping once erasures empty the text, since pick(0) would divide by
    // zero.
    for (int i = 0, n = 1 + pick(3); i < n && !text.empty(); ++i) {
      size_t at = pick(static_cast<int>(text.size()));
      // Subtracting one leaves out only the literal's own terminating zero.
      char c = pieces[pick(sizeof pieces - 1)];
      switch (pick(3)) {
        case 0: text[at] = c; break;
        case 1: text.insert(at, 1, c); break;
        default: text.erase(at, 1);
      }
    }
    return text;
  }

 private:
  // n must be positive, because the modulo by zero is undefined.
  int pick(int n) { return static_cast<int>(random_() % static_cast<uint64_t>(n)); }

  std::string name() {
    static const char* names[] = {"\"after_convert\"", "\"output_mode\"", "\"output_folder\"", "\"auto_close\"",
                                  "\"extra\"",         "\"\"",            "\"\\ud800\"",       "\"変換\"",
                                  "\"a\\u0000b\""};
    return names[pick(std::size(names))];
  }

  std::string atom() {
    static const char* atoms[] = {
        "0", "-0", "7", "-12", "1.5", "1E5", "1e400", "-1e400", "1e-400", "-1e-400", "5e-324", "0.1", "1e16",
        "1e-5", "12345678901234567890123456789012345678901234567890", "NaN", "Infinity", "-Infinity", "true",
        "false", "null", "\"\"", "\"trash\"", "\"\\u00e9\\u5909\"", "\"\\ud83d\"", "\"\\udc00x\"",
        "\"\\ud83d\\ude00\"", "\"\\n\\t\\\"\\\\\\/\\b\\f\\r\"", "\"D:\\\\変換済み\"", "\"\\u0001\\u001F\"",
        "0.000123", "9999999999999998.0", "1.7976931348623157e308", "-2.5E-7", "-0.0", "123.456e-2"};
    std::string out = atoms[pick(std::size(atoms))];
    // One time in six, the listed atom gives way to the digits of a random 64-bit pattern read as
    // a double.
    if (pick(6) == 0) {  // a random double's digits
      uint64_t bits = random_();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      // NaN and infinite patterns keep the listed atom.
      if (std::isfinite(d)) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", d);
        out = buf;
        // An integral result such as 1e16, printed as "10000000000000000", gets ".0" appended so
        // that it still carries a decimal point.
        if (out.find_first_of(".e") == std::string::npos) out += ".0";
      }
    }
    return out;
  }

  std::string blanks() {
    static const char* choices[] = {"", "", " ", "\r\n  ", "\t"};
    return choices[pick(std::size(choices))];
  }

  std::string object(int depth) {
    std::string out = "{" + blanks();
    // A top-level object has 0 to 5 members, and a nested one has 0 to 2.
    for (int i = 0, n = pick(depth ? 3 : 6); i < n; ++i)
      out += (i ? "," + blanks() : "") + name() + blanks() + ":" + blanks() + value(depth + 1);
    return out + blanks() + "}";
  }

  std::string value(int depth) {
    int r = pick(10);
    // Beyond depth 4 only atoms come out, which bounds nesting; otherwise 6 draws in 10 give
    // atoms, 2 give arrays and 2 give objects.
    if (depth > 4 || r < 6) return atom();
    if (r < 8) {
      std::string out = "[";
      for (int i = 0, n = pick(4); i < n; ++i) out += (i ? "," : "") + value(depth + 1);
      return out + "]";
    }
    return object(depth);
  }

  std::mt19937_64 random_;
};

// Loads `file`; when accepted, the written text reads back to the same
// record and writes again to the same bytes. Returns whether it was taken.
bool check_round_trip(const std::string& file) {
  std::optional<SettingsRecord> first = read_settings_text(file);
  if (!first) return false;
  std::string written = write_settings_text(*first);
  std::optional<SettingsRecord> second = read_settings_text(written);
  EXPECT_TRUE(second) << "written text not accepted:\n" << written;
  // A written text that fails to read back still counts as taken, because the expectation above
  // has already recorded the failure.
  if (!second) return true;
  EXPECT_EQ(*second, *first) << written;
  // The byte comparison catches a writer whose output parses to an equal record but is not stable
  // as text.
  EXPECT_EQ(write_settings_text(*second), written);
  return true;
}

TEST(RoundTrip, GeneratedAndMutatedTexts) {
  TextGenerator generator(5);
  int taken = 0, refused = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = generator.document();
    (check_round_trip(text) ? taken : refused)++;
    (check_round_trip(generator.mutated(text)) ? taken : refused)++;
    // HasFailure stays set after any failed expectation, so the loop ends at the first bad
    // document and prints its unmutated text.
    if (::testing::Test::HasFailure()) FAIL() << "input:\n" << text;
  }
  // Both kinds must have been met for the property to mean anything.
  EXPECT_GT(taken, 5000);
  EXPECT_GT(refused, 5000);
}

// Through the real files: load, save, load, save give the same bytes.
TEST(RoundTrip, ThroughTheFile) {
  TextGenerator generator(11);
  testing::ScratchFolder dir;
  const std::string path = dir / "config.json";
  for (int i = 0; i < 300; ++i) {
    std::string text = generator.document();
    testing::write_file(path, text);
    SettingsRecord first = load_settings(path);
    // The first save turns whatever text was laid down into the writer's form; the second save, at
    // 154, must then reproduce those bytes exactly.
    ASSERT_TRUE(save_settings(first, path).ok);
    std::optional<std::string> written = testing::read_file(path);
    SettingsRecord second = load_settings(path);
    EXPECT_EQ(second, first) << text;
    ASSERT_TRUE(save_settings(second, path).ok);
    EXPECT_EQ(testing::read_file(path), written) << text;
  }
}

}  // namespace
}  // namespace arkvane
