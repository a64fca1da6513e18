#!/usr/bin/env bash
# Every DLL a program of the Windows folder imports must be Windows' own or
# lie in the folder that Windows searches for it: the folder of the process's
# executable (a DLL's own imports are searched there too, not beside the
# DLL). Wine brings DLLs of its own (zlib1.dll among them), so a program
# that runs under wine may still fail to start on Windows: this looks at
# the import tables themselves.
#   check_imports.sh PROGRAM_FOLDER
set -euo pipefail
dist=$1
objdump=x86_64-w64-mingw32-objdump
# The system DLLs the programs and Tcl/Tk use (present on every Windows).
system=" $(echo advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll gdi32.dll imm32.dll kernel32.dll normaliz.dll \
  msvcrt.dll netapi32.dll ntdll.dll ole32.dll oleaut32.dll shell32.dll user32.dll userenv.dll \
  ws2_32.dll uxtheme.dll version.dll shlwapi.dll dwmapi.dll) "

imports() { "$objdump" -p "$1" | awk '/DLL Name:/ { print tolower($3) }'; }

status=0
# Each executable with the DLLs it loads from the program folder.
for exe in "$dist"/arkvane.exe "$dist"/res/7z.exe; do
  [ -f "$exe" ] || { echo "missing: $exe"; status=1; continue; }
  dir=$(dirname "$exe")
  todo=("$exe")
  seen=" "
  while ((${#todo[@]})); do
    file=${todo[0]}
    todo=("${todo[@]:1}")
    for dll in $(imports "$file"); do
      case "$system" in *" $dll "*) continue ;; esac
      local_dll=$(find "$dir" -maxdepth 1 -iname "$dll" | head -1)
      if [ -z "$local_dll" ]; then
        echo "$(basename "$exe"): $(basename "$file") imports $dll, which is neither Windows' own nor in $(basename "$dir")\\"
        status=1
      elif [[ "$seen" != *" $dll "* ]]; then
        seen+="$dll "
        todo+=("$local_dll")
      fi
    done
  done
done
[ $status -eq 0 ] && echo "every import is Windows' own or beside its program"
exit $status
