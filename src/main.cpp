// The program's entry: the window, its event loop, and the end.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/app.h"
#include "ui/tk_host.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "platform/utf16.h"
#else
#include "platform/termination_signals.h"
#endif

namespace {

/// The archives named on the command line, in UTF-8.
std::vector<std::string> program_arguments([[maybe_unused]] int argc,
                                           [[maybe_unused]] char** argv) {
#ifdef _WIN32
  // MinGW's main() receives argv in the ANSI code page, which has no room
  // for most names; the wide command line keeps every character.
  std::vector<std::string> args;
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) args.push_back(arkvane::platform::to_utf8(wide[i]));
    LocalFree(wide);
  }
  return args;
#else
  return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

#ifndef _WIN32

/// Where the handler of the system's end request finds the window; null
/// while start-up has not made it yet.
struct EndRequest {
  arkvane::ui::TkHost* tk = nullptr;
  arkvane::ui::ArkvaneApp* app = nullptr;
  int fd = -1;
};

/// Runs on the window thread when SIGTERM, SIGHUP or SIGINT arrived (a
/// logout, a kill): the same as a confirmed close, so that the archiver is
/// ended and the working folder removed before the program ends.
void on_end_request(ClientData data, int /*mask*/) {
  auto* req = static_cast<EndRequest*>(data);
  arkvane::platform::take_termination_signal(req->fd);
  try {
    if (req->app) {
      req->app->engine().cancel_for_close();
      req->app->destroy_window();
    } else if (req->tk->main_window_exists()) {
      // During start-up (the archiver box may be up): start-up sees the
      // window gone and stops.
      req->tk->call({"destroy", "."});
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "arkvane: %s\n", e.what());
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  // Windows ends a windowed program by closing its window (WM_CLOSE, which
  // Tk turns into the close request); there are no signals to watch.
  EndRequest end_request;
  end_request.fd = arkvane::platform::watch_termination_signals();
#endif
  std::unique_ptr<arkvane::ui::TkHost> tk;
  try {
    tk = std::make_unique<arkvane::ui::TkHost>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "arkvane: cannot open the window: %s\n", e.what());
    return 1;
  }
#ifndef _WIN32
  end_request.tk = tk.get();
  if (end_request.fd >= 0)
    Tcl_CreateFileHandler(end_request.fd, TCL_READABLE, &on_end_request, &end_request);
#endif

  arkvane::ui::AppOptions options;
  options.args = program_arguments(argc, argv);
  int exit_code = 0;
  try {
    arkvane::ui::ArkvaneApp app(*tk, std::move(options));
#ifndef _WIN32
    end_request.app = &app;
#endif
    if (!app.run()) {
      // A worker whose children were killed and that still has not come
      // back is stuck in the system; it must neither keep the program alive
      // nor run on freed state. Its working folder stays locked until this
      // process is gone, and the next start removes it.
      std::fflush(nullptr);
      std::_Exit(0);
    }
#ifndef _WIN32
    end_request.app = nullptr;
#endif
  } catch (const std::exception& e) {
    // Start-up guards each of its steps; this is the last net.
    std::fprintf(stderr, "arkvane: %s\n", e.what());
    exit_code = 1;
  }
#ifndef _WIN32
  if (end_request.fd >= 0) Tcl_DeleteFileHandler(end_request.fd);
#endif
  return exit_code;
}
