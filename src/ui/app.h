// ArkvaneApp: the program's one window, its state and its pages.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/clamav_locate.h"
#include "engine/engine.h"
#include "engine/threat_scan.h"
#include "ui/indicator_images.h"
#include "ui/tk_host.h"

namespace arkvane::ui {

/// What the program's entry hands the window; tests change the parts that
/// they must control.
struct AppOptions {
  /// Command-line arguments after the program name.
  std::vector<std::string> args;
  /// Whether to try loading the drag-and-drop extension at all.
  bool try_dnd = true;
  /// The program folder; empty means the folder of the running executable.
  std::string base_dir;
  /// Where to look for the antivirus scanner: Defender on Windows, ClamAV
  /// elsewhere.
  DefenderLocations defender_locations = default_defender_locations();
#ifdef _WIN32
  ClamavLocations clamav_locations;  // not used: Windows scans with Defender
#else
  ClamavLocations clamav_locations = default_clamav_locations();
#endif
  std::chrono::milliseconds scan_timeout{std::chrono::seconds(180)};
  /// Replaces the modal message boxes (tests answer them without a person).
  /// Called with the kind ("error" or "yesno"), the title and the text;
  /// returns "ok", "yes" or "no".
  std::function<std::string(const std::string&, const std::string&, const std::string&)>
      message_box;
  /// Replaces the system's folder chooser (tests); returns the chosen
  /// folder or an empty text when cancelled.
  std::function<std::string()> choose_folder;
};

/// The window. Built on the window thread; all widget work happens there.
/// Widgets are named by their Tk paths; the fields keep those paths.
class ArkvaneApp : private RunView {
 public:
  ArkvaneApp(TkHost& tk, AppOptions options);
  ~ArkvaneApp() override;

  /// Runs the event loop until the window is destroyed, then ends the
  /// running batch (children ended, working folder removed). Returns false
  /// when the worker could not be brought to an end in time.
  bool run();
  /// Ends a running batch after the window is gone (also done by run()).
  bool finish(std::chrono::milliseconds grace = std::chrono::milliseconds(1500));

  // Program folder and the files beside the executable.
  std::string BASE_DIR, RES_DIR, SEVENZIP_PATH, CONFIG_PATH, README_PATH;
  bool HAS_DND = false;

  // State shared with the worker (the settings record and its lock).
  SharedSettings settings;
  std::optional<ThreatScanner> defender_cmd;  // the scanner found at start-up

  // Widgets (Tk paths).
  std::string sidebar, content, pages_container;
  std::string page_main, page_menu, page_settings, page_about;
  std::string hint_label, current_label, progress_total, progress_total_text, log,
      cancel_button;
  std::string gear_button;
  std::optional<std::string> gear_image;     // image name, when the gear's PNG loaded
  std::optional<std::string> _icon_img_ref;  // image name of the window icon
  std::vector<std::string> _icon_size_refs;  // its other drawn sizes, held with it
  std::string folder_entry, browse_btn, shortcut_status, settings_status;
  // Tcl variables of the settings page.
  std::string after_var, output_mode_var, output_folder_var, auto_close_var;

  // How large the desktop draws (96 DPI is 1; see display_scale.h).
  double ui_scale = 1.0;
  void _apply_display_scale();
  /// A pixel size of the 96-DPI layout at this desktop's scale.
  int px(int pixels) const;
  /// Two such sizes as one option value ("-pady {14 4}").
  Word px(int before, int after) const;
  /// The content area's width: the window less the sidebar and the border.
  int content_width() const;

  // Part of the window.
  void _apply_icon();
  void _build_sidebar();
  void _build_gear_button();
  void _build_pages();
  void _build_main_page();
  void show_page(const std::string& page);
  void _log(const std::string& msg, const std::string& tag = "");
  /// Sets the status line. A text too wide for one line between the page's
  /// margins is shortened in its middle, so that the line never wraps and
  /// nothing below it moves (the log keeps the whole text).
  void show_status(const std::string& text);

  // Navigation.
  std::optional<std::string> _load_gear_icon();
  void _build_back_row(const std::string& parent, const std::string& title,
                       const std::string& target_page);
  void _build_menu_row(const std::string& parent, const std::string& text,
                       std::function<void()> command);
  void _build_menu_page();
  void show_readme();
  void _build_about_page();

  // Settings page.
  void _build_settings_page();
  /// On a desktop above 96 DPI, gives a radio button (`radio`) or the check
  /// box an indicator drawn at the desktop's scale.
  void _scale_indicator(const std::string& button, bool radio);
  void _sync_settings_vars();
  void _sync_settings_vars_values();
  void update_folder_state();
  void browse_folder();
  void make_shortcut();
  void do_save();

  // Batch run and conversion (the engine does the work).
  bool start_batch(const std::vector<std::string>& paths);
  void _on_cancel();
  void _on_close_request();
  void _check_dependencies();
  bool is_processing() const { return engine_->is_processing; }
  ConversionEngine& engine() { return *engine_; }

  // Dropped files.
  void _set_drop_target();
  void _on_drop(const std::string& data);
  static std::vector<std::string> _parse_drop_data(const std::string& data);

  TkHost& tk() { return tk_; }
  /// Shows a modal message box (or asks the test's stand-in).
  std::string message_box(const std::string& kind, const std::string& title,
                          const std::string& text);
  /// Binds a press of the primary mouse button on `widget` to `action`.
  void on_press(const std::string& widget, std::function<void()> action);
  /// Destroys the window (the program then ends).
  void destroy_window();

 private:
  // RunView: the worker's changes, handed to the window thread in order.
  void set_status(const std::string& text) override;
  void set_counter(const std::string& text) override;
  void set_progress(int value) override;
  void set_progress_maximum(int maximum) override;
  void set_item_progress(double value) override;
  void set_cancel_enabled(bool enabled) override;
  void log_line(const std::string& message, const std::string& tag) override;
  void close_window_after(int milliseconds) override;
  void post(std::function<void()> work);

  /// Runs one start-up step; a failure is shown in an error box. Returns
  /// whether start-up goes on (false once the window is gone).
  bool _startup_step(const std::function<void()>& step);
  bool window_alive();

  /// A new unique Tcl command name bound to `action`.
  std::string make_command(std::function<void()> action);

  TkHost& tk_;
  AppOptions options_;
  std::unique_ptr<ConversionEngine> engine_;
  std::shared_ptr<WindowThreadPoster> poster_;
  int command_counter_ = 0;
  /// What the settings page's controls were last set to from the record,
  /// so that an untouched control keeps a stored value of another type.
  struct ShownSettings {
    std::string after, mode, folder;
    bool auto_close = false;
  } shown_;
  bool window_gone_ = false;
  bool last_drop_accepted_ = false;
  // The settings page's indicators above 96 DPI, drawn once per kind.
  std::optional<IndicatorImages> radio_indicators_, check_indicators_;
};

}  // namespace arkvane::ui
