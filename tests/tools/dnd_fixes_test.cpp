// Real drops from a file-manager-like XDND source (xdnd_drag) onto a Tk
// window under a private Xvfb, with and without the tkdnd mends.

#include <gtest/gtest.h>
#include <tcl.h>
#include <tk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "ui/tkdnd_fixes.h"
#include "xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using arkvane::platform::ChildExit;
using arkvane::platform::ChildProcess;
using Strings = std::vector<std::string>;

constexpr int kAccepted = 0;
constexpr int kFailed = 1;
constexpr int kRefused = 2;
constexpr int kTimedOut = 3;

// `.` holds frames and labels that cover it but for an 8-pixel margin; the
// only registered drop target of it is `.` itself, as in the program.
// `.other` is a second top-level beside it, made XdndAware by a registered
// child, whose other child `.other.label` has no registered ancestor in its
// own window (only `.` above it by name).
constexpr const char* kWindowScript = R"TCL(
wm geometry . 520x520+0+0
frame .top -height 200 -background #dddddd
label .top.title -text "Drop RAR archives here"
pack .top.title -fill both -expand 1 -padx 30 -pady 30
frame .body
label .body.left -text left
label .body.right -text right
pack .body.left .body.right -side left -fill both -expand 1
pack .top .body -fill both -expand 1 -padx 8 -pady 8
tkdnd::drop_target register . DND_Files
set ::drops {}
bind . <<Drop>> {lappend ::drops %D; list copy}
toplevel .other
wm geometry .other 200x200+700+0
label .other.side -text side
label .other.label -text other
pack .other.side .other.label -side left -fill both -expand 1
tkdnd::drop_target register .other.side DND_Files
)TCL";

Strings list_elements(Tcl_Obj* list) {
  int count = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(nullptr, list, &count, &items) != TCL_OK)
    throw std::runtime_error(std::string("not a list: ") + Tcl_GetString(list));
  Strings out;
  for (int i = 0; i < count; ++i) out.emplace_back(Tcl_GetString(items[i]));
  return out;
}

Strings list_elements(const std::string& text) {
  Tcl_Obj* obj = Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
  Tcl_IncrRefCount(obj);
  Strings out = list_elements(obj);
  Tcl_DecrRefCount(obj);
  return out;
}

struct Point {
  int x;
  int y;
};

struct DragOutcome {
  int exit_code;
  std::string messages;
};

// One Tk interpreter showing the test window.
class TkDropWindow {
 public:
  explicit TkDropWindow(bool mended) : interp_(Tcl_CreateInterp()) {
    if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) throw error();
    eval("package require tkdnd");
    if (mended) {
      eval(arkvane::ui::TKDND_FIXES_SCRIPT);
      arkvane::ui::ignore_vanished_drag_sources(Tk_MainWindow(interp_));
    }
    eval(kWindowScript);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (call({"winfo", "viewable", ".top.title"}) != "1" ||
           call({"winfo", "viewable", ".other.label"}) != "1") {
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("the test window was never shown");
      pump();
      usleep(5000);
    }
  }

  ~TkDropWindow() {
    Tcl_Eval(interp_, "destroy .");
    pump();
    Tcl_DeleteInterp(interp_);
  }

  std::string eval(const char* script) {
    if (Tcl_Eval(interp_, script) != TCL_OK) throw error();
    return Tcl_GetStringResult(interp_);
  }

  // Every argument is a word of its own: data never becomes script.
  std::string call(const Strings& words) { return Tcl_GetString(call_obj(words)); }

  Tcl_Obj* call_obj(const Strings& words) {
    std::vector<Tcl_Obj*> objs;
    for (const auto& w : words) {
      objs.push_back(Tcl_NewStringObj(w.data(), static_cast<int>(w.size())));
      Tcl_IncrRefCount(objs.back());
    }
    int rc = Tcl_EvalObjv(interp_, static_cast<int>(objs.size()), objs.data(), TCL_EVAL_GLOBAL);
    for (auto* o : objs) Tcl_DecrRefCount(o);
    if (rc != TCL_OK) throw error();
    return Tcl_GetObjResult(interp_);
  }

  // A point inside `widget`, `dx`/`dy` from its top-left corner, or its
  // centre when they are negative.
  Point point(const std::string& widget, int dx = -1, int dy = -1) {
    int x = std::stoi(call({"winfo", "rootx", widget}));
    int y = std::stoi(call({"winfo", "rooty", widget}));
    int w = std::stoi(call({"winfo", "width", widget}));
    int h = std::stoi(call({"winfo", "height", widget}));
    return {x + (dx < 0 ? w / 2 : dx), y + (dy < 0 ? h / 2 : dy)};
  }

  // Runs the drag source to its end while this window answers it, unless
  // `answer` is false: then the window stays deaf until the source ended.
  DragOutcome drag(Point at, const Strings& paths, const Strings& options = {},
                   bool answer = true) {
    Strings argv{XDND_DRAG_PATH, "--pointer-warp"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(std::to_string(at.x));
    argv.push_back(std::to_string(at.y));
    argv.insert(argv.end(), paths.begin(), paths.end());
    auto child = ChildProcess::start(argv);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!child->wait(std::chrono::milliseconds(5))) {
      if (answer) pump();
      if (std::chrono::steady_clock::now() > deadline) {
        child->kill();
        child->wait();
        return {-1, "xdnd_drag did not end: " + child->err()};
      }
    }
    pump();
    int code = child->how() == ChildExit::Exited ? child->exit_code() : -1;
    return {code, child->err()};
  }

  // The %D of each <<Drop>> so far, as the handler received it.
  Strings drops() {
    Tcl_Obj* value = Tcl_GetVar2Ex(interp_, "drops", nullptr, TCL_GLOBAL_ONLY);
    if (!value) throw error();
    return list_elements(value);
  }

 private:
  static void pump() {
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
    }
  }

  std::runtime_error error() {
    return std::runtime_error(std::string("Tcl: ") + Tcl_GetStringResult(interp_));
  }

  Tcl_Interp* interp_;
};

class DropOntoTkWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Tcl_FindExecutable(nullptr);
    server_ = new arkvane::test::XvfbServer();
    setenv("DISPLAY", server_->display().c_str(), 1);
    char dir[] = "/tmp/arkvane-dnd-XXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
    dir_ = dir;
    for (const char* name : {"a b.rar", "[x].rar", "$HOME.rar", "テスト.rar"}) {
      paths_.push_back(dir_ + "/" + name);
      std::ofstream(fs::u8path(paths_.back())) << "Rar!";
    }
  }

  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    fs::remove_all(dir_);
  }

  // The same drop as tkdnd hands it to <<Drop>>: blank-separated, a path
  // with a blank or a Tcl-special character in braces.
  static std::string expected_drop_text() {
    return "{" + dir_ + "/a b.rar} {" + dir_ + "/[x].rar} {" + dir_ + "/$HOME.rar} " + dir_ +
           "/テスト.rar";
  }

  static inline arkvane::test::XvfbServer* server_ = nullptr;
  static inline std::string dir_;
  static inline Strings paths_;
};

TEST_F(DropOntoTkWindow, MendedAcceptsExactPathsOverEveryWidgetOfTheWindow) {
  struct Case {
    const char* where;
    const char* widget;
    int dx, dy;
    Strings options;
    bool name_the_window = false;  // --window with `.`'s X window
  };
  const std::vector<Case> cases = {
      {"label inside a frame", ".top.title", -1, -1, {}},
      {"padding of a child frame", ".top", 6, 6, {}},
      // Four types make the source announce them through XdndTypeList.
      {"label beside another",
       ".body.right",
       -1,
       -1,
       {"--offer-type", "x-special/gnome-copied-files", "--offer-type", "UTF8_STRING",
        "--offer-type", "text/plain;charset=utf-8"}},
      {"the top-level's own margin", ".", 3, 3, {}},
      {"label, the window named by its id", ".body.left", -1, -1, {}, true},
  };
  TkDropWindow window(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    window.eval("set ::drops {}");
    Strings options = c.options;
    if (c.name_the_window) options.insert(options.end(), {"--window", window.call({"wm", "frame", "."})});
    DragOutcome outcome = window.drag(window.point(c.widget, c.dx, c.dy), paths_, options);
    EXPECT_EQ(outcome.exit_code, kAccepted) << outcome.messages;
    Strings drops = window.drops();
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0], expected_drop_text());
    EXPECT_EQ(list_elements(drops[0]), paths_);
  }
}

TEST_F(DropOntoTkWindow, MendedRefusesWhatIsNotARegisteredWindow) {
  TkDropWindow window(true);
  // The climb must stop at the top-level: `.other` is a window of its own.
  DragOutcome other = window.drag(window.point(".other.label"), paths_);
  EXPECT_EQ(other.exit_code, kRefused) << other.messages;
  EXPECT_NE(other.messages.find("refused"), std::string::npos) << other.messages;

  DragOutcome bare_screen = window.drag({1000, 700}, paths_);
  EXPECT_EQ(bare_screen.exit_code, kFailed);
  EXPECT_NE(bare_screen.messages.find("no XdndAware window"), std::string::npos)
      << bare_screen.messages;
  EXPECT_TRUE(window.drops().empty());
}

TEST_F(DropOntoTkWindow, VanishedDragSourceNeitherHangsNorKillsTheWindow) {
  TkDropWindow window(true);
  DragOutcome outcome =
      window.drag(window.point(".top.title"), paths_, {"--timeout-ms", "300"}, false);
  EXPECT_EQ(outcome.exit_code, kTimedOut) << outcome.messages;
  EXPECT_NE(outcome.messages.find("no XdndStatus"), std::string::npos) << outcome.messages;
  // The window now answers a source that is gone; it must live on and take
  // the next drop.
  DragOutcome next = window.drag(window.point(".top.title"), {paths_.front()});
  EXPECT_EQ(next.exit_code, kAccepted) << next.messages;
  Strings drops = window.drops();
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(list_elements(drops[0]), Strings{paths_.front()});
}

TEST_F(DropOntoTkWindow, MendingTwiceStillWorks) {
  TkDropWindow window(true);
  window.eval(arkvane::ui::TKDND_FIXES_SCRIPT);
  DragOutcome outcome = window.drag(window.point(".body.left"), {paths_.back()});
  EXPECT_EQ(outcome.exit_code, kAccepted) << outcome.messages;
  Strings drops = window.drops();
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(list_elements(drops[0]), Strings{paths_.back()});
}

// Documents why the mends exist: should a later tkdnd fix either fault,
// this fails and the mend can go.
TEST_F(DropOntoTkWindow, UnmendedTkdndRefusesChildrenAndMangles) {
  TkDropWindow window(false);
  DragOutcome over_child = window.drag(window.point(".top.title"), paths_);
  EXPECT_EQ(over_child.exit_code, kRefused) << over_child.messages;
  EXPECT_TRUE(window.drops().empty());

  const std::string japanese = paths_.back();
  DragOutcome over_margin = window.drag(window.point(".", 3, 3), {japanese});
  EXPECT_EQ(over_margin.exit_code, kAccepted) << over_margin.messages;
  // Each byte of the UTF-8 name became a character of its own.
  std::string bytes_as_characters;
  for (unsigned char b : japanese) {
    if (b < 0x80) {
      bytes_as_characters += static_cast<char>(b);
    } else {
      bytes_as_characters += static_cast<char>(0xC0 | (b >> 6));
      bytes_as_characters += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  Strings drops = window.drops();
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(list_elements(drops[0]), Strings{bytes_as_characters});
}

std::string host_name() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

TEST_F(DropOntoTkWindow, MendedUriListDecoding) {
  struct Case {
    std::string data;
    Strings paths;
  };
  const std::string nul(1, '\0');
  const std::vector<Case> cases = {
      {"file:///tmp/a%20b.rar\r\nfile:///tmp/%5Bx%5D%24.rar\r\n", {"/tmp/a b.rar", "/tmp/[x]$.rar"}},
      {"file:///tmp/%E3%83%86%E3%82%B9%E3%83%88.rar\r\n", {"/tmp/テスト.rar"}},
      {"file:///tmp/%e3%83%86%e3%82%b9%e3%83%88.rar", {"/tmp/テスト.rar"}},
      // Senders that leave non-ASCII characters or blanks unencoded.
      {"file:///tmp/テスト.rar\r\n", {"/tmp/テスト.rar"}},
      {"file:///tmp/テ%E3%82%B9ト.rar\r\n", {"/tmp/テスト.rar"}},
      {"file:///tmp/a b.rar\r\n", {"/tmp/a b.rar"}},
      // RFC 8089 forms of a local file.
      {"file://localhost/tmp/x.rar\r\n", {"/tmp/x.rar"}},
      {"file://LocalHost/tmp/x.rar\r\n", {"/tmp/x.rar"}},
      {"file://" + host_name() + "/tmp/x.rar\r\n", {"/tmp/x.rar"}},
      {"file:/tmp/x.rar\r\n", {"/tmp/x.rar"}},
      // Another machine's file is not the local file of the same path.
      {"file://fileserver.example/share/x.rar\r\n", {"file://fileserver.example/share/x.rar"}},
      {"https://example.org/a%20b.rar\r\n", {"https://example.org/a%20b.rar"}},
      // Decoded once only; what is no escape stays.
      {"file:///tmp/100%25%20done.rar\r\n", {"/tmp/100% done.rar"}},
      {"file:///tmp/%zz%4.rar\r\n", {"/tmp/%zz%4.rar"}},
      // RFC 2483 comments, bare LF line ends, empty lines, a C string end.
      {"# dropped\r\nfile:///tmp/a.rar\r\n\r\n", {"/tmp/a.rar"}},
      {"file:///tmp/a.rar\nfile:///tmp/b.rar\n", {"/tmp/a.rar", "/tmp/b.rar"}},
      {"file:///tmp/a.rar\r\n" + nul, {"/tmp/a.rar"}},
      // The list as byte values: "file:///x".
      {"102 105 108 101 58 47 47 47 120", {"/x"}},
  };
  TkDropWindow window(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    Tcl_Obj* paths = window.call_obj({"::tkdnd::xdnd::_normalise_data", "text/uri-list", c.data});
    EXPECT_EQ(list_elements(paths), c.paths);
  }
  // Other types still go through tkdnd's own code (which turns CR LF into
  // LF), not through the file-list decoding.
  EXPECT_EQ(window.call({"::tkdnd::xdnd::_normalise_data", "text/plain", "x\r\ny"}), "x\ny");
}

}  // namespace
