// The scanner helper (res/arkvane-scan) and its one owner: ClamAV's
// signatures loaded once per program run, in a process of their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/clamav_scan.h"
#include "engine/threat_scan.h"

namespace arkvane {

namespace platform {
class ChildProcess;
}

/// How far the helper's scan of a folder is.
struct HelperProgress {
  uint64_t files_done = 0, files_total = 0;
  uint64_t bytes_done = 0, bytes_total = 0;
};

/// The part of a scan done, 0..100: each file counts as its bytes plus a
/// fixed amount for the work that every file costs, so that a folder of
/// many small files moves the bar as evenly as one of a few large ones.
int scan_percent(const HelperProgress& progress);
inline constexpr uint64_t SCAN_COST_PER_FILE = 64 << 10;  // bytes' worth

/// What one scan request came to.
struct HelperAnswer {
  enum class Status {
    Done,         ///< the folder was scanned: findings, failures, files left out
    Cancelled,    ///< the caller's Cancel came first: nothing is known
    NoDatabase,   ///< there are no signatures to load (freshclam never ran)
    TimedOut,     ///< no answer in the time allowed: the helper has been ended
    Unavailable,  ///< it could not be started, could not load, or died: `reason`
  };
  Status status = Status::Unavailable;
  std::string reason;
  std::vector<ThreatFinding> findings;  // in path order
  std::vector<std::string> failures;    // what kept files from being read, in path order
  std::vector<UnscannedFile> unscanned;
};

/// Starts, watches and ends the helper, and talks to it. A thread of its
/// own starts the helper (so that the helper, which dies with the thread
/// that started it, lives as long as this object and not as long as a
/// batch), waits on it and ends it: when stop() is called, and when no
/// batch has run for `idle_limit`. The helper is started when a batch
/// begins, so that its loading overlaps the batch's first extraction, and
/// whenever a scan finds none running.
///
/// A helper that could not be started or could not load is not tried again
/// until the next batch; one that died during a scan is started again for
/// the next one. batch_begins(), batch_ends() and stop() may be called from
/// any thread; scan() from one thread at a time.
class ScannerService {
 public:
  struct Options {
    std::string helper;      ///< res/arkvane-scan
    std::string database;    ///< the signature folder it loads
    std::string socket_dir;  ///< where the private folder of its socket is made
    std::chrono::milliseconds idle_limit{std::chrono::minutes(5)};
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
    /// Where the folder for libclamav's temporary files is made (TMPDIR);
    /// the folder goes when the helper has ended, however it ended. Empty,
    /// or when it cannot be made: the helper uses TMPDIR itself.
    std::string scratch_dir = {};
  };

  explicit ScannerService(Options options);
  /// stop()
  ~ScannerService();
  ScannerService(const ScannerService&) = delete;
  ScannerService& operator=(const ScannerService&) = delete;

  void batch_begins();
  void batch_ends();
  /// Ends the helper (SIGTERM, then SIGKILL after two seconds) and the
  /// owner's thread; no helper starts afterwards.
  void stop();

  /// Scans `folder`, waiting at most `timeout` for the whole answer (a
  /// helper still loading counts against it, as clamscan's loading does).
  /// `cancelled` is asked at least ten times a second: once it says true,
  /// the scan is dropped (the helper is told to stop) and the answer is
  /// Cancelled. `on_progress` hears each report of the helper.
  HelperAnswer scan(const std::string& folder, std::chrono::milliseconds timeout,
                    const std::function<bool()>& cancelled,
                    const std::function<void(const HelperProgress&)>& on_progress);

  /// The running helper's process id (tests look at it).
  std::optional<int> helper_pid() const;

 private:
  struct Connection;
  struct Launched;
  enum class Read { Message, Cancelled, TimedOut, Ended };

  void owner_loop();
  Launched launch();
  /// Waits on the running helper until it ends, ending it when asked to
  /// or when idle. Called and returns with lock_ held.
  void watch(std::unique_lock<std::mutex>& lock);
  /// Ends the helper behind `conn` at once (it hangs or speaks nonsense).
  void end_helper(const std::shared_ptr<Connection>& conn);
  /// How the helper behind `conn` ended, once its owner has seen it end.
  std::string end_of(const std::shared_ptr<Connection>& conn);
  Read read(Connection& conn, std::chrono::steady_clock::time_point deadline,
            const std::function<bool()>& cancelled);
  /// Marks the helper unusable until the next batch and returns the answer.
  HelperAnswer unusable(HelperAnswer answer);

  const Options options_;
  std::thread owner_;
  std::mutex request_lock_;  // one scan at a time

  mutable std::mutex lock_;  // guards everything below
  std::condition_variable changed_;
  bool stopping_ = false;
  bool start_wanted_ = false;
  bool launching_ = false;
  int active_ = 0;  // batches and scans under way: no idle end meanwhile
  std::chrono::steady_clock::time_point idle_since_;
  std::shared_ptr<platform::ChildProcess> child_;  // the helper, while it runs
  std::shared_ptr<Connection> conn_;               // talked to; null once it is being ended
  uint64_t generation_ = 0;                        // helpers started so far
  uint64_t ended_generation_ = 0;                  // the last one seen to end...
  std::string ended_how_;                          // ...and how
  std::optional<HelperAnswer> unusable_;           // until the next batch
};

}  // namespace arkvane
