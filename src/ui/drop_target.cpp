// Files dropped onto the window.
#include "engine/drop_intake.h"
#include "ui/app.h"
#include "ui/drop_support.h"

namespace arkvane::ui {

void ArkvaneApp::_set_drop_target() {
  if (!HAS_DND) return;
  // The answer goes back to the drag source: "copy" when a run took the
  // files, a refusal otherwise.
  tk_.command_with_result("::arkvane_on_drop", [this](const std::vector<std::string>& args) {
    _on_drop(args.empty() ? std::string() : args[0]);
    return std::string(last_drop_accepted_ ? "copy" : "refuse_drop");
  });
  register_file_drop_target(tk_, "::arkvane_on_drop");
}

std::vector<std::string> ArkvaneApp::_parse_drop_data(const std::string& data) {
  return parse_drop_data(data);
}

void ArkvaneApp::_on_drop(const std::string& data) {
  last_drop_accepted_ = false;
  // Dropped folders bring the archives directly inside them.
  const DroppedItems dropped = take_dropped_items(parse_drop_pieces(data));
  if (dropped.archives.empty()) {
    // A folder that was not taken says why; that is the one line then.
    if (dropped.notes.empty()) _log("RARファイル以外はドロップできません。");
    for (const std::string& note : dropped.notes) _log(note);
    return;
  }
  if (engine_->is_processing) {
    _log("現在処理中です。完了後に再度ドロップしてください。(" +
         std::to_string(dropped.archives.size()) + "件は無視されました)");
    return;
  }
  for (const std::string& note : dropped.notes) _log(note);
  if (dropped.left_alone > 0) _log(left_alone_line(dropped.left_alone));
  show_page(page_main);
  last_drop_accepted_ = start_batch(dropped.archives);
}

}  // namespace arkvane::ui
