// What lets the window take dropped files: the tkdnd extension on X11, the
// system's OLE drop target on Windows (tkdnd's Windows build is not used).
#pragma once

#include <string>

#include "ui/tk_host.h"

namespace arkvane::ui {

/// Readies drag and drop for the top-level window "." on the window thread,
/// before the window is shown. Returns whether the window can take drops;
/// its absence is not reported. Until register_file_drop_target() names a
/// handler, a drop onto the window is refused and has no effect.
bool load_drop_support(TkHost& tk);

/// Routes every file drop onto "." (over any of its widgets) to the Tcl
/// command `handler`, called with one argument in the form tkdnd gives its
/// drop data: a Tcl list of the dropped paths. The handler's result "copy"
/// tells the drag source that the files were taken; any other refuses the
/// drop. Only files are accepted; other kinds of dragged data are refused
/// before they are dropped. Needs load_drop_support() to have succeeded.
void register_file_drop_target(TkHost& tk, const std::string& handler);

}  // namespace arkvane::ui
