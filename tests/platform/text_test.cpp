/*
 * Tests the text helpers: child output with mixed line ends and invalid bytes, trimming of Unicode
 * white space only, and cutting text by code points.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

using namespace arkvane::platform;

TEST(Text, DecodeTurnsLineEndsIntoLineFeeds) {
  // Both "\r\n" and a lone "\r" become "\n", so the ending "\n\r\n" gives two line feeds.
  EXPECT_EQ(decode_child_output("a\r\nb\rc\n\r\n"), "a\nb\nc\n\n");
}

TEST(Text, DecodeReplacesInvalidBytesAndKeepsValidText) {
  // An old archive's Shift_JIS name: not UTF-8, must not fail.
  EXPECT_EQ(decode_child_output("x\x83\x65y"), "x\xEF\xBF\xBD" "ey");
  EXPECT_EQ(decode_child_output("テスト"), "テスト");
  // Each byte of an unfinished sequence is replaced on its own, so two bytes give two replacement
  // sequences.
  EXPECT_EQ(decode_child_output("\xE3\x83"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // cut sequence
  EXPECT_EQ(decode_child_output("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"  a b \n", "a b"},
      {"\u3000エラー\u3000", "エラー"},
      {"\u00A0\u2003x\u2029\u0085", "x"},
      {"\t\r\n", ""},
      {"", ""},
      {"\u200Bx", "\u200Bx"},  // zero-width space is not white space
  };
  for (auto& c : cases) EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
}

TEST(Text, FirstCharsCountsCodePoints) {
  EXPECT_EQ(first_chars("あいうえお", 3), "あいう");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  // The emoji is one code point of four bytes, so a count of 2 keeps it whole.
  EXPECT_EQ(first_chars("a😀b", 2), "a😀");
}
