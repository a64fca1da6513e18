#include "engine/engine.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include "engine/archiver_report.h"
#ifndef _WIN32
#include "engine/clamav_scan.h"
#endif
#include "engine/link_check.h"
#include "engine/progress_parse.h"
#include "engine/zip_name.h"
#include "engine/output_folder.h"
#include "engine/volume_sets.h"
#include "platform/child_process.h"
#include "platform/download_mark.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/trash.h"
#include "platform/utf16.h"
#include "platform/working_dir.h"
#ifdef _WIN32
#include "platform/windows_error.h"
#endif

namespace fs = std::filesystem;
using arkvane::platform::fs_path;
using arkvane::platform::path_utf8;
using arkvane::platform::ChildExit;
using arkvane::platform::ChildProcess;

namespace arkvane {
namespace {

constexpr const char* WORKING_DIR_PREFIX = "arkvane_";

#ifdef _WIN32
constexpr const char* PATH_SEPARATORS = "\\/";
constexpr const char* PATH_SEPARATOR = "\\";
#else
constexpr const char* PATH_SEPARATORS = "/";
constexpr const char* PATH_SEPARATOR = "/";
#endif

/// The system's reason for `ec`, as UTF-8: on Windows the C++ library's
/// own text of a system error is in the ANSI code page, not UTF-8.
std::string reason_of(const std::error_code& ec) {
#ifdef _WIN32
  if (ec.category() == std::system_category()) return platform::windows_error_text(ec.value());
#endif
  return ec.message();
}

/// Thrown inside a conversion when Cancel is noticed.
struct CancelNoticed {};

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

bool ended_well(const ChildProcess& c) {
  return c.how() == ChildExit::Exited && c.exit_code() == 0;
}

/// The archiver reads an argument that begins with "-" as a switch and one
/// that begins with "@" as a list file: a relative path goes to it as
/// "./path", which names the same file and can only be read as a path.
std::string archiver_path(const std::string& path) {
  if (path.empty() || fs_path(path).is_absolute()) return path;
  return std::string(".") + PATH_SEPARATOR + path;
}

/// Runs `f` when the scope ends, however it ends.
template <class F>
struct OnScopeEnd {
  F f;
  ~OnScopeEnd() { f(); }
};
template <class F>
OnScopeEnd(F) -> OnScopeEnd<F>;

}  // namespace

ConversionEngine::ConversionEngine(RunView& view, SharedSettings& settings, EngineConfig config)
    : view_(view), settings_(settings), config_(std::move(config)) {
  if (config_.temp_dir.empty()) config_.temp_dir = platform::temp_dir();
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
}

void ConversionEngine::on_cancel() {
  if (!is_processing) return;
  cancel_requested = true;
  log("\n⚠ キャンセルが要求されました。現在の処理を中断します...", TAG_ERROR);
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

void ConversionEngine::process_files_body(const std::vector<std::string>& paths) {
  view_.set_cancel_enabled(true);
  int error_count = 0;
  bool disposal_failed = false;
  // The volumes of a multi-volume set, named once or many times, are one
  // item: converted once from the first volume, disposed of together.
  std::vector<std::string> stripped;
  for (const auto& p : paths) stripped.push_back(strip_quotes(p));
  const std::vector<BatchItem> items = group_volume_sets(stripped);
  const int total = static_cast<int>(items.size());
  view_.set_progress(0);
  view_.set_progress_maximum(total);
  extract_refuses_progress_ = pack_refuses_progress_ = false;
  const std::string of_total = "/" + std::to_string(total);

  for (int i = 0; i < total; ++i) {
    if (cancel_requested) break;
    const BatchItem& item = items[static_cast<size_t>(i)];
    const std::string name = last_component(item.path);
    view_.set_status("変換中: " + name);
    view_.set_counter(std::to_string(i) + of_total);
    log("\n[" + std::to_string(i + 1) + of_total + "] " + name + " を変換中...");

    item_progress_.emplace(i, config_.scanner.has_value());
    bool ok = convert(item.path);
    item_progress_.reset();
    if (cancel_requested) {
      view_.set_progress(i);  // the cancelled item's part is taken back
      break;
    }
    if (ok) {
      log("  ✓ 完了", TAG_SUCCESS);
      if (!handle_after_convert(item.volumes)) disposal_failed = true;
    } else {
      ++error_count;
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
  if (cancel_requested) {
    view_.set_status("処理を中断しました");
    log("\n--- 処理を中断しました ---");
    cancel_requested = false;
  } else {
    view_.set_status(error_count > 0
                         ? "⚠ 変換が完了しました(エラー " + std::to_string(error_count) + "件)"
                         : "✅ 全ての変換が完了しました");
    log("\n--- 全処理完了 ---");
    if (error_count > 0) {
      log("⚠ " + std::to_string(error_count) + "件のエラーがありました。内容を確認してください。",
          TAG_ERROR);
    } else if (!disposal_failed) {
      // A source that could not be disposed of is still where it was: the
      // user has to see the line that says so before the window goes.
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

bool ConversionEngine::handle_after_convert(const std::vector<std::string>& volumes) {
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
  if (!known || (mode != "trash" && mode != "delete")) return true;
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
  return failed == 0;
}

void ConversionEngine::show_item_progress() {
  if (!item_progress_) return;
  if (auto value = item_progress_->take_update(ItemProgress::Clock::now()))
    view_.set_item_progress(*value);
}

void ConversionEngine::item_step_begins(ItemStep step) {
  if (!item_progress_) return;
  item_progress_->begin(step);
  show_item_progress();
}

std::shared_ptr<ChildProcess> ConversionEngine::run_archiver_step(std::vector<std::string> args,
                                                                  size_t switch_at,
                                                                  ItemStep step) {
  bool& refuses = step == ItemStep::Extract ? extract_refuses_progress_ : pack_refuses_progress_;
  item_step_begins(step);
  std::shared_ptr<ChildProcess> child;
  if (config_.archiver_progress && !refuses) {
    std::vector<std::string> with_switch = args;
    with_switch.insert(with_switch.begin() + static_cast<std::ptrdiff_t>(switch_at), "-bsp1");
    child = run_archiver(with_switch, step);
    const bool unknown_switch = child->how() == ChildExit::Exited && child->exit_code() == 7;
    if (unknown_switch && !cancel_requested) {
      refuses = true;
      child = run_archiver(args, step);
    }
  } else {
    child = run_archiver(args, step);
  }
  if (step == ItemStep::Extract && ended_well(*child)) item_step_begins(ItemStep::Scan);
  return child;
}

std::shared_ptr<ChildProcess> ConversionEngine::run_archiver(const std::vector<std::string>& args,
                                                             std::optional<ItemStep> step) {
  std::vector<std::string> argv{config_.sevenzip_path};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = ChildProcess::start(argv);
  if (step && item_progress_) {
    auto parser = std::make_shared<ProgressParser>();
    child->on_output([this, parser, step](std::string_view text) {
      if (!parser->feed(text)) return;
      item_progress_->step_percent(*step, *parser->percent());
      show_item_progress();
    });
  }
  OnScopeEnd clear_slot{[this] {
    std::lock_guard lock(process_lock_);
    current_process_.reset();
  }};
  {
    std::lock_guard lock(process_lock_);
    current_process_ = child;
    // A Cancel that came between the start and this point found no child
    // to end: end it now.
    if (killing_children_)
      child->kill();
    else if (cancel_requested)
      child->terminate();
  }
  child->wait();
  return child;
}

bool ConversionEngine::convert(const std::string& source) {
  const fs::path src = fs_path(source);
  const fs::path source_dir = src.parent_path();
  const std::string base = path_utf8(src.stem());

  fs::path output_dir = source_dir;
  {
    std::optional<std::string> custom_folder;
    bool custom_not_text = false;
    {
      std::lock_guard lock(settings_.lock);
      const JsonValue* mode = settings_.record.get("output_mode");
      const JsonValue* folder = settings_.record.get("output_folder");
      const std::string* mode_text = mode ? mode->as_text() : nullptr;
      if (mode_text && *mode_text == "custom_folder" && folder && is_truthy(*folder)) {
        if (const std::string* t = folder->as_text())
          custom_folder = resolve_output_folder(*t);
        else
          custom_not_text = true;
      }
    }
    if (custom_not_text) {
      log("  出力フォルダの作成に失敗: 出力フォルダの設定がフォルダのパスではありません", TAG_ERROR);
      return false;
    }
    if (custom_folder) {
      std::error_code ec;
      fs::create_directories(fs_path(*custom_folder), ec);
      if (ec) {
        log("  出力フォルダの作成に失敗: " + reason_of(ec) + ": '" + *custom_folder + "'",
            TAG_ERROR);
        return false;
      }
      output_dir = fs_path(*custom_folder);
    }
  }
  const std::string zip_path = path_utf8(output_dir / fs_path(base + ".zip"));

  std::unique_ptr<platform::WorkingDir> work_dir;  // its one owner: removes it
  try {
    work_dir = platform::WorkingDir::create(config_.temp_dir, WORKING_DIR_PREFIX);
  } catch (const std::exception& e) {
    log(std::string("  例外: ") + e.what(), TAG_ERROR);
    return false;
  }
  const std::string work = work_dir->path();
  bool result = false;
  try {
    result = convert_in(source, work, zip_path);
  } catch (const CancelNoticed&) {
    result = false;  // no line: the batch run reports the cancel
  } catch (const std::exception& e) {
    log(std::string("  例外: ") + e.what(), TAG_ERROR);
    result = false;
  }
  if (auto left = work_dir->remove())
    log("  ⚠ 作業フォルダを削除できませんでした: " + left->folder + " (" +
            (left->entry.empty() ? "" : left->entry + ": ") + left->reason + ")",
        TAG_WARN);
  work_dir.reset();
  return result;
}

bool ConversionEngine::convert_in(const std::string& source, const std::string& work,
                                  const std::string& zip_path) {
  log("  解凍中...");
  auto extract = run_archiver_step({"x", archiver_path(source), "-o" + work, "-y"},
                                   4 /* -bsp1 last */, ItemStep::Extract);
  if (cancel_requested) throw CancelNoticed{};
  const ArchiverReport extract_report = read_archiver_report(extract->err());
  log_warnings(extract_report);
  if (!ended_well(*extract)) {
    // The folder may hold part of the content: a threat there is named.
    const ScanOutcome scan = scan_threats(work);
    if (scan.verdict == ThreatVerdict::ThreatFound) {
      log("  🛑 このRARファイルにはウイルスが含まれています。変換を中止しました。", TAG_ERROR);
      log_threat_details(scan);
    } else {
      log("  解凍エラー: " + failure_text(extract_report, ArchiverStep::Extract), TAG_ERROR);
    }
    return false;
  }

  log("  ウイルスチェック中...");
  const ScanOutcome scan = scan_threats(work);
  if (cancel_requested) throw CancelNoticed{};
  if (scan.verdict == ThreatVerdict::ThreatFound) {
    log("  🛑 ウイルスを検出しました。このファイルの変換を中止します。", TAG_ERROR);
    log("  元のRARファイルはそのまま残しています。", TAG_WARN);
    log_threat_details(scan);
    return false;
  }
  if (scan.verdict == ThreatVerdict::Undetermined) {
    // Defender's line is the same for both causes; ClamAV's says which.
    const bool defender = config_.scanner ? !config_.scanner->is_clamav() : !CLAMAV_IS_THE_SCANNER;
    if (defender)
      log("  ⚠ ウイルスチェックをスキップしました(Defenderが見つかりません)", TAG_WARN);
    else if (scan.failed)
      log("  ⚠ ウイルスチェックをスキップしました(ClamAVで確認できませんでした)", TAG_WARN);
    else
      log("  ⚠ ウイルスチェックをスキップしました(ClamAVが見つかりません)", TAG_WARN);
  }

  log("  ZIP作成中...");
  if (auto escaping = find_link_leaving(work)) {
    // Whatever archiver sits at res/7z, a link out of the working folder
    // must never pull outside files into the ZIP.
    log("  ZIP圧縮エラー: 作業フォルダの外を指すリンクがあるため中止しました: " + *escaping,
        TAG_ERROR);
    return false;
  }
  // An existing ZIP is never packed into: the first free name is used,
  // and a name that the packer finds taken after all (made by someone
  // else after the look) moves on to the next one.
  for (int n = 1;; ++n) {
    const std::optional<std::string> zip = first_free_zip_path(zip_path, n);
    if (!zip) {
      log(std::string("  ZIP圧縮エラー: ") + NO_FREE_ZIP_NAME, TAG_ERROR);
      return false;
    }
    auto pack = run_archiver_step(
        {"a", "-tzip", "-y", archiver_path(*zip), archiver_path(work + PATH_SEPARATOR + "*")},
        3 /* -bsp1 after -y */, ItemStep::Pack);
    if (cancel_requested) throw CancelNoticed{};
    const ArchiverReport pack_report = read_archiver_report(pack->err());
    if (!ended_well(*pack) && pack_report.error && pack_report.error->key == "EXISTS") continue;
    log_warnings(pack_report);
    if (!ended_well(*pack)) {
      log("  ZIP圧縮エラー: " + failure_text(pack_report, ArchiverStep::Pack), TAG_ERROR);
      return false;
    }
    log("  保存先: " + *zip);
    if (auto why = platform::copy_download_mark(source, *zip))
      log("  ⚠ ZIPにダウンロード元の情報(Zone.Identifier)を付けられませんでした: " + *why, TAG_WARN);
    return true;
  }
}

void ConversionEngine::log_warnings(const ArchiverReport& report) {
  for (const std::string& line : warning_lines(report.warnings)) log("  ⚠ " + line, TAG_WARN);
}

void ConversionEngine::log_threat_details([[maybe_unused]] const ScanOutcome& scan) {
  if (!config_.scanner || !config_.scanner->is_clamav()) {
    log("  詳細はWindowsセキュリティの「保護の履歴」から確認できます。", TAG_WARN);
    return;
  }
#ifndef _WIN32
  for (const std::string& line : finding_lines(scan.findings)) log("  " + line, TAG_WARN);
#endif
}

std::shared_ptr<ChildProcess> ConversionEngine::run_scanner(const std::vector<std::string>& argv) {
  auto scanner = ChildProcess::start(argv);
  OnScopeEnd clear_slot{[this] {
    std::lock_guard lock(process_lock_);
    scanner_process_.reset();
  }};
  {
    std::lock_guard lock(process_lock_);
    scanner_process_ = scanner;  // only the program's end stops it, never Cancel
    if (killing_children_)
      scanner->kill();
    else if (shutting_down_)
      scanner->terminate();
  }
  bool ended = scanner->wait(config_.scan_timeout);
  if (!ended) {
    scanner->kill();
    scanner->wait();
  }
  if (!ended) {
    auto secs = std::chrono::duration_cast<std::chrono::duration<double>>(config_.scan_timeout);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", secs.count());
    throw std::runtime_error(std::string("timed out after ") + buf + " seconds: " + argv[0]);
  }
  return scanner;
}

ScanOutcome ConversionEngine::scan_threats(const std::string& folder) {
  if (!config_.scanner) return {};
  const ThreatScanner& how = *config_.scanner;
  try {
    if (!how.is_clamav()) {
      auto scanner = run_scanner({how.command, "-Scan", "-ScanType", "3", "-File", folder,
                                  "-DisableRemediation"});
      std::string text = platform::decode_child_output(scanner->out()) +
                         platform::decode_child_output(scanner->err());
      ScanOutcome outcome;
      outcome.verdict =
          verdict_from_scan(scanner->exit_code(), scanner->how() == ChildExit::Signaled, text);
      return outcome;
    }
#ifndef _WIN32
    const ClamavScanPlan plan = plan_clamav_scan(how, folder);
    for (const std::string& line : unscanned_lines(plan.unscanned)) log("  ⚠ " + line, TAG_WARN);
    auto scanner = run_scanner(plan.argv);
    const bool signaled = scanner->how() == ChildExit::Signaled;
    // Paths are matched byte for byte: the output is read undecoded.
    ScanOutcome outcome = read_clamav_answer(plan, scanner->exit_code(), signaled, scanner->out());
    if (outcome.failed)
      log("  ⚠ ウイルスチェック実行エラー: " +
              clamav_failure_text(platform::decode_child_output(scanner->err()),
                                  platform::decode_child_output(scanner->out()),
                                  scanner->exit_code(), signaled),
          TAG_WARN);
    return outcome;
#else
    return {};  // Windows finds Defender only
#endif
  } catch (const std::exception& e) {
    log(std::string("  ⚠ ウイルスチェック実行エラー: ") + e.what(), TAG_WARN);
    ScanOutcome outcome;
    outcome.failed = true;
    return outcome;
  }
}

}  // namespace arkvane
