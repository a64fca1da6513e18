#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "children.h"
#include "decoders.h"

namespace arkvane::archiver {
namespace {

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

/// unar's own words, shortened to the lines that give a reason.
std::string reason_from(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string l; std::getline(in, l);)
    if (!trim(l).empty()) lines.push_back(trim(l));
  std::string out;
  int kept = 0;
  for (auto it = lines.rbegin(); it != lines.rend() && kept < 3; ++it, ++kept)
    out = *it + (out.empty() ? "" : " / " + out);
  return out.empty() ? "no reason given" : out;
}

}  // namespace

DecodeResult decode_with_unar(const std::string& first_volume, const std::string& folder,
                              std::chrono::milliseconds stall_limit) {
  DecodeResult res;
  try {
    // -nr: a RAR holding a single archive is not unpacked twice over.
    Child c = Child::exec({"unar", "-q", "-nr", "-f", "-D", "-o", folder, first_volume},
                          {"LC_ALL=C.UTF-8"});
    using Clock = std::chrono::steady_clock;
    long long seen = -1;
    auto last_change = Clock::now();
    while (!c.poll()) {
      ::usleep(10000);
      const long long now = c.io_bytes();
      if (now != seen) {
        seen = now;
        last_change = Clock::now();
      } else if (Clock::now() - last_change > stall_limit) {
        c.kill();
        c.wait();
        res.error = "unar stopped making progress and was abandoned";
        return res;
      }
    }
    int rc = c.exit_status();
    if (rc == 0) {
      res.status = DecodeResult::Status::Extracted;
    } else {
      res.error = reason_from(c.output());
      if (rc >= 128) res.error += " (ended by signal " + std::to_string(rc - 128) + ")";
    }
  } catch (const std::exception& ex) {
    res.error = ex.what();
  }
  return res;
}

}  // namespace arkvane::archiver
