// One batch through the real window, as a user with ClamAV but no running
// clamd meets it: the program folder's res/7z and (unless "clamscan" is
// asked for) res/arkvane-scan, the archives named on the command line, the
// signatures from DATABASE. Prints the seconds from the window's start to
// the batch's end; bench/clamav_bench.sh runs it against its references.
//
//   scan_bench DIST_DIR DATABASE helper|clamscan ARCHIVE...    (needs a display)
//
// Fails (exit 1) unless every archive was converted after a scan that came
// to a verdict by the scanner asked for.
#include <tcl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ui/app.h"

namespace fs = std::filesystem;
using namespace arkvane;

namespace {

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || (std::string(argv[3]) != "helper" && std::string(argv[3]) != "clamscan")) {
    std::fprintf(stderr, "usage: scan_bench DIST_DIR DATABASE helper|clamscan ARCHIVE...\n");
    return 2;
  }
  const fs::path dist = fs::absolute(argv[1]);
  const bool helper = std::string(argv[3]) == "helper";
  std::vector<std::string> archives(argv + 4, argv + argc);
  for (auto& a : archives) fs::remove(fs::path(a).replace_extension(".zip"));

  // A program folder of its own: the settings keep the sources.
  const fs::path program = fs::temp_directory_path() / ("arkvane_scan_bench_" + std::to_string(::getpid()));
  fs::remove_all(program);
  fs::create_directories(program / "res");
  fs::create_symlink(dist / "res" / "7z", program / "res" / "7z");
  if (helper) fs::create_symlink(dist / "res" / "arkvane-scan", program / "res" / "arkvane-scan");
  std::ofstream(program / "config.json") << "{\"after_convert\": \"keep\", \"auto_close\": false}";

  ui::TkHost tk;
  ui::AppOptions options;
  options.base_dir = program.string();
  options.try_dnd = false;
  options.args = archives;
  // No clamd answers: its configuration names a socket nobody listens on.
  options.clamav_locations = {{"/usr/bin"}, (program / "no-clamd.conf").string(), argv[2],
                              std::chrono::milliseconds(1000)};
  const auto t0 = std::chrono::steady_clock::now();
  double seconds = 0;
  std::string log;
  {
    ui::ArkvaneApp app(tk, options);
    while (app.is_processing()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
    }
    log = tk.call({app.log, "get", "1.0", "end"});
    app.destroy_window();
    app.finish();
  }
  fs::remove_all(program);
  for (auto& a : archives) fs::remove(fs::path(a).replace_extension(".zip"));

  const int done = count(log, "✓ 完了");
  const bool fell_back = count(log, "補助プロセス") > 0, skipped = count(log, "スキップしました(") > 0;
  if (done != static_cast<int>(archives.size()) || skipped || (helper && fell_back)) {
    std::fprintf(stderr, "scan_bench: not every archive was scanned and converted:\n%s\n", log.c_str());
    return 1;
  }
  std::printf("%.3f\n", seconds);
  return 0;
}
