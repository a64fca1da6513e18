#include "signatures.h"

#include <clamav.h>
#include <cstring>
#include <mutex>

#include "engine/clamav_locate.h"
#include "engine/clamav_scan.h"

namespace arkvane::scanner {
namespace {

/// libclamav's first two errors while loading: its messages are the only
/// place that says which database, and which line of it, is wrong.
std::mutex message_lock;
std::string errors;
int error_count = 0;

/// Set by libclamav's message that it could not make a scan's temporary
/// folder (CLAMAV_NO_SCRATCH), which comes on the scanning thread.
thread_local bool scratch_missing = false;

void on_message(enum cl_msg severity, const char* /*fullmsg*/, const char* msg, void* /*context*/) {
  if (severity != CL_MSG_ERROR || !msg) return;
  if (std::strstr(msg, CLAMAV_NO_SCRATCH)) scratch_missing = true;
  std::lock_guard lock(message_lock);
  if (++error_count > 2) return;
  std::string line = msg;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  errors += (errors.empty() ? "" : "; ") + line;
}

std::string take_errors(cl_error_t code) {
  std::lock_guard lock(message_lock);
  std::string text = errors.empty() ? cl_strerror(code) : errors;
  errors.clear();
  error_count = 0;
  return text;
}

cl_error_t before_each_file(int /*fd*/, const char* /*type*/, void* context) {
  const auto* stop = static_cast<const std::atomic<bool>*>(context);
  return stop && stop->load() ? CL_BREAK : CL_CLEAN;
}

/// What the program's clamscan command is told, and clamscan's defaults for
/// the rest: every parser on, heuristic detection on, nothing that alerts
/// on mere oddities (broken files, encryption, limits).
cl_scan_options scan_options() {
  cl_scan_options o{};
  o.general = CL_SCAN_GENERAL_HEURISTICS;
  o.parse = CL_SCAN_PARSE_ARCHIVE | CL_SCAN_PARSE_ELF | CL_SCAN_PARSE_PDF | CL_SCAN_PARSE_SWF |
            CL_SCAN_PARSE_HWP3 | CL_SCAN_PARSE_XMLDOCS | CL_SCAN_PARSE_MAIL | CL_SCAN_PARSE_OLE2 |
            CL_SCAN_PARSE_HTML | CL_SCAN_PARSE_PE | CL_SCAN_PARSE_ONENOTE | CL_SCAN_PARSE_IMAGE |
            CL_SCAN_PARSE_IMAGE_FUZZY_HASH;
  return o;
}

}  // namespace

Signatures::~Signatures() {
  if (engine_) cl_engine_free(engine_);
}

LoadResult Signatures::load(const std::string& folder, const std::string& scratch) {
  cl_set_clcb_msg(on_message);
  if (cl_error_t r = cl_init(CL_INIT_DEFAULT); r != CL_SUCCESS) return {false, 0, take_errors(r)};
  engine_ = cl_engine_new();
  if (!engine_) return {false, 0, "cl_engine_new failed"};
  // Beyond its limits ClamAV passes a file over and calls it clean: they
  // are raised to the largest file it reads, as for clamscan.
  cl_engine_set_num(engine_, CL_ENGINE_MAX_FILESIZE, static_cast<long long>(CLAMAV_LARGEST_FILE));
  cl_engine_set_num(engine_, CL_ENGINE_MAX_SCANSIZE, static_cast<long long>(CLAMAV_LARGEST_FILE));
  cl_engine_set_clcb_pre_scan(engine_, before_each_file);
  if (!scratch.empty()) cl_engine_set_str(engine_, CL_ENGINE_TMPDIR, scratch.c_str());
  unsigned signatures = 0;
  if (cl_error_t r = cl_load(folder.c_str(), engine_, &signatures, CL_DB_STDOPT); r != CL_SUCCESS)
    return {false, 0, take_errors(r)};
  if (cl_error_t r = cl_engine_compile(engine_); r != CL_SUCCESS) return {false, 0, take_errors(r)};
  return {true, signatures, {}};
}

FileVerdict Signatures::scan(int fd, const std::string& name, const std::atomic<bool>& stop) const {
  cl_scan_options options = scan_options();
  const char* virname = nullptr;
  unsigned long scanned = 0;
  scratch_missing = false;
  const cl_error_t r = cl_scandesc_callback(fd, name.c_str(), &virname, &scanned, engine_, &options,
                                            const_cast<std::atomic<bool>*>(&stop));
  if (r == CL_VIRUS) return {FileVerdict::Kind::Found, virname ? virname : "unknown"};
  if (scratch_missing)
    return {FileVerdict::Kind::Error, std::string("not scanned: ") + CLAMAV_NO_SCRATCH + " (TMPDIR)"};
  if (r == CL_CLEAN) return {FileVerdict::Kind::Clean, {}};
  return {FileVerdict::Kind::Error, cl_strerror(r)};
}

}  // namespace arkvane::scanner
