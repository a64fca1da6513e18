// The shared real samples' MANIFEST.tsv (archive, kind, path, size,
// SHA-256 — the target for a link), read by the acceptance tests of both
// programs.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace arkvane::testing {

struct SampleEntry {
  std::string kind, size, sha256;
};

/// archive -> path inside it -> what the manifest says of it.
using SampleManifest = std::map<std::string, std::map<std::string, SampleEntry>>;

inline SampleManifest parse_sample_manifest(const std::string& text) {
  SampleManifest m;
  std::stringstream in(text);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> col;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, '\t');) col.push_back(c);
    if (col.size() == 5) m[col[0]][col[2]] = {col[1], col[3], col[4]};
  }
  return m;
}

}  // namespace arkvane::testing
