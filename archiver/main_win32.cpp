// res\7z.exe: the arguments come as UTF-16 from the command line itself
// (never through the ANSI code page, which would lose names outside it).
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "win32_text.h"

int main() {
  // No "insert a disk" or error box: nobody sees a child's window.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX);
  // Lines end in "\n" as on Linux; the reader splits on it alone.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; argv && i < argc; ++i) args.push_back(arkvane::archiver::utf8(argv[i]));
  if (argv) ::LocalFree(argv);
  return arkvane::archiver::run_command_line(std::move(args));
}
