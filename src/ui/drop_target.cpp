// Files dropped onto the window.
#include <tk.h>

#include "engine/drop_intake.h"
#include "ui/app.h"
#include "ui/tkdnd_fixes.h"

namespace arkvane::ui {

void ArkvaneApp::_set_drop_target() {
  if (!HAS_DND) return;
  // Debian's tkdnd 2.6 mangles non-ASCII names and refuses drops over child
  // widgets; the fixes replace the two faulty procedures.
  tk_.eval_fixed_script(TKDND_FIXES_SCRIPT);
  // A drag source that is gone by the time tkdnd answers it must not end
  // the program through Xlib's default error handler.
  ignore_vanished_drag_sources(Tk_MainWindow(tk_.interp()));
  // tkdnd takes the binding's result as its answer to the drag source.
  tk_.command_with_result("::arkvane_on_drop", [this](const std::vector<std::string>& args) {
    _on_drop(args.empty() ? std::string() : args[0]);
    return std::string(last_drop_accepted_ ? "copy" : "refuse_drop");
  });
  tk_.call({"tkdnd::drop_target", "register", ".", "DND_Files"});
  tk_.call({"bind", ".", "<<Drop>>", "::arkvane_on_drop %D"});
}

std::vector<std::string> ArkvaneApp::_parse_drop_data(const std::string& data) {
  return parse_drop_data(data);
}

void ArkvaneApp::_on_drop(const std::string& data) {
  last_drop_accepted_ = false;
  const std::vector<std::string> kept = keep_dropped_archives(_parse_drop_data(data));
  if (kept.empty()) {
    _log("RARファイル以外はドロップできません。");
    return;
  }
  if (engine_->is_processing) {
    _log("現在処理中です。完了後に再度ドロップしてください。(" + std::to_string(kept.size()) +
         "件は無視されました)");
    return;
  }
  show_page(page_main);
  last_drop_accepted_ = start_batch(kept);
}

}  // namespace arkvane::ui
