#include "engine/engine.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include "engine/engine_detail.h"
#include "engine/run_summary.h"
#include "engine/volume_sets.h"
#include "engine/zip_name.h"
#include "platform/child_process.h"
#include "platform/paths.h"
#include "platform/trash.h"
#include "platform/utf16.h"
#include "platform/working_dir.h"

namespace fs = std::filesystem;
using arkvane::platform::fs_path;
using arkvane::platform::path_utf8;

namespace arkvane {
namespace {

using namespace engine_detail;

/// Quotes around a path (as a shortcut or a shell may leave them) are
/// removed from both ends; quotes inside stay.
std::string strip_quotes(const std::string& p) {
  size_t b = 0, e = p.size();
  while (b < e && p[b] == '"') ++b;
  while (e > b && p[e - 1] == '"') --e;
  return p.substr(b, e - b);
}

std::string last_component(const std::string& p) {
  auto slash = p.find_last_of(PATH_SEPARATORS);
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

ConversionEngine::ConversionEngine(RunView& view, SharedSettings& settings, EngineConfig config)
    : view_(view), settings_(settings), config_(std::move(config)) {
  if (config_.temp_dir.empty()) config_.temp_dir = platform::temp_dir();
  start_scanner_service();
}

ConversionEngine::~ConversionEngine() {
  shutdown(std::chrono::seconds(5));
  // A worker still running after that is stuck outside the children it
  // was given (they are killed): wait for it rather than free what it uses.
  std::list<Run> left;
  {
    std::lock_guard lock(worker_lock_);
    left.swap(runs_);
  }
  for (auto& run : left)
    if (run.thread.joinable()) run.thread.join();
}

void ConversionEngine::log(const std::string& message, const char* tag) { view_.log_line(message, tag); }

// ---- window thread ---------------------------------------------------------

bool ConversionEngine::start_batch(std::vector<std::string> paths) {
  bool expected = false;
  if (!is_processing.compare_exchange_strong(expected, true)) return false;
  {
    std::lock_guard lock(process_lock_);
    if (shutting_down_) {
      is_processing = false;
      return false;
    }
  }
  cancel_requested = false;
  cancel_presses_ = 0;
  // The scanner helper loads its signatures while the first archive is
  // extracted.
  scanner_batch(true);
  std::vector<std::thread> finished;
  bool started = false;
  std::string failure;
  {
    std::lock_guard lock(worker_lock_);
    finished = take_finished_runs_locked();
    Run& run = runs_.emplace_back();
    try {
      if (test_seams.before_worker_start) test_seams.before_worker_start();
      // The run's own thread, joined by shutdown() or the destructor: the
      // engine always knows whether a worker still uses it.
      run.thread = std::thread([this, &run, paths = std::move(paths)] {
        process_files(paths);
        scanner_batch(false);
        if (test_seams.after_run) test_seams.after_run();
        std::lock_guard done_lock(worker_lock_);
        run.finished = true;
        worker_done_.notify_all();
      });
      started = true;
    } catch (const std::exception& e) {
      runs_.pop_back();
      failure = e.what();
    }
  }
  for (auto& t : finished) t.join();
  if (!started) {
    // No worker will ever clear the state: the run fails here.
    scanner_batch(false);
    log(std::string("⚠ 処理を開始できませんでした: ") + failure, TAG_ERROR);
    view_.set_cancel_enabled(false);
    cancel_requested = false;
    is_processing = false;
  }
  return started;
}

std::vector<std::thread> ConversionEngine::take_finished_runs_locked() {
  std::vector<std::thread> finished;
  for (auto it = runs_.begin(); it != runs_.end();) {
    if (it->finished) {
      finished.push_back(std::move(it->thread));
      it = runs_.erase(it);
    } else {
      ++it;
    }
  }
  return finished;
}

bool ConversionEngine::all_runs_finished_locked() const {
  for (const auto& run : runs_)
    if (!run.finished) return false;
  return true;
}

void ConversionEngine::terminate_current_process() {
  std::lock_guard lock(process_lock_);
  if (current_process_) current_process_->terminate();  // a child that just ended ignores it
  if (CANCEL_STOPS_THE_SCAN && scanner_process_) scanner_process_->terminate();
}

void ConversionEngine::on_cancel() {
  if (!is_processing) return;
  // The line is the worker's to write, where the run stops: written here
  // it could fall between an item's last lines (its ZIP, its disposal).
  ++cancel_presses_;
  cancel_requested = true;
  terminate_current_process();
}

void ConversionEngine::cancel_for_close() {
  cancel_requested = true;
  terminate_current_process();
}

void ConversionEngine::signal_children(bool kill) {
  std::lock_guard lock(process_lock_);
  shutting_down_ = true;
  killing_children_ |= kill;
  for (auto* slot : {&current_process_, &scanner_process_}) {
    if (!*slot) continue;
    if (kill)
      (*slot)->kill();
    else
      (*slot)->terminate();
  }
}

bool ConversionEngine::shutdown(std::chrono::milliseconds grace) {
  cancel_requested = true;
  signal_children(false);
  stop_scanner_service();
  bool finished = wait_until_idle(grace);
  if (!finished) {
    // A child that ignores the request is ended for good; the worker then
    // comes back and removes its working folder itself: one owner, so the
    // folder is never removed by two threads at once.
    signal_children(true);
    finished = wait_until_idle(grace);
  }
  std::vector<std::thread> done;
  {
    std::lock_guard lock(worker_lock_);
    done = take_finished_runs_locked();
  }
  for (auto& t : done) t.join();
  return finished;
}

bool ConversionEngine::wait_until_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(worker_lock_);
  return worker_done_.wait_for(lock, timeout, [this] { return all_runs_finished_locked(); });
}

void ConversionEngine::remove_stale_working_folders() {
  platform::remove_stale_working_dirs(config_.temp_dir, WORKING_DIR_PREFIX);
}

// ---- worker thread -----------------------------------------------------------

void ConversionEngine::process_files(const std::vector<std::string>& paths) {
  // COM, which the recycle bin needs on Windows, is initialised by
  // move_to_trash() on this thread for each move.
  try {
    process_files_body(paths);
  } catch (...) {
    // A run must never stay "processing" for ever because of a fault.
    std::string what = "unknown";
    try {
      throw;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    try {
      log("例外: " + what, TAG_ERROR);
      view_.set_cancel_enabled(false);
    } catch (...) {
    }
    cancel_requested = false;
    is_processing = false;
  }
}

bool ConversionEngine::cancel_noticed() {
  if (!cancel_requested) return false;
  for (int n = cancel_presses_.exchange(0); n > 0; --n)
    log("\n⚠ キャンセルが要求されました。現在の処理を中断します...", TAG_ERROR);
  return true;
}

void ConversionEngine::process_files_body(const std::vector<std::string>& paths) {
  view_.set_cancel_enabled(true);
  RunCounts counts;
  // Content the ZIP holds otherwise than the archive did (a renamed or
  // left-out entry): the user should look before the window goes.
  bool content_warned = false;
  // The volumes of a multi-volume set, named once or many times, are one
  // item: converted once from the first volume, disposed of together.
  std::vector<std::string> stripped;
  for (const auto& p : paths) stripped.push_back(strip_quotes(p));
  const std::vector<BatchItem> items = group_volume_sets(stripped);
  const int total = static_cast<int>(items.size());
  view_.set_progress(0);
  view_.set_progress_maximum(total);
  extract_refuses_progress_ = pack_refuses_progress_ = false;
  no_database_said_ = false;
  const std::string of_total = "/" + std::to_string(total);

  for (int i = 0; i < total; ++i) {
    if (cancel_noticed()) break;
    const BatchItem& item = items[static_cast<size_t>(i)];
    // A set named without its first volume is shown by the name the user
    // gave, not by the one that is missing.
    const std::string name = last_component(item.first_volume_missing ? item.named : item.path);
    view_.set_status("変換中: " + name);
    view_.set_counter(std::to_string(i) + of_total);
    log("\n[" + std::to_string(i + 1) + of_total + "] " + name + " を変換中...");

    bool ok = false;
    if (item.first_volume_missing) {
      log(std::string("  解凍エラー: ") + FIRST_VOLUME_MISSING + ": " + last_component(item.path), TAG_ERROR);
    } else {
      item_progress_.emplace(i, config_.scanner.has_value());
      content_warned_ = false;
      ok = convert(item.path, zip_stem_for(last_component(item.path), item.volume_set));
      item_progress_.reset();
    }
    if (cancel_noticed()) {
      view_.set_progress(i);  // the cancelled item's part is taken back
      break;
    }
    if (ok) {
      log("  ✓ 完了", TAG_SUCCESS);
      content_warned |= content_warned_;
      const DisposalOutcome disposal = handle_after_convert(item.volumes);
      (disposal.deleting ? counts.not_deleted : counts.not_trashed) += disposal.stayed;
    } else {
      ++counts.errors;
      log("  ✗ エラー: スキップしました", TAG_ERROR);
    }
    view_.set_progress(i + 1);
    view_.set_counter(std::to_string(i + 1) + of_total);
  }

  view_.set_cancel_enabled(false);
  {
    std::lock_guard lock(process_lock_);
    current_process_.reset();
  }
  if (cancel_noticed()) {
    view_.set_status("処理を中断しました");
    log("\n--- 処理を中断しました ---");
    cancel_requested = false;
  } else {
    view_.set_status(finished_status(counts));
    log("\n--- 全処理完了 ---");
    if (counts.errors > 0) {
      log("⚠ " + std::to_string(counts.errors) + "件のエラーがありました。内容を確認してください。",
          TAG_ERROR);
    } else if (counts.not_trashed == 0 && counts.not_deleted == 0 && !content_warned) {
      // A source that could not be disposed of is still where it was, and a
      // renamed or left-out entry is not where the user would look for it:
      // the user has to see the line that says so before the window goes.
      bool auto_close;
      {
        std::lock_guard lock(settings_.lock);
        const JsonValue* v = settings_.record.get("auto_close");
        auto_close = v && is_truthy(*v);
      }
      if (auto_close) {
        log("3秒後にウィンドウを閉じます...");
        view_.close_window_after(3000);
      }
    }
  }
  is_processing = false;  // last: a drop accepted after this meets no finishing run
}

ConversionEngine::DisposalOutcome ConversionEngine::handle_after_convert(
    const std::vector<std::string>& volumes) {
  std::string mode = "trash";
  bool known = true;
  {
    std::lock_guard lock(settings_.lock);
    if (const JsonValue* v = settings_.record.get("after_convert")) {
      const std::string* text = v->as_text();
      known = text != nullptr;
      if (text) mode = *text;
    }
  }
  if (!known || (mode != "trash" && mode != "delete")) return {};
  const bool trash = mode == "trash";
  int failed = 0;
  for (const auto& path : volumes) {
    std::error_code ec;
    fs::path abs = fs::absolute(fs_path(path), ec);
    const std::string target = ec ? path : path_utf8(abs);
    auto err = trash ? platform::move_to_trash(target) : platform::delete_file(target);
    if (!err) continue;
    ++failed;
    // With several volumes, each failure line says which one stayed.
    const std::string name = last_component(path);
    std::string text = *err;
    if (volumes.size() > 1 && text.find(name) == std::string::npos) text = name + ": " + text;
    log(std::string(trash ? "  ⚠ ゴミ箱移動失敗: " : "  ⚠ 削除失敗: ") + text, TAG_ERROR);
  }
  if (failed < static_cast<int>(volumes.size()))
    log(trash ? "  → ゴミ箱へ移動しました" : "  → 完全に削除しました");
  return {failed, !trash};
}
}  // namespace arkvane
