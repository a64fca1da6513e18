#include <windows.h>

#include <string>

#include "ui/script_library.h"
#include "ui/tk_host.h"
#include "platform/utf16.h"

namespace arkvane::ui {

void use_script_libraries_beside_tcl(Tcl_Interp* interp) {
  // The DLL rather than the executable: a test program that loads the
  // program folder's DLLs finds the same libraries the program does.
  HMODULE tcl = GetModuleHandleW(L"tcl86.dll");
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(tcl, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return;  // Tcl's own search is left to try
  path.resize(n);
  path.erase(path.find_last_of(L"\\/") + 1);
  std::string folder = platform::to_utf8(path);
  for (char& c : folder)
    if (c == '\\') c = '/';  // Tcl's own form of a path
  Tcl_SetVar2Ex(interp, "tcl_library", nullptr, new_text_obj(folder + "lib/tcl8.6"),
                TCL_GLOBAL_ONLY);
  Tcl_SetVar2Ex(interp, "tk_library", nullptr, new_text_obj(folder + "lib/tk8.6"),
                TCL_GLOBAL_ONLY);
}

void use_system_code_page(Tcl_Interp* interp) {
  const UINT code_page = GetACP();
  const std::string name = code_page == CP_UTF8 ? "utf-8" : "cp" + std::to_string(code_page);
  if (Tcl_SetSystemEncoding(interp, name.c_str()) != TCL_OK) Tcl_ResetResult(interp);
}

}  // namespace arkvane::ui
