#include "zip_packer.h"

#include <unistd.h>


#include <sstream>
#include <stdexcept>

#include "children.h"

namespace arkvane::archiver {
namespace {

std::string absolute(const std::string& p) {
  if (!p.empty() && p[0] == '/') return p;
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return p;
  return std::string(buf) + "/" + p;
}

/// 7-Zip's error and warning lines, without its banner and progress.
std::string reason_from(const std::string& output) {
  std::istringstream in(output);
  std::string out;
  bool keep = false;
  int lines = 0;
  for (std::string l; std::getline(in, l) && lines < 6;) {
    if (l.find("ERROR") != std::string::npos || l.find("WARNING") != std::string::npos) keep = true;
    if (keep && !l.empty()) {
      out += (out.empty() ? "" : " / ") + l;
      ++lines;
    }
  }
  return out.empty() ? "7-Zip gave no reason" : out;
}

}  // namespace

PackResult pack_zip(const std::string& zip, const std::vector<std::string>& sources) {
  PackResult res;
  std::vector<std::string> argv{"7zz", "a", "-tzip", "-y", "-snl", "-bd", absolute(zip)};
  for (const auto& s : sources) argv.push_back(absolute(s));
  try {
    Child c = Child::exec(argv, {"LC_ALL=C.UTF-8"});
    res.exit_code = c.wait();
    if (res.exit_code >= 128) {
      res.error = "7-Zip ended by signal " + std::to_string(res.exit_code - 128);
      res.exit_code = 2;
    } else if (res.exit_code != 0) {
      res.error = reason_from(c.output());
    }
  } catch (const std::exception& ex) {
    res.error = std::string(ex.what()) + " (Debian's package 7zip provides 7zz)";
  }
  return res;
}

}  // namespace arkvane::archiver
