// A small program around the engine, for the tests that end a program from
// outside: like the real one, it owns the engine on its main thread, runs
// each batch on the engine's worker, and turns SIGTERM, SIGHUP and SIGINT
// into a confirmed close followed by the program's end. Its scanner is
// clamscan with the scanner helper in its stead.
//
//   arkvane_scan_host HELPER DATABASE TEMP_DIR GO_FILE ARCHIVE...
//
// One batch per archive; each batch after the first, and the end after the
// last, wait until GO_FILE exists (and remove it). Prints every log line as
// "log: TEXT" and "batch done N" after batch N.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "engine/engine.h"
#include "platform/termination_signals.h"
#include "settings/settings_store.h"

using namespace arkvane;

namespace {

std::mutex out_lock;

void say(const std::string& line) {
  std::lock_guard lock(out_lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class PrintingView : public RunView {
 public:
  void set_status(const std::string&) override {}
  void set_counter(const std::string&) override {}
  void set_progress(int) override {}
  void set_progress_maximum(int) override {}
  void set_item_progress(double) override {}
  void set_cancel_enabled(bool) override {}
  void log_line(const std::string& m, const std::string&) override { say("log: " + m); }
  void close_window_after(int) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: arkvane_scan_host HELPER DATABASE TEMP_DIR GO_FILE ARCHIVE...\n");
    return 2;
  }
  const int signals = platform::watch_termination_signals();
  PrintingView view;
  SharedSettings settings;
  settings.record = make_default_settings();
  settings.record.set("after_convert", JsonValue("keep"));
  ThreatScanner scanner{ScannerKind::ClamScan, "/usr/bin/clamscan", std::nullopt, "", argv[2]};
  scanner.helper = argv[1];
  ConversionEngine engine(view, settings,
                          EngineConfig{ARKVANE_7Z, scanner, std::chrono::seconds(180), argv[3]});
  const std::filesystem::path go = argv[4];
  // The program's end as main.cpp and the window have it.
  auto end_request = [&] {
    platform::take_termination_signal(signals);
    engine.cancel_for_close();
    engine.shutdown(std::chrono::milliseconds(1500));
    return 0;
  };
  for (int i = 5; i <= argc; ++i) {
    while (i > 5 && !std::filesystem::exists(go)) {
      pollfd p{signals, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return end_request();
    }
    std::filesystem::remove(go);
    if (i == argc) break;
    engine.start_batch({argv[i]});
    while (engine.is_processing) {
      pollfd p{signals, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return end_request();
    }
    engine.wait_until_idle(std::chrono::seconds(10));
    say("batch done " + std::to_string(i - 4));
  }
  engine.shutdown(std::chrono::milliseconds(1500));
  return 0;
}
