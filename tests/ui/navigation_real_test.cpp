// Real clicks through the X server (xdotool) on the real program, started
// from a program folder of its own: gear, menu rows, the About page, its
// back arrow and quitting. The program runs on an X server of the test's
// own, so that no other test's window can lie over it and take a click.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>

#include <sstream>

#include "platform/child_process.h"
#include "ui_test_support.h"

namespace arkvane::testing {
namespace {

using namespace std::chrono_literals;
using platform::ChildProcess;
using ui::SUPPORT_URL;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

template <class F>
bool wait_for(F done, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

/// Xvfb on a display number that it picks itself among the free ones. One
/// per test process, kept until the process ends: Tk holds its connection
/// to a display until then, and a server that went away earlier would end
/// the process at Tk's next look at it.
const std::string& private_display() {
  static const std::string display = [] {
    int fds[2];
    if (::pipe(fds) != 0) return std::string();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the test process
      ::dup2(fds[1], 3);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (::poll(&p, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    return number.empty() ? number : ":" + number;
  }();
  return display;
}

class RealClickTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (const char* d = getenv("DISPLAY")) shared_display = d;
    ASSERT_FALSE(private_display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", private_display().c_str(), 1);
  }
  void TearDown() override {
    if (program_process) {
      program_process->kill();
      program_process->wait(10s);
    }
    AppTest::TearDown();
    setenv("DISPLAY", shared_display.c_str(), 1);
  }

  /// Registers a recorder of its arguments as the desktop's handler for
  /// `mime`, in XDG folders that hold nothing else (the MIME database aside).
  void add_handler(const std::string& name, const std::string& mime, const char* field) {
    write_file(xdg / "data" / "applications" / (name + ".desktop"),
               "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=\"" + recorder.string() +
                   "\" " + field + "\nMimeType=" + mime + ";\n");
    mime_cache += mime + "=" + name + ".desktop;\n";
    write_file(xdg / "data" / "applications" / "mimeinfo.cache", "[MIME Cache]\n" + mime_cache);
  }
  /// Every start of the recorder, one line each.
  std::vector<std::string> recorded() {
    std::vector<std::string> lines;
    std::istringstream in(read_all(root / "recorded"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  std::string xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto c = ChildProcess::start(args);
    c->wait(20s);
    return c->out();
  }
  void click(const std::string& window, std::pair<int, int> at) {
    xdotool({"mousemove", "--window", window, std::to_string(at.first), std::to_string(at.second),
             "click", "1"});
  }
  /// The window's pixels.
  std::string pixels(const std::string& window) {
    const fs::path out = root / "shot.rgb";
    ChildProcess::start({"import", "-silent", "-window", window, "-depth", "8", "rgb:" + out.string()})
        ->wait(20s);
    return read_all(out);
  }

  std::string shared_display;
  fs::path xdg, recorder;
  std::string mime_cache;
  std::shared_ptr<ChildProcess> program_process;
};

TEST_F(RealClickTest, GearMenuRowsAboutPageBackArrowAndQuit) {
  // Where things are in the window, read from the same window in this process.
  start();
  auto centre = [&](const std::string& w) {
    auto n = [&](const char* what, const std::string& x) { return std::stoi(call({"winfo", what, x})); };
    return std::pair{n("rootx", w) - n("rootx", ".") + n("width", w) / 2,
                     n("rooty", w) - n("rooty", ".") + n("height", w) / 2};
  };
  auto label_on = [&](const std::string& page, const std::string& text) {
    std::vector<std::string> todo{page};
    while (!todo.empty()) {
      std::string w = todo.back();
      todo.pop_back();
      if (call({"winfo", "class", w}) == "Label" && cget(w, "-text") == text) return w;
      std::istringstream kids(call({"winfo", "children", w}));
      for (std::string k; kids >> k;) todo.push_back(k);
    }
    return std::string();
  };
  const auto gear = centre(app->gear_button);
  const auto readme_row = centre(label_on(app->page_menu, "readmeを表示"));
  const std::string about_label = label_on(app->page_menu, "バージョン情報");
  const auto about_chevron = centre(label_on(call({"winfo", "parent", about_label}), "›"));
  // The row's own empty strip beside its chevron.
  const std::string quit_chevron = label_on(call({"winfo", "parent", label_on(app->page_menu, "終了")}), "›");
  auto quit_blank = centre(quit_chevron);
  quit_blank.first -= std::stoi(call({"winfo", "width", quit_chevron})) / 2 + 2;
  const auto link = centre(label_on(app->page_about, SUPPORT_URL));
  const auto about_title = centre(label_on(app->page_about, "バージョン情報"));
  const auto about_arrow = centre(label_on(app->page_about, "←"));
  app->destroy_window();
  app.reset();
  tk.reset();

  // The program folder, with a name that a shell would take apart.
  const fs::path folder = root / "Arkvane 'ツール' $x";
  fs::create_directories(folder / "res");
  fs::copy_file(ARKVANE_EXE, folder / "arkvane");
  fs::create_symlink(ARKVANE_7Z, folder / "res" / "7z");
  write_file(folder / "readme.txt", "readme\n");
  write_file(folder / "config.json",
             "{\r\n  \"after_convert\": \"keep\",\r\n  \"output_mode\": \"same_folder\",\r\n"
             "  \"output_folder\": \"\",\r\n  \"auto_close\": false\r\n}");
  xdg = root / "xdg-private";
  fs::create_directories(xdg / "config");
  fs::create_directories(xdg / "system");
  fs::create_symlink("/usr/share/mime", xdg / "system" / "mime");
  recorder = root / "recorder";
  write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/recorded\"\n");
  fs::permissions(recorder, fs::perms::owner_all);
  add_handler("arkvane-test-viewer", "text/plain", "%f");
  add_handler("arkvane-test-browser", "x-scheme-handler/https", "%u");
  program_process = ChildProcess::start(
      {"env", "XDG_DATA_HOME=" + (xdg / "data").string(), "XDG_CONFIG_HOME=" + (xdg / "config").string(),
       "XDG_DATA_DIRS=" + (xdg / "system").string(), "TMPDIR=" + root.string(),
       (folder / "arkvane").string()});

  std::string window;
  ASSERT_TRUE(wait_for([&] {
    std::string out = xdotool({"search", "--onlyvisible", "--name", "^Arkvane"});
    window = out.substr(0, out.find('\n'));
    return !window.empty();
  })) << "the program's window did not appear";
  // The first picture once drawing has settled.
  std::string before, previous;
  ASSERT_TRUE(wait_for([&] {
    previous = before;
    before = pixels(window);
    return before.size() == 520u * 520u * 3u && before == previous;
  }));
  std::string shown;
  auto page_changes = [&] { return wait_for([&] { return (shown = pixels(window)) != before; }); };

  click(window, gear);
  ASSERT_TRUE(page_changes()) << "the gear did not change the page";
  const std::string menu = shown;

  click(window, readme_row);
  ASSERT_TRUE(wait_for([&] { return recorded().size() == 1; })) << "the readme did not open";
  EXPECT_EQ(recorded()[0], (folder / "readme.txt").string());

  before = menu;
  click(window, about_chevron);
  ASSERT_TRUE(page_changes()) << "バージョン情報 did not change the page";
  click(window, link);
  ASSERT_TRUE(wait_for([&] { return recorded().size() == 2; })) << "the link did not open";
  EXPECT_EQ(recorded()[1], SUPPORT_URL);
  // The title does nothing: the link is still under the pointer afterwards.
  click(window, about_title);
  click(window, link);
  ASSERT_TRUE(wait_for([&] { return recorded().size() == 3; }));
  EXPECT_EQ(recorded()[2], SUPPORT_URL);

  before = shown;
  click(window, about_arrow);
  ASSERT_TRUE(page_changes());
  EXPECT_TRUE(shown == menu) << "the back arrow did not lead to the menu page";

  click(window, quit_blank);
  ASSERT_TRUE(program_process->wait(20s)) << "終了 did not end the program";
  EXPECT_EQ(program_process->how(), platform::ChildExit::Exited);
  EXPECT_EQ(program_process->exit_code(), 0) << program_process->err();
  EXPECT_EQ(recorded().size(), 3u);
}

}  // namespace
}  // namespace arkvane::testing
