// ClamAV's engine inside the scanner helper: the signature database loaded
// once, then any number of files scanned, from several threads at once,
// with the options of the program's clamscan command.
#pragma once

#include <atomic>
#include <string>

struct cl_engine;

namespace arkvane::scanner {

struct LoadResult {
  bool loaded;
  unsigned signatures = 0;
  std::string text;  // libclamav's own words when it did not load
};

struct FileVerdict {
  enum class Kind { Clean, Found, Error } kind;
  std::string text;  // the signature's name, or what went wrong
};

class Signatures {
 public:
  Signatures() = default;
  ~Signatures();
  Signatures(const Signatures&) = delete;
  Signatures& operator=(const Signatures&) = delete;

  /// Loads every database file in `folder` and readies the engine, whose
  /// temporary files go to `scratch` (empty: TMPDIR). What went wrong is
  /// said in libclamav's words, as clamscan says it (the program tells a
  /// missing database from a damaged one by them).
  LoadResult load(const std::string& folder, const std::string& scratch);

  /// Scans an open file; `name` only names it in libclamav's messages.
  /// Thread-safe once loaded. Once `stop` holds true, content embedded in
  /// the file (archive members and the like) is passed over.
  FileVerdict scan(int fd, const std::string& name, const std::atomic<bool>& stop) const;

 private:
  cl_engine* engine_ = nullptr;
};

}  // namespace arkvane::scanner
