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

/// Tcl picks its system encoding before it knows where its library (and
/// the encoding tables in it) lies, and settles for ISO 8859-1. Call after
/// Tcl_Init: the system's ANSI code page is then loaded.
void use_system_code_page(Tcl_Interp* interp);

}  // namespace arkvane::ui

#endif
