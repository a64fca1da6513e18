// What a batch run shows: the engine's only way out to the window.
#pragma once

#include <string>

namespace arkvane {

/// Tags of the activity log.
inline constexpr const char* TAG_NONE = "";
inline constexpr const char* TAG_SUCCESS = "success";
inline constexpr const char* TAG_ERROR = "error";
inline constexpr const char* TAG_WARN = "warn";

/// The run display and the activity log as the engine sees them. Called on
/// the worker thread; the window implements each call by handing it to the
/// window thread (in call order), tests by recording it.
class RunView {
 public:
  virtual ~RunView() = default;
  virtual void set_status(const std::string& text) = 0;
  virtual void set_counter(const std::string& text) = 0;
  virtual void set_progress(int value) = 0;
  virtual void set_progress_maximum(int maximum) = 0;
  /// The bar's value while an item converts: the completed items plus the
  /// part of the current one done, at most ten times a second. Between
  /// items set_progress() gives the whole count again.
  virtual void set_item_progress(double value) = 0;
  virtual void set_cancel_enabled(bool enabled) = 0;
  virtual void log_line(const std::string& message, const std::string& tag) = 0;
  /// Arranges for the window to be destroyed after `milliseconds`.
  virtual void close_window_after(int milliseconds) = 0;
};

}  // namespace arkvane
