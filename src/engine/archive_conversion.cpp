// The conversion of one archive: its output folder and ZIP name, the
// working folder, the archiver's steps with their progress, and the threat
// scan. The batch run around it, Cancel and the program's end are in
// engine.cpp.
#include <filesystem>
#include <system_error>

#include "engine/archiver_report.h"
#ifndef _WIN32
#include "engine/clamav_locate.h"
#include "engine/clamav_scan.h"
#include "engine/scanner_service.h"
#endif
#include "engine/engine.h"
#include "engine/engine_detail.h"
#include "engine/link_check.h"
#include "engine/output_folder.h"
#include "engine/progress_parse.h"
#include "engine/zip_name.h"
#include "platform/child_process.h"
#include "platform/download_mark.h"
#include "platform/paths.h"
#include "platform/system_reason.h"
#include "platform/text.h"
#include "platform/utf16.h"
#include "platform/working_dir.h"

namespace fs = std::filesystem;
using arkvane::platform::fs_path;
using arkvane::platform::path_utf8;
using arkvane::platform::ChildExit;
using arkvane::platform::ChildProcess;

namespace arkvane {
namespace {

using namespace engine_detail;

/// Thrown inside a conversion when Cancel is noticed.
struct CancelNoticed {};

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

}  // namespace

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

bool ConversionEngine::convert(const std::string& source, const std::string& zip_stem) {
  const fs::path src = fs_path(source);
  const fs::path source_dir = src.parent_path();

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
        log("  出力フォルダの作成に失敗: " + platform::system_reason(ec) + ": '" + *custom_folder + "'",
            TAG_ERROR);
        return false;
      }
      output_dir = fs_path(*custom_folder);
    }
  }
  const std::string zip_path = path_utf8(output_dir / fs_path(zip_stem + ".zip"));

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
    result = convert_in(source, work, work_dir->links_record(), zip_path);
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
                                  const std::string& links, const std::string& zip_path) {
  log("  解凍中...");
  // A link the system cannot make (Windows without Developer Mode or
  // elevation) is recorded beside the content instead, and packed from
  // there as the link entry it would have been.
  const std::string links_switch = "-arkvane-links=" + links;
  auto extract = run_archiver_step({"x", archiver_path(source), "-o" + work, "-y", ARCHIVER_OUTPUT_IN_UTF8, links_switch},
                                   4 /* -bsp1 after -y */, ItemStep::Extract);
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
  // Whatever archiver sits at res/7z, a link out of the working folder
  // must never pull outside files into the ZIP, nor lead its reader out:
  // the folder is packed only once every link, made or recorded, is known
  // to stay inside.
  // res/7z always makes the record; an archiver that makes none (one that
  // does not know the switch) has recorded nothing, and is not given it.
  std::error_code record_ec;
  const bool has_record = fs::exists(fs::symlink_status(fs_path(links), record_ec));
  const archiver::LinkRecordContents recorded =
      has_record ? archiver::read_link_record(links) : archiver::LinkRecordContents{};
  const LinkCheck links_checked = recorded.error.empty()
                                      ? find_link_leaving(work, recorded.links)
                                      : LinkCheck{LinkCheck::Verdict::Unchecked, {}, recorded.error};
  if (links_checked.verdict == LinkCheck::Verdict::Leaves) {
    log("  ZIP圧縮エラー: 作業フォルダの外を指すリンクがあるため中止しました: " + links_checked.entry,
        TAG_ERROR);
    return false;
  }
  if (links_checked.verdict == LinkCheck::Verdict::Unchecked) {
    log("  ZIP圧縮エラー: 作業フォルダのリンクを確認できないため中止しました: " + links_checked.reason,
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
    std::vector<std::string> pack_args{"a", "-tzip", "-y", archiver_path(*zip),
                                       archiver_path(work + PATH_SEPARATOR + "*"), ARCHIVER_OUTPUT_IN_UTF8};
    if (has_record) pack_args.push_back(links_switch);
    auto pack = run_archiver_step(std::move(pack_args), 3 /* -bsp1 after -y */, ItemStep::Pack);
    const ArchiverReport pack_report = read_archiver_report(pack->err());
    // res/7z gives the ZIP its name last, once it is whole: a ZIP at its
    // name is one, also when Cancel ended the packer after that. The log
    // says where it is before the run stops.
    std::error_code ec;
    const bool published =
        ended_well(*pack) ||
        (cancel_requested && fs::exists(fs::symlink_status(fs_path(*zip), ec)));
    if (published) {
      log_warnings(pack_report);
      log("  保存先: " + *zip);
      if (auto why = platform::copy_download_mark(source, *zip))
        log("  ⚠ ZIPにダウンロード元の情報(Zone.Identifier)を付けられませんでした: " + *why, TAG_WARN);
      if (cancel_requested) throw CancelNoticed{};
      return true;
    }
    if (cancel_requested) throw CancelNoticed{};
    if (pack_report.error && pack_report.error->key == "EXISTS") continue;
    log_warnings(pack_report);
    log("  ZIP圧縮エラー: " + failure_text(pack_report, ArchiverStep::Pack), TAG_ERROR);
    return false;
  }
}

void ConversionEngine::log_warnings(const ArchiverReport& report) {
  for (const std::string& line : warning_lines(report.warnings)) log("  ⚠ " + line, TAG_WARN);
  for (const ArchiverNote& w : report.warnings) content_warned_ |= is_content_warning(w);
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
    scanner_process_ = scanner;  // Cancel stops it only where CANCEL_STOPS_THE_SCAN
    if (killing_children_)
      scanner->kill();
    else if (shutting_down_ || (CANCEL_STOPS_THE_SCAN && cancel_requested))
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
    if (scanner_service_) {
      if (std::optional<ScanOutcome> outcome = scan_with_helper(folder)) return *outcome;
    }
    if (cancel_requested) return {};
    const ClamavScanPlan plan = plan_clamav_scan(how, folder);
    for (const std::string& line : unscanned_lines(plan.unscanned)) log("  ⚠ " + line, TAG_WARN);
    auto scanner = run_scanner(plan.argv);
    if (cancel_requested) return {};  // ended by Cancel: no verdict, and no error either
    const bool signaled = scanner->how() == ChildExit::Signaled;
    // Paths are matched byte for byte: the output is read undecoded.
    ScanOutcome outcome = read_clamav_answer(plan, scanner->exit_code(), signaled, scanner->out());
    const std::string err = platform::decode_child_output(scanner->err());
    if (outcome.verdict == ThreatVerdict::NoThreat && err.find(CLAMAV_NO_SCRATCH) != std::string::npos) {
      outcome.verdict = ThreatVerdict::Undetermined;  // "clean" without having been read
      outcome.failed = true;
    }
    if (outcome.failed) {
      if (says_no_database(err))
        log_no_database();
      else
        log("  ⚠ ウイルスチェック実行エラー: " +
                clamav_failure_text(err, platform::decode_child_output(scanner->out()),
                                    scanner->exit_code(), signaled),
            TAG_WARN);
    }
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

void ConversionEngine::log_no_database() {
  if (no_database_said_) return;
  no_database_said_ = true;
#ifndef _WIN32
  log(NO_DATABASE_LINE, TAG_WARN);
#endif
}

// ---- the scanner helper (Linux) ------------------------------------------------

void ConversionEngine::start_scanner_service() {
#ifndef _WIN32
  if (!config_.scanner || config_.scanner->kind != ScannerKind::ClamScan ||
      config_.scanner->helper.empty())
    return;
  const ThreatScanner& s = *config_.scanner;
  ScannerService::Options options{s.helper, s.database.empty() ? CLAMAV_DEFAULT_DATABASE : s.database,
                                  config_.temp_dir, config_.scanner_idle_limit};
  // libclamav's files go where clamscan's would: TMPDIR.
  options.scratch_dir = platform::temp_dir();
  scanner_service_ = std::make_shared<ScannerService>(std::move(options));
#endif
}

void ConversionEngine::scanner_batch([[maybe_unused]] bool begins) {
#ifndef _WIN32
  if (!scanner_service_) return;
  if (begins)
    scanner_service_->batch_begins();
  else
    scanner_service_->batch_ends();
#endif
}

void ConversionEngine::stop_scanner_service() {
#ifndef _WIN32
  if (scanner_service_) scanner_service_->stop();
#endif
}

std::optional<ScanOutcome> ConversionEngine::scan_with_helper([[maybe_unused]] const std::string& folder) {
  ScanOutcome outcome;
#ifndef _WIN32
  using Status = HelperAnswer::Status;
  const HelperAnswer answer = scanner_service_->scan(
      folder, config_.scan_timeout, [this] { return cancel_requested.load(); },
      [this](const HelperProgress& progress) {
        if (!item_progress_) return;
        item_progress_->step_percent(ItemStep::Scan, scan_percent(progress));
        show_item_progress();
      });
  switch (answer.status) {
    case Status::Cancelled:
      return outcome;
    case Status::Unavailable:
      log("  ⚠ ウイルスチェック用の補助プロセスを使えないため、clamscanで確認します: " +
              platform::first_chars(answer.reason, 200),
          TAG_WARN);
      return std::nullopt;
    case Status::NoDatabase:
      log_no_database();
      outcome.failed = true;
      return outcome;
    case Status::TimedOut:
      log("  ⚠ ウイルスチェック実行エラー: " + answer.reason, TAG_WARN);
      outcome.failed = true;
      return outcome;
    case Status::Done:
      break;
  }
  for (const std::string& line : unscanned_lines(answer.unscanned)) log("  ⚠ " + line, TAG_WARN);
  if (!answer.findings.empty()) {
    // A threat decides, as clamscan's exit code 1 does, also when other
    // files could not be read.
    outcome.verdict = ThreatVerdict::ThreatFound;
    outcome.findings = answer.findings;
  } else if (!answer.failures.empty()) {
    log("  ⚠ ウイルスチェック実行エラー: " + platform::first_chars(answer.failures.front(), 200),
        TAG_WARN);
    outcome.failed = true;
  } else {
    outcome.verdict = ThreatVerdict::NoThreat;
  }
#endif
  return outcome;
}

}  // namespace arkvane
