// The real window on the display of the test run (ctest runs under Xvfb),
// in a private program folder whose res/7z is the real archiver.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ui/app.h"
#include "ui/resources.h"
#include "ui/theme.h"
#include "ui/tk_host.h"

namespace arkvane::testing {

namespace fs = std::filesystem;

/// The blank-separated words of a Tcl result (widget paths hold no blanks).
inline std::vector<std::string> words_of(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

struct MessageBoxCall {
  std::string kind, title, text;
};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "GUI tests need a display (run them under xvfb-run)";
    root = fs::temp_directory_path() /
           ("arkvane_ui_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    program = root / "program";
    fs::create_directories(program / "res");
    fs::create_symlink(ARKVANE_7Z, program / "res" / "7z");
    fs::create_directories(root / "xdg");
    setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    // The trash of a test is its own: GIO uses XDG_DATA_HOME for files on
    // the home folder's device only.
    setenv("HOME", root.c_str(), 1);
    options.base_dir = program.string();
    options.try_dnd = false;
    // No scanner unless a test brings its own: the machine's ClamAV (and
    // its clamd) are neither used nor disturbed.
    options.clamav_locations = {{}, (root / "no clamd.conf").string(), "", std::chrono::milliseconds(1000)};
    options.message_box = [this](const std::string& k, const std::string& t, const std::string& m) {
      boxes.push_back({k, t, m});
      return answer;
    };
  }

  void TearDown() override {
    if (app) {
      app->destroy_window();
      app->finish(std::chrono::seconds(10));
    }
    app.reset();
    tk.reset();
    ui::set_resource_root_for_tests("");
    fs::remove_all(root);
  }

  ui::ArkvaneApp& start() {
    tk = std::make_unique<ui::TkHost>();
    app = std::make_unique<ui::ArkvaneApp>(*tk, options);
    update();
    return *app;
  }

  /// Lets the window thread serve what is pending (posted changes included).
  void update() {
    for (int i = 0; i < 5; ++i) {
      tk->update();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  /// Serves events until `done` holds or the time is up.
  template <class F>
  bool pump_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (tk->main_window_exists()) tk->update();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }

  bool run_finished() {
    return pump_until([&] { return !app->is_processing(); }) && (update(), true);
  }

  std::string call(std::initializer_list<ui::Word> words) { return tk->call(words); }
  std::string cget(const std::string& w, const char* option) { return call({w, "cget", option}); }
  std::string log_text() { return call({app->log, "get", "1.0", "end-1c"}); }
  /// The page on top of the stack.
  std::string top_page() {
    std::string children = call({"winfo", "children", app->pages_container});
    return children.substr(children.rfind(' ') + 1);
  }
  /// A press of the primary button on `widget`, through Tk's own bindings.
  void press(const std::string& widget) {
    call({"event", "generate", widget, "<ButtonPress-1>", "-x", 2, "-y", 2});
    update();
  }

  fs::path root, program;
  ui::AppOptions options;
  std::vector<MessageBoxCall> boxes;
  std::string answer = "ok";
  std::unique_ptr<ui::TkHost> tk;
  std::unique_ptr<ui::ArkvaneApp> app;
};

inline void write_file(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

}  // namespace arkvane::testing
