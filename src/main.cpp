// The program's entry: the window, its event loop, and the end.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/app.h"
#include "ui/tk_host.h"

int main(int argc, char** argv) {
  std::unique_ptr<arkvane::ui::TkHost> tk;
  try {
    tk = std::make_unique<arkvane::ui::TkHost>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "arkvane: cannot open the window: %s\n", e.what());
    return 1;
  }
  arkvane::ui::AppOptions options;
  options.args.assign(argv + 1, argv + argc);
  bool worker_ended;
  {
    arkvane::ui::ArkvaneApp app(*tk, std::move(options));
    worker_ended = app.run();
    if (!worker_ended) {
      // A worker that could not be stopped in time must not keep the
      // program alive nor run on freed state: its children are killed and
      // its working folder removed by then, so end here.
      std::fflush(nullptr);
      std::_Exit(0);
    }
  }
  return 0;
}
