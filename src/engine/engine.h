// The conversion engine: batch runs, the conversion of one archive, the
// threat scan, Cancel and the end of the program. No window code here.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/archiver_report.h"
#include "engine/run_view.h"
#include "engine/threat_scan.h"
#include "settings/settings_record.h"

namespace arkvane {

namespace platform {
class ChildProcess;
}

/// The settings record in use and the one lock that guards it. The
/// settings page writes under it, every read of the worker takes it.
struct SharedSettings {
  mutable std::mutex lock;
  SettingsRecord record;
};

struct EngineConfig {
  std::string sevenzip_path;                // the archiver, res/7z
  std::optional<std::string> defender_cmd;  // the scanner, when one was found
  std::chrono::milliseconds scan_timeout{std::chrono::seconds(180)};
  std::string temp_dir;                     // where working folders are made
};

/// Runs batches on a worker thread of its own and reports through a
/// RunView. start_batch(), on_cancel() and cancel_for_close() belong to the
/// window thread; the worker runs process_files() and everything it calls.
/// The engine must outlive its worker: call shutdown() before destroying it.
class ConversionEngine {
 public:
  ConversionEngine(RunView& view, SharedSettings& settings, EngineConfig config);
  ~ConversionEngine();

  /// The batch start: one test-and-set of is_processing. Returns false (and
  /// changes nothing) while a run is going; otherwise starts the worker.
  bool start_batch(std::vector<std::string> paths);

  /// Cancel button: logs the request and ends the running archiver child.
  void on_cancel();
  /// A confirmed close during a run: the same without a log line.
  void cancel_for_close();

  /// Program end: ends the archiver and scanner children, waits up to
  /// `grace` for the worker to finish, and removes a working folder that is
  /// still there. Returns whether the worker has finished.
  bool shutdown(std::chrono::milliseconds grace);

  /// Waits until no worker runs (tests and benchmarks).
  bool wait_until_idle(std::chrono::milliseconds timeout);

  // Worker side, public so that each step can be tested on its own.
  void process_files(const std::vector<std::string>& paths);
  void process_files_body(const std::vector<std::string>& paths);
  bool convert(const std::string& source);
  ThreatVerdict scan_threats(const std::string& folder);
  /// Disposes of a converted item's files (one archive, or every volume of
  /// a set) as after_convert says; false when any of them stayed, which
  /// keeps the window from closing by itself.
  bool handle_after_convert(const std::vector<std::string>& volumes);

  std::atomic<bool> is_processing{false};
  std::atomic<bool> cancel_requested{false};

  const EngineConfig& config() const { return config_; }

 private:
  /// Starts the archiver, keeps it in current_process while it runs and
  /// returns it once it has ended.
  std::shared_ptr<platform::ChildProcess> run_archiver(const std::vector<std::string>& args);
  /// The steps of a conversion inside its working folder; throws
  /// CancelNoticed when Cancel is seen after a child has ended.
  bool convert_in(const std::string& source, const std::string& work,
                  const std::string& zip_path);
  /// The archiver's warnings as "  ⚠ " lines, a few and then a count.
  void log_warnings(const ArchiverReport& report);
  void terminate_current_process();
  void log(const std::string& message, const char* tag = TAG_NONE);

  RunView& view_;
  SharedSettings& settings_;
  EngineConfig config_;

  std::mutex process_lock_;  // guards the three slots below
  std::shared_ptr<platform::ChildProcess> current_process_;
  std::shared_ptr<platform::ChildProcess> scanner_process_;
  std::string working_dir_;

  std::mutex worker_lock_;
  std::condition_variable worker_done_;
  bool worker_running_ = false;
  bool shutting_down_ = false;
};

}  // namespace arkvane
