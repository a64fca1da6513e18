#include "engine/progress_parse.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace arkvane {
namespace {

// Captured from `7zz a -tzip -y -bsp1 out.zip d/*` into a pipe (7-Zip 26.02),
// shortened in the middle: the scan line without a percentage, the header,
// updates with a file name, each erased with backspaces and blanks.
const std::string k7zzPack =
    "\n7-Zip (z) 26.02 (x64) : Copyright (c) 1999-2026 Igor Pavlov : 2026-06-25\n"
    " 64-bit locale=C.UTF-8 Threads:2 OPEN_MAX:20000\n\nScanning the drive:\n"
    "  0M Scan \b\b\b\b\b\b\b\b\b\b          \b\b\b\b\b\b\b\b\b\b"
    "1 file, 150000000 bytes (144 MiB)\n\nCreating archive: out2.zip\n\n"
    "Add new data to archive: 1 file, 150000000 bytes (144 MiB)\n\n"
    "  0%\b\b\b\b    \b\b\b\b  0% + d/big.bin\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b"
    "                \b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b  1% + d/big.bin"
    "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b                \b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b"
    " 69% + d/big.bin\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b                "
    "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b 89% + d/big.bin\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b"
    "                \b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\nFiles read from disk: 1\n"
    "Archive size: 150000152 bytes (144 MiB)\nEverything is Ok\n";

// The same form with a file count, as 7-Zip shows for many files.
const std::string k7zzCounted =
    "\n\n  2% 4 + a/b c.txt\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b               "
    "  \b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b 47% 12 + a/d.bin";

// Captured from `res/7z x ./big.rar -oout -y -bsp1` (a 143 MiB stored
// archive): bare percentages from the very first byte, the last one erased.
const std::string kRes7z =
    "  2%\b\b\b\b    \b\b\b\b 21%\b\b\b\b    \b\b\b\b 42%\b\b\b\b    \b\b\b\b"
    " 66%\b\b\b\b    \b\b\b\b 86%\b\b\b\b    \b\b\b\b100%\b\b\b\b    \b\b\b\b";

struct Case {
  const char* name;
  std::string output;
  std::optional<int> percent;
};

const Case kCases[] = {
    {"7zz packing", k7zzPack, 89},
    {"7zz with file count", k7zzCounted, 47},
    {"res/7z extracting", kRes7z, 100},
    {"erased with CR (7-Zip for Windows)", "\r  5% 1 + a\r      \r 33% 2 + b\r", 33},
    {"CR erasing after CR-to-LF", "\n  5% 1 + a\n      \n 33% 2 + b\n", 33},
    {"header only", "\n7-Zip (z) 26.02\nScanning the drive:\n", std::nullopt},
    {"percentage inside a line is not an update", "\nRatio 50% of size\nfile 70%\n",
     std::nullopt},
    {"a name with digits and a percent sign", "\b 10% + 99%.txt\b", 10},
    {"number without percent sign", "\b 42 + name\b", std::nullopt},
    {"percent sign without number", "\b  % + name\b", std::nullopt},
    {"garbage", "\x01\xff\xfe%%\b\b\x80 3x%\n-5%\n", std::nullopt},
    {"above 100 is clamped", "\b 250%\b", 100},
    {"huge number is clamped", "\b99999999999999999999%\b", 100},
    {"zero", "  0%", 0},
};

TEST(ProgressParser, ReadsTheLastUpdateOfCapturedOutput) {
  for (const Case& c : kCases) {
    ProgressParser whole;
    whole.feed(c.output);
    EXPECT_EQ(whole.percent(), c.percent) << c.name;

    // Output arrives in pieces of any size; a piece may end inside an update.
    for (size_t size : {1, 2, 3, 7}) {
      ProgressParser pieces;
      for (size_t at = 0; at < c.output.size(); at += size) pieces.feed(c.output.substr(at, size));
      EXPECT_EQ(pieces.percent(), c.percent) << c.name << ", pieces of " << size;
    }
  }
}

TEST(ProgressParser, SaysWhichPiecesHeldAnUpdate) {
  ProgressParser p;
  EXPECT_FALSE(p.feed("\n7-Zip (z) 26.02\n\n"));
  EXPECT_FALSE(p.feed("  1"));  // not finished yet
  EXPECT_TRUE(p.feed("2% + a\b\b\b\b\b\b"));
  EXPECT_EQ(p.percent(), 12);
  EXPECT_FALSE(p.feed("      \b\b\b\b\b\b"));
  EXPECT_EQ(p.percent(), 12) << "erasing keeps the last value";
  EXPECT_TRUE(p.feed(" 40%"));
  EXPECT_EQ(p.percent(), 40);
}

}  // namespace
}  // namespace arkvane
