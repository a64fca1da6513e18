// Drops on X11 through tkdnd, with its faults mended (tkdnd_fixes.h).
#include <tk.h>

#include "ui/drop_support.h"
#include "ui/tkdnd_fixes.h"

namespace arkvane::ui {

bool load_drop_support(TkHost& tk) {
  try {
    tk.call({"package", "require", "tkdnd"});
    return true;
  } catch (const TclError&) {
    return false;
  }
}

void register_file_drop_target(TkHost& tk, const std::string& handler) {
  // Debian's tkdnd 2.6 mangles non-ASCII names and refuses drops over child
  // widgets; the fixes replace the two faulty procedures.
  tk.eval_fixed_script(TKDND_FIXES_SCRIPT);
  // A drag source that is gone by the time tkdnd answers it must not end
  // the program through Xlib's default error handler.
  ignore_vanished_drag_sources(Tk_MainWindow(tk.interp()));
  tk.call({"tkdnd::drop_target", "register", ".", "DND_Files"});
  // tkdnd takes the binding's result as its answer to the drag source.
  tk.call({"bind", ".", "<<Drop>>", handler + " %D"});
}

}  // namespace arkvane::ui
