// Start-up, the run display as the worker sees it, and the end of the program.
#include "ui/app.h"

#include "engine/drop_intake.h"
#include "platform/paths.h"
#include "settings/settings_location.h"
#include "settings/settings_store.h"
#include "ui/dialog_texts.h"
#include "ui/drop_support.h"
#include "ui/fonts.h"
#include "ui/path_exists.h"
#include "ui/theme.h"

namespace arkvane::ui {
namespace {

#ifdef _WIN32
constexpr char SEPARATOR = '\\';
constexpr const char* ARCHIVER_NAME = "7z.exe";
constexpr const char* ARCHIVER_MISSING = "res\\7z.exe が見つかりません。";
#else
constexpr char SEPARATOR = '/';
constexpr const char* ARCHIVER_NAME = "7z";
constexpr const char* ARCHIVER_MISSING = "res/7z が見つかりません。";
#endif

/// Paths stay UTF-8 text: std::filesystem on Windows would read a narrow
/// string in the ANSI code page and lose every name outside it.
std::string join(const std::string& folder, const char* name) {
  if (!folder.empty() && (folder.back() == '/' || folder.back() == SEPARATOR))
    return folder + name;
  return folder + SEPARATOR + name;
}

}  // namespace

ArkvaneApp::ArkvaneApp(TkHost& tk, AppOptions options) : tk_(tk), options_(std::move(options)) {
  BASE_DIR = options_.base_dir.empty() ? platform::get_base_dir() : options_.base_dir;
  RES_DIR = join(BASE_DIR, "res");
  SEVENZIP_PATH = join(RES_DIR, ARCHIVER_NAME);
  CONFIG_PATH = config_path_for(BASE_DIR);  // beside the executable, or the user's for the package
  README_PATH = join(BASE_DIR, "readme.txt");
  poster_ = tk_.poster();

  // Every step below is guarded: a failure is shown and start-up goes on,
  // and once the window is gone (closed during the archiver box, or ended
  // from outside) start-up stops quietly and no batch starts.
  _startup_step([&] {
    // Destroying the window by any way ends the batch's hold on the display.
    tk_.command("::arkvane_window_destroyed", [this](const std::vector<std::string>& args) {
      if (!args.empty() && args[0] == ".") {
        window_gone_ = true;
        poster_->close();
      }
    });
    tk_.call({"bind", ".", "<Destroy>", "::arkvane_window_destroyed %W"});
  });

  // 1. The window. Drop support needs Tk initialised, so the main window
  //    stays withdrawn until HAS_DND is settled and the window is set up.
  _startup_step([&] {
    tk_.call({"wm", "withdraw", "."});
    HAS_DND = options_.try_dnd && load_drop_support(tk_);  // its absence is not reported
    use_japanese_dialog_texts(tk_);
    settle_ui_font_family(tk_);
    _apply_display_scale();
    tk_.call({"wm", "title", ".", APP_TITLE});
    const std::string side = std::to_string(px(WINDOW_SIZE));
    tk_.call({"wm", "geometry", ".", side + "x" + side});
    tk_.call({"wm", "resizable", ".", 0, 0});
    tk_.call({".", "configure", "-background", BG_PAGE});
  });

  // 2. Settings.
  settings.record = load_settings_for(BASE_DIR);

  // 3./4. Processing state and the scanner.
  try {
    if constexpr (CLAMAV_IS_THE_SCANNER) {
      ClamavLocations where = options_.clamav_locations;
      if (where.helper.empty()) where.helper = join(RES_DIR, SCANNER_HELPER_NAME);
      defender_cmd = find_clamav_scanner(where);  // at most about a second
    } else if (auto cmd = find_defender_cmd(options_.defender_locations)) {
      defender_cmd = ThreatScanner::defender(*cmd);
    }
  } catch (const std::exception&) {
    defender_cmd.reset();  // no scanner found: the verdict stays open
  }
  engine_ = std::make_unique<ConversionEngine>(
      static_cast<RunView&>(*this), settings,
      EngineConfig{SEVENZIP_PATH, defender_cmd, options_.scan_timeout, platform::temp_dir()});
  // Working folders of instances that crashed are taken away now; those of
  // running instances are locked by them and stay.
  engine_->remove_stale_working_folders();

  // 5./6. Icons, columns, pages.
  bool going = _startup_step([&] {
    _apply_icon();
    _build_sidebar();
    _build_pages();
    tk_.call({"wm", "deiconify", "."});
  });

  // 7. Drops.
  going = going && _startup_step([&] { _set_drop_target(); });

  // 8. The archiver.
  going = going && _startup_step([&] { _check_dependencies(); });

  // 9. Close requests.
  going = going && _startup_step([&] {
    tk_.call({"wm", "protocol", ".", "WM_DELETE_WINDOW",
              make_command([this] { _on_close_request(); })});
#ifdef _WIN32
    // Logoff and shutdown: Tk turns Windows' question whether the session
    // may end into this protocol. The answer cannot wait for a box, so it is
    // a confirmed close: the archiver is ended and the working folder
    // removed before the session takes the process.
    tk_.call({"wm", "protocol", ".", "WM_SAVE_YOURSELF", make_command([this] {
                engine_->cancel_for_close();
                destroy_window();
              })});
#endif
  });

  // 10. Archives named on the command line.
  if (!going) return;
  std::vector<std::string> archives;
  for (const auto& a : options_.args)
    if (is_rar_path(a)) archives.push_back(a);
  if (!archives.empty()) start_batch(archives);
}

bool ArkvaneApp::_startup_step(const std::function<void()>& step) {
  if (!window_alive()) return false;
  try {
    step();
  } catch (const std::exception& e) {
    if (!window_alive()) return false;
    try {
      message_box("error", "エラー", std::string("起動中にエラーが発生しました:\n") + e.what());
    } catch (const std::exception&) {
      // Not even a box: the window carries on as far as it can.
    }
  }
  return window_alive();
}

bool ArkvaneApp::window_alive() { return !window_gone_ && tk_.main_window_exists(); }

ArkvaneApp::~ArkvaneApp() { finish(); }

bool ArkvaneApp::run() {
  tk_.run_until_main_window_gone();
  return finish();
}

bool ArkvaneApp::finish(std::chrono::milliseconds grace) {
  poster_->close();
  if (!engine_) return true;
  // Also when no run is going: a run that has just cleared is_processing
  // may still be on its way out, and it is joined here.
  return engine_->shutdown(grace);
}

void ArkvaneApp::destroy_window() {
  if (window_gone_) return;
  try {
    tk_.call({"destroy", "."});
  } catch (const TclError&) {
  }
}

// ---- helpers -------------------------------------------------------------------

std::string ArkvaneApp::make_command(std::function<void()> action) {
  std::string name = "::arkvane_cb" + std::to_string(++command_counter_);
  tk_.command(name, [action = std::move(action)](const std::vector<std::string>&) { action(); });
  return name;
}

void ArkvaneApp::on_press(const std::string& widget, std::function<void()> action) {
  tk_.call({"bind", widget, "<Button-1>", make_command(std::move(action))});
}

std::string ArkvaneApp::message_box(const std::string& kind, const std::string& title,
                                    const std::string& text) {
  if (options_.message_box) return options_.message_box(kind, title, text);
  std::string parent = window_gone_ ? std::string() : std::string(".");
  std::vector<Word> words{"tk_messageBox", "-title", title, "-message", text};
  if (kind == "yesno") {
    words.insert(words.end(), {"-type", "yesno", "-icon", "question"});
  } else {
    words.insert(words.end(), {"-type", "ok", "-icon", "error"});
  }
  if (!parent.empty()) words.insert(words.end(), {"-parent", parent});
  return tk_.call(words);
}

// ---- the run display, from the worker -------------------------------------------

void ArkvaneApp::post(std::function<void()> work) { poster_->post(std::move(work)); }

void ArkvaneApp::set_status(const std::string& text) {
  post([this, text] { show_status(text); });
}

void ArkvaneApp::set_counter(const std::string& text) {
  post([this, text] { tk_.call({progress_total_text, "configure", "-text", text}); });
}

void ArkvaneApp::set_progress(int value) {
  post([this, value] { tk_.call({progress_total, "configure", "-value", value}); });
}

void ArkvaneApp::set_item_progress(double value) {
  post([this, value] { tk_.call({progress_total, "configure", "-value", value}); });
}

void ArkvaneApp::set_progress_maximum(int maximum) {
  post([this, maximum] { tk_.call({progress_total, "configure", "-maximum", maximum}); });
}

void ArkvaneApp::set_cancel_enabled(bool enabled) {
  post([this, enabled] {
    tk_.call({cancel_button, "configure", "-state", enabled ? "normal" : "disabled"});
  });
}

void ArkvaneApp::log_line(const std::string& message, const std::string& tag) {
  post([this, message, tag] { _log(message, tag); });
}

void ArkvaneApp::close_window_after(int milliseconds) {
  post([this, milliseconds] {
    tk_.call({"after", milliseconds, make_command([this] { destroy_window(); })});
  });
}

// ---- batch control ----------------------------------------------------------------

bool ArkvaneApp::start_batch(const std::vector<std::string>& paths) {
  return engine_->start_batch(paths);
}

void ArkvaneApp::_on_cancel() { engine_->on_cancel(); }

void ArkvaneApp::_on_close_request() {
  if (!engine_->is_processing) {
    destroy_window();
    return;
  }
  if (message_box("yesno", "確認", "変換処理中です。中断して閉じますか?") == "yes") {
    engine_->cancel_for_close();
    destroy_window();
  }
}

void ArkvaneApp::_check_dependencies() {
  if (path_exists(SEVENZIP_PATH)) return;  // a folder of that name counts too
  message_box("error", "エラー",
              std::string(ARCHIVER_MISSING) +
                  "\nアプリの配布フォルダが正しく展開されているか確認してください。");
}

}  // namespace arkvane::ui
