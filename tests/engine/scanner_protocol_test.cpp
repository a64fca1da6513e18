// The words between the engine and its scanner helper, and how far a scan
// moves the bar.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "engine/scanner_protocol.h"
#include "engine/scanner_service.h"

namespace arkvane {
namespace {

using scan_protocol::Message;
using scan_protocol::Reader;

// Every message arrives whole and unchanged, however the stream is cut:
// paths with line breaks, ": ", " FOUND", bytes that are not UTF-8, and
// empty fields among them.
TEST(ScannerProtocol, MessagesSurviveAnyCuttingOfTheStream) {
  const std::vector<Message> messages = {
      {"ready", {"2"}},
      {"found", {"line\nbreak.com", "Arkvane.Test.EICAR.UNOFFICIAL"}},
      {"found", {"trick: Arkvane.Test.EICAR.UNOFFICIAL FOUND\n-x.com", "Sig"}},
      {"file-failed", {"\xff\xfe name", "Can't open file: Permission denied"}},
      {"unscanned", {""}},
      {"done", {}},
      {"progress", {"18446744073709551615", "0"}},
      {"scan", {std::string(70000, 'x')}},
  };
  std::string stream;
  for (const auto& m : messages) stream += scan_protocol::encode(m);
  std::mt19937 rng(3);
  for (int round = 0; round < 50; ++round) {
    Reader reader;
    std::vector<Message> got;
    for (size_t pos = 0; pos < stream.size();) {
      const size_t piece = round == 0 ? 1 : 1 + rng() % 9000;
      reader.feed(std::string_view(stream).substr(pos, piece));
      pos += piece;
      while (auto m = reader.next()) got.push_back(*m);
    }
    EXPECT_EQ(got, messages) << "round " << round;
    EXPECT_FALSE(reader.holds_part());
  }
}

TEST(ScannerProtocol, AStreamThatIsNotOursIsRefused) {
  const std::string no_end(std::string("\x03\x00\x00\x00", 4) + "abc");
  const std::string empty(4, '\0');
  const std::string too_long("\x01\x00\x10\x00", 4);  // 1 MiB + 1
  for (const std::string& frame : {no_end, empty, too_long}) {
    Reader reader;
    reader.feed(frame);
    EXPECT_THROW(reader.next(), std::runtime_error);
  }
  EXPECT_THROW(scan_protocol::encode({"scan", {std::string(scan_protocol::MAX_BODY, 'x')}}),
               std::length_error);
}

// The bar within the scan: from 0 when nothing is done to 100 when all is,
// never down while files are finished, and as far along after half of
// many small files as after half of the bytes of a few large ones.
TEST(ScanPercent, RunsFromNothingToAllAndNeverBack) {
  struct Folder {
    const char* name;
    std::vector<uint64_t> sizes;
  } folders[] = {
      {"empty", {}},
      {"empty files", {0, 0, 0}},
      {"one large", {300u << 20}},
      {"many small", std::vector<uint64_t>(5000, 900)},
      {"mixed", {50u << 20, 40u << 20, 12, 0, 4096, 1u << 30}},
  };
  for (const auto& f : folders) {
    SCOPED_TRACE(f.name);
    HelperProgress p;
    p.files_total = f.sizes.size();
    for (uint64_t s : f.sizes) p.bytes_total += s;
    EXPECT_EQ(scan_percent(p), 0);
    int last = 0;
    for (uint64_t s : f.sizes) {
      ++p.files_done;
      p.bytes_done += s;
      const int now = scan_percent(p);
      EXPECT_GE(now, last);
      EXPECT_LE(now, 100);
      last = now;
    }
    if (!f.sizes.empty()) {
      EXPECT_EQ(scan_percent(p), 100);
    }
  }
  HelperProgress half_small{2500, 5000, 2500 * 900, 5000 * 900};
  HelperProgress half_large{1, 2, 150u << 20, 300u << 20};
  EXPECT_NEAR(scan_percent(half_small), 50, 1);
  EXPECT_NEAR(scan_percent(half_large), 50, 1);
  // A report beyond the total (files grown since the walk) stays at 100.
  EXPECT_EQ(scan_percent({3, 2, 500, 100}), 100);
}

}  // namespace
}  // namespace arkvane
