#include "engine/engine.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include "engine/archiver_report.h"
#include "engine/link_check.h"
#include "engine/zip_name.h"
#include "engine/output_folder.h"
#include "engine/volume_sets.h"
#include "platform/child_process.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/trash.h"

namespace fs = std::filesystem;
using arkvane::platform::ChildExit;
using arkvane::platform::ChildProcess;

namespace arkvane {
namespace {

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
  auto slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool ended_well(const ChildProcess& c) {
  return c.how() == ChildExit::Exited && c.exit_code() == 0;
}

}  // namespace

ConversionEngine::ConversionEngine(RunView& view, SharedSettings& settings, EngineConfig config)
    : view_(view), settings_(settings), config_(std::move(config)) {
  if (config_.temp_dir.empty()) config_.temp_dir = platform::temp_dir();
}

ConversionEngine::~ConversionEngine() { shutdown(std::chrono::seconds(5)); }

void ConversionEngine::log(const std::string& message, const char* tag) { view_.log_line(message, tag); }

// ---- window thread ---------------------------------------------------------

bool ConversionEngine::start_batch(std::vector<std::string> paths) {
  bool expected = false;
  if (!is_processing.compare_exchange_strong(expected, true)) return false;
  cancel_requested = false;
  {
    std::lock_guard lock(worker_lock_);
    worker_running_ = true;
  }
  // Detached: the worker must never keep the program alive; shutdown()
  // waits for it a bounded time instead of joining.
  std::thread([this, paths = std::move(paths)] {
    process_files(paths);
    std::lock_guard lock(worker_lock_);
    worker_running_ = false;
    worker_done_.notify_all();
  }).detach();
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

bool ConversionEngine::shutdown(std::chrono::milliseconds grace) {
  cancel_requested = true;
  {
    std::lock_guard lock(process_lock_);
    shutting_down_ = true;
    if (current_process_) current_process_->terminate();
    if (scanner_process_) scanner_process_->terminate();
  }
  bool finished;
  {
    std::unique_lock lock(worker_lock_);
    finished = worker_done_.wait_for(lock, grace, [this] { return !worker_running_; });
  }
  if (!finished) {
    // The worker is stuck in something we cannot interrupt: end the
    // children for good and take its working folder away ourselves.
    std::lock_guard lock(process_lock_);
    if (current_process_) current_process_->kill();
    if (scanner_process_) scanner_process_->kill();
    if (!working_dir_.empty()) platform::remove_tree_quietly(working_dir_);
  }
  return finished;
}

bool ConversionEngine::wait_until_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(worker_lock_);
  return worker_done_.wait_for(lock, timeout, [this] { return !worker_running_; });
}

// ---- worker thread -----------------------------------------------------------

void ConversionEngine::process_files(const std::vector<std::string>& paths) {
  // Nothing to initialise on this platform (the trash needs no COM here).
  try {
    process_files_body(paths);
  } catch (const std::exception& e) {
    // A run must never stay "processing" for ever because of a fault.
    log(std::string("例外: ") + e.what(), TAG_ERROR);
    view_.set_cancel_enabled(false);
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
  const std::string of_total = "/" + std::to_string(total);

  for (int i = 0; i < total; ++i) {
    if (cancel_requested) break;
    const BatchItem& item = items[static_cast<size_t>(i)];
    const std::string name = last_component(item.path);
    view_.set_status("変換中: " + name);
    view_.set_counter(std::to_string(i) + of_total);
    log("\n[" + std::to_string(i + 1) + of_total + "] " + name + " を変換中...");

    bool ok = convert(item.path);
    if (cancel_requested) break;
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
    fs::path abs = fs::absolute(path, ec);
    const std::string target = ec ? path : abs.string();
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

std::shared_ptr<ChildProcess> ConversionEngine::run_archiver(const std::vector<std::string>& args) {
  std::vector<std::string> argv{config_.sevenzip_path};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = ChildProcess::start(argv);
  {
    std::lock_guard lock(process_lock_);
    current_process_ = child;
    // A Cancel that came between the start and this point found no child
    // to end: end it now.
    if (cancel_requested) child->terminate();
  }
  child->wait();
  {
    std::lock_guard lock(process_lock_);
    current_process_.reset();
  }
  return child;
}

bool ConversionEngine::convert(const std::string& source) {
  const fs::path src(source);
  const fs::path source_dir = src.parent_path();
  const std::string base = src.stem().string();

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
      fs::create_directories(*custom_folder, ec);
      if (ec) {
        log("  出力フォルダの作成に失敗: " + ec.message() + ": '" + *custom_folder + "'",
            TAG_ERROR);
        return false;
      }
      output_dir = *custom_folder;
    }
  }
  const std::string zip_path = (output_dir / (base + ".zip")).string();

  std::string work;
  try {
    work = platform::make_unique_dir(config_.temp_dir, "arkvane_");
  } catch (const std::exception& e) {
    log(std::string("  例外: ") + e.what(), TAG_ERROR);
    return false;
  }
  {
    std::lock_guard lock(process_lock_);
    working_dir_ = work;
  }
  bool result = false;
  try {
    result = convert_in(source, work, zip_path);
  } catch (const CancelNoticed&) {
    result = false;  // no line: the batch run reports the cancel
  } catch (const std::exception& e) {
    log(std::string("  例外: ") + e.what(), TAG_ERROR);
    result = false;
  }
  platform::remove_tree_quietly(work);
  {
    std::lock_guard lock(process_lock_);
    working_dir_.clear();
  }
  return result;
}

bool ConversionEngine::convert_in(const std::string& source, const std::string& work,
                                  const std::string& zip_path) {
  log("  解凍中...");
  auto extract = run_archiver({"x", source, "-o" + work, "-y"});
  if (cancel_requested) throw CancelNoticed{};
  const ArchiverReport extract_report = read_archiver_report(extract->err());
  log_warnings(extract_report);
  if (!ended_well(*extract)) {
    // The folder may hold part of the content: a threat there is named.
    if (scan_threats(work) == ThreatVerdict::ThreatFound) {
      log("  🛑 このRARファイルにはウイルスが含まれています。変換を中止しました。", TAG_ERROR);
      log("  詳細はWindowsセキュリティの「保護の履歴」から確認できます。", TAG_WARN);
    } else {
      log("  解凍エラー: " + failure_text(extract_report, ArchiverStep::Extract), TAG_ERROR);
    }
    return false;
  }

  log("  ウイルスチェック中...");
  const ThreatVerdict verdict = scan_threats(work);
  if (cancel_requested) throw CancelNoticed{};
  if (verdict == ThreatVerdict::ThreatFound) {
    log("  🛑 ウイルスを検出しました。このファイルの変換を中止します。", TAG_ERROR);
    log("  元のRARファイルはそのまま残しています。", TAG_WARN);
    log("  詳細はWindowsセキュリティの「保護の履歴」から確認できます。", TAG_WARN);
    return false;
  }
  if (verdict == ThreatVerdict::Undetermined)
    log("  ⚠ ウイルスチェックをスキップしました(Defenderが見つかりません)", TAG_WARN);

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
    auto pack = run_archiver({"a", "-tzip", "-y", *zip, work + "/*"});
    if (cancel_requested) throw CancelNoticed{};
    const ArchiverReport pack_report = read_archiver_report(pack->err());
    if (!ended_well(*pack) && pack_report.error && pack_report.error->key == "EXISTS") continue;
    log_warnings(pack_report);
    if (!ended_well(*pack)) {
      log("  ZIP圧縮エラー: " + failure_text(pack_report, ArchiverStep::Pack), TAG_ERROR);
      return false;
    }
    log("  保存先: " + *zip);
    return true;
  }
}

void ConversionEngine::log_warnings(const ArchiverReport& report) {
  for (const std::string& line : warning_lines(report.warnings)) log("  ⚠ " + line, TAG_WARN);
}

ThreatVerdict ConversionEngine::scan_threats(const std::string& folder) {
  if (!config_.defender_cmd) return ThreatVerdict::Undetermined;
  try {
    auto scanner = ChildProcess::start({*config_.defender_cmd, "-Scan", "-ScanType", "3", "-File",
                                        folder, "-DisableRemediation"});
    {
      std::lock_guard lock(process_lock_);
      scanner_process_ = scanner;  // only the program's end stops it, never Cancel
      if (shutting_down_) scanner->terminate();
    }
    bool ended = scanner->wait(config_.scan_timeout);
    if (!ended) {
      scanner->kill();
      scanner->wait();
    }
    {
      std::lock_guard lock(process_lock_);
      scanner_process_.reset();
    }
    if (!ended) {
      auto secs = std::chrono::duration_cast<std::chrono::duration<double>>(config_.scan_timeout);
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", secs.count());
      throw std::runtime_error(std::string("timed out after ") + buf + " seconds: " +
                               *config_.defender_cmd);
    }
    std::string text = platform::decode_child_output(scanner->out()) +
                       platform::decode_child_output(scanner->err());
    return verdict_from_scan(scanner->exit_code(), scanner->how() == ChildExit::Signaled, text);
  } catch (const std::exception& e) {
    log(std::string("  ⚠ ウイルスチェック実行エラー: ") + e.what(), TAG_WARN);
    return ThreatVerdict::Undetermined;
  }
}

}  // namespace arkvane
