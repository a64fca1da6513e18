// Where Tcl and Tk find their script libraries on Windows.
#pragma once
#ifdef _WIN32

#include <tcl.h>

namespace arkvane::ui {

/// Points tcl_library and tk_library at lib\tcl8.6 and lib\tk8.6 beside the
/// loaded Tcl DLL (in the program folder, beside the executable). Tcl's own
/// guess is the folder above the DLL, where a program folder has nothing.
/// Call before Tcl_Init and Tk_Init.
void use_script_libraries_beside_tcl(Tcl_Interp* interp);

}  // namespace arkvane::ui

#endif
