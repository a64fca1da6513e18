// The conversion engine: batch runs, the conversion of one archive, the
// threat scan, Cancel and the end of the program. No window code here.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/archiver_report.h"
#include "engine/item_progress.h"
#include "engine/run_view.h"
#include "engine/threat_scan.h"
#include "settings/settings_record.h"

namespace arkvane {

namespace platform {
class ChildProcess;
}
class ScannerService;

/// The settings record in use and the one lock that guards it. The
/// settings page writes under it, every read of the worker takes it.
struct SharedSettings {
  mutable std::mutex lock;
  SettingsRecord record;
};

struct EngineConfig {
  std::string sevenzip_path;                // the archiver, res/7z
  std::optional<ThreatScanner> scanner;     // when one was found
  std::chrono::milliseconds scan_timeout{std::chrono::seconds(180)};
  std::string temp_dir;                     // where working folders are made
  /// Whether the archiver is asked for progress (-bsp1); off only to
  /// measure what asking costs.
  bool archiver_progress = true;
  /// How long the scanner helper stays once no batch runs (its memory,
  /// about a gigabyte with a full database, goes back then); tests shorten it.
  std::chrono::milliseconds scanner_idle_limit{std::chrono::minutes(5)};
};

/// Runs batches on a worker thread of its own and reports through a
/// RunView. start_batch(), on_cancel(), cancel_for_close() and shutdown()
/// belong to the window thread; the worker runs process_files() and
/// everything it calls.
///
/// Every run owns its worker thread, and the engine knows each one until it
/// has been joined: a run that has cleared is_processing but not yet
/// returned still counts. shutdown() ends them all; the destructor joins
/// them, so the engine (and the RunView) is never freed under a worker.
class ConversionEngine {
 public:
  ConversionEngine(RunView& view, SharedSettings& settings, EngineConfig config);
  ~ConversionEngine();

  /// The batch start: one test-and-set of is_processing. Returns false (and
  /// changes nothing) while a run is going; otherwise starts the worker.
  /// When the worker cannot be started the run fails with a log line,
  /// the state is cleared and the result is false. After shutdown() no run
  /// starts.
  bool start_batch(std::vector<std::string> paths);

  /// Cancel button: logs the request and ends the running archiver child.
  void on_cancel();
  /// A confirmed close during a run: the same without a log line.
  void cancel_for_close();

  /// Program end: cancels, asks the archiver and scanner children to end
  /// and waits up to `grace` for every worker; then kills the children and
  /// waits up to `grace` once more. Each worker removes its own working
  /// folder on the way out. Returns whether every worker has finished (and
  /// been joined).
  bool shutdown(std::chrono::milliseconds grace);

  /// Waits until no worker runs (tests and benchmarks).
  bool wait_until_idle(std::chrono::milliseconds timeout);
  /// Removes working folders left in the temporary folder by instances
  /// that ended without removing them; folders in use are left alone.
  void remove_stale_working_folders();

  // Worker side, public so that each step can be tested on its own.
  void process_files(const std::vector<std::string>& paths);
  void process_files_body(const std::vector<std::string>& paths);
  /// Converts one archive (a set's first volume) into "<zip_stem>.zip"
  /// beside it or in the chosen folder.
  bool convert(const std::string& source, const std::string& zip_stem);
  ScanOutcome scan_threats(const std::string& folder);
  /// What became of a converted item's files.
  struct DisposalOutcome {
    int stayed = 0;         ///< files that should have gone and are still there
    bool deleting = false;  ///< they were to be deleted, not moved to the trash
  };
  /// Disposes of a converted item's files (one archive, or every volume of
  /// a set) as after_convert says. A file that stays keeps the window from
  /// closing by itself and is counted in the status line.
  DisposalOutcome handle_after_convert(const std::vector<std::string>& volumes);

  /// Seams for tests that must provoke a fault or hold a run at one
  /// point; set before start_batch(), never by the program.
  struct TestSeams {
    /// Called on the window thread just before a run's worker thread is
    /// created; what it throws counts as a failed thread creation.
    std::function<void()> before_worker_start;
    /// Called on the worker thread after the run has cleared
    /// is_processing, before the worker lets go of the engine.
    std::function<void()> after_run;
  } test_seams;

  std::atomic<bool> is_processing{false};
  std::atomic<bool> cancel_requested{false};

  const EngineConfig& config() const { return config_; }

 private:
  /// Starts the archiver, keeps it in current_process while it runs and
  /// returns it once it has ended.
  std::shared_ptr<platform::ChildProcess> run_archiver(
      const std::vector<std::string>& args, std::optional<ItemStep> step = std::nullopt);
  /// run_archiver() for an item's step with 7-Zip's progress switch at
  /// `switch_at` in `args`: an archiver that does not know the switch
  /// (exit 7, as 7-Zip before version 15) is run once more without it, and
  /// that command is never given it again in this run.
  std::shared_ptr<platform::ChildProcess> run_archiver_step(std::vector<std::string> args,
                                                           size_t switch_at, ItemStep step);
  /// Moves the current item's progress on and shows it when due.
  void item_step_begins(ItemStep step);
  void show_item_progress();
  /// The steps of a conversion inside its working folder (`work` the
  /// content, `links` the record of the links the archiver could not make,
  /// beside it); throws CancelNoticed when Cancel is seen after a child has
  /// ended.
  bool convert_in(const std::string& source, const std::string& work, const std::string& links,
                  const std::string& zip_path);
  /// The archiver's warnings as "  ⚠ " lines, a few and then a count;
  /// notes whether any of them is about the content (content_warned_).
  void log_warnings(const ArchiverReport& report);
  /// Whether Cancel has been pressed (or the program is ending); logs the
  /// cancel line once per press not yet logged, at the point where the
  /// run stops, so that the log's order is what happened.
  bool cancel_noticed();
  /// Where to read more about a threat: the Windows history, or the
  /// scanner's findings one per line.
  void log_threat_details(const ScanOutcome& scan);
  /// Starts the scanner, keeps it in scanner_process_ and waits for it up
  /// to the scan's time-out (then kills it and throws).
  std::shared_ptr<platform::ChildProcess> run_scanner(const std::vector<std::string>& argv);
  /// The scan by the scanner helper; nothing when it cannot be used (the
  /// line that says so is logged) and clamscan must do it.
  std::optional<ScanOutcome> scan_with_helper(const std::string& folder);
  /// The "no database" line, at most once per batch.
  void log_no_database();
  /// The scanner helper's owner, made with the engine when the scanner has
  /// a helper; told when batches begin and end, stopped at the program's end.
  void start_scanner_service();
  void scanner_batch(bool begins);
  void stop_scanner_service();
  void terminate_current_process();
  void log(const std::string& message, const char* tag = TAG_NONE);

  RunView& view_;
  SharedSettings& settings_;
  EngineConfig config_;

  // Worker-only state of the running batch.
  std::optional<ItemProgress> item_progress_;  // the item being converted
  bool extract_refuses_progress_ = false;     // "x" answered exit 7 to -bsp1
  bool pack_refuses_progress_ = false;        // "a" did
  bool content_warned_ = false;               // the current item's archiver spoke of its content

  /// Presses of Cancel whose line the worker has not written yet.
  std::atomic<int> cancel_presses_{0};
  bool no_database_said_ = false;             // in this batch

  /// Signals both child slots (SIGTERM or SIGKILL).
  void signal_children(bool kill);
  /// Moves the finished runs' threads out of runs_ (under worker_lock_).
  std::vector<std::thread> take_finished_runs_locked();
  bool all_runs_finished_locked() const;

  /// Lives as long as the engine (the window): the helper it starts must
  /// not end with a batch's thread.
  std::shared_ptr<ScannerService> scanner_service_;

  std::mutex process_lock_;  // guards the slots and the flag below
  std::shared_ptr<platform::ChildProcess> current_process_;
  std::shared_ptr<platform::ChildProcess> scanner_process_;
  bool shutting_down_ = false;
  bool killing_children_ = false;  // a child started now is killed at once

  /// One batch run and its worker thread.
  struct Run {
    std::thread thread;
    bool finished = false;  // set by the worker as its very last step
  };
  std::mutex worker_lock_;  // guards runs_ and each Run's finished
  std::condition_variable worker_done_;
  std::list<Run> runs_;
};

}  // namespace arkvane
