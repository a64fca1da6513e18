// The window's frame (icons, columns, page stack) and the main page.
#include <algorithm>
#include <string>

#include "platform/paths.h"
#include "ui/app.h"
#include "ui/fonts.h"
#include "ui/images.h"
#include "ui/status_text.h"
#include "ui/resources.h"
#include "ui/theme.h"

namespace arkvane::ui {
namespace {

Word font(const std::string& family, int size, const char* style = nullptr) {
  std::vector<Word> parts{family, size};
  if (style) parts.emplace_back(style);
  std::vector<Tcl_Obj*> objs;
  for (auto& p : parts) objs.push_back(p.obj());
  return Word(Tcl_NewListObj(static_cast<int>(objs.size()), objs.data()));
}

}  // namespace

Word ui_font(int size, const char* style) { return font(ui_font_family(), size, style); }

void ArkvaneApp::_apply_icon() {
#ifdef _WIN32
  // The executable carries the program's icon in its resources; Tk asks
  // the shell for it. It stays where the image below cannot be set.
  try {
    tk_.call({"wm", "iconbitmap", ".", "-default", platform::executable_path()});
  } catch (const TclError&) {
  }
#endif
  // Linux executables carry no icon of their own; the packed image is the
  // window's icon and the default of every later top-level window.
  auto image = load_png_image(tk_, resource_path({"assets", "arkvane.png"}));
  if (!image) return;
  // With it go the sizes drawn for title bars and task switchers, so that
  // the system shows a drawn size instead of reducing the 256-pixel image.
  // A size that cannot be loaded is only left out.
  std::vector<Word> command{"wm", "iconphoto", ".", "-default"};
  std::vector<std::string> sizes;
  for (const std::string& file : window_icon_files_for(ui_scale)) {
    if (file == "arkvane.png") {
      command.emplace_back(*image);
    } else if (auto size = load_png_image(tk_, resource_path({"assets", file}))) {
      sizes.push_back(*size);
      command.emplace_back(*size);
    }
  }
  try {
    tk_.call(command);
    _icon_img_ref = image;
    _icon_size_refs = std::move(sizes);
  } catch (const TclError&) {
    for (const auto& size : sizes) tk_.call({"image", "delete", size});
  }
}

void ArkvaneApp::_build_sidebar() {
  sidebar = ".sidebar";
  tk_.call({"frame", sidebar, "-background", SIDEBAR_BG, "-width", px(SIDEBAR_WIDTH),
            "-height", px(WINDOW_SIZE), "-borderwidth", 0, "-highlightthickness", 0});
  tk_.call({"pack", "propagate", sidebar, 0});
  tk_.call({"pack", sidebar, "-side", "left", "-fill", "y"});
  tk_.call({"frame", ".border", "-background", BORDER, "-width", 1, "-borderwidth", 0,
            "-highlightthickness", 0});
  tk_.call({"pack", ".border", "-side", "left", "-fill", "y"});
  content = ".content";
  tk_.call({"frame", content, "-background", BG_PAGE, "-width", content_width(),
            "-height", px(WINDOW_SIZE), "-borderwidth", 0, "-highlightthickness", 0});
  tk_.call({"pack", "propagate", content, 0});
  tk_.call({"grid", "propagate", content, 0});
  tk_.call({"pack", content, "-side", "left", "-fill", "both", "-expand", 1});
  _build_gear_button();
}

void ArkvaneApp::_build_pages() {
  pages_container = content + ".pages";
  tk_.call({"frame", pages_container, "-background", BG_PAGE, "-borderwidth", 0,
            "-highlightthickness", 0});
  tk_.call({"pack", pages_container, "-fill", "both", "-expand", 1});
  tk_.call({"grid", "rowconfigure", pages_container, 0, "-weight", 1});
  tk_.call({"grid", "columnconfigure", pages_container, 0, "-weight", 1});
  page_main = pages_container + ".main";
  page_menu = pages_container + ".menu";
  page_settings = pages_container + ".settings";
  page_about = pages_container + ".about";
  for (const auto* page : {&page_main, &page_menu, &page_settings, &page_about}) {
    tk_.call({"frame", *page, "-background", BG_PAGE, "-borderwidth", 0,
              "-highlightthickness", 0});
    tk_.call({"grid", *page, "-row", 0, "-column", 0, "-sticky", "nsew"});
  }
  _build_main_page();
  _build_menu_page();
  _build_settings_page();
  _build_about_page();
  show_page(page_main);
}

void ArkvaneApp::_build_main_page() {
  const std::string& p = page_main;

  tk_.call({"label", p + ".title", "-text", APP_TITLE, "-font", ui_font(14, "bold"),
            "-foreground", TEXT_PRIMARY, "-background", BG_PAGE});
  tk_.call({"pack", p + ".title", "-pady", px(14, 4)});

  hint_label = p + ".hint";
  const char* hint = HAS_DND ? "RARファイルをこのウィンドウにドラッグ&ドロップ\n"
                               "してください(ショートカット経由の起動にも対応)"
                             : "デスクトップのショートカットにRARファイルをドロップして起動してください";
  tk_.call({"label", hint_label, "-text", hint, "-font", ui_font(9), "-foreground",
            TEXT_SECONDARY, "-background", BG_PAGE, "-justify", "center"});
  tk_.call({"pack", hint_label, "-pady", px(0, 10)});

  current_label = p + ".status";
  tk_.call({"label", current_label, "-text", "待機中...", "-font", ui_font(9, "bold"),
            "-foreground", ACCENT, "-background", BG_PAGE, "-wraplength", px(480), "-justify",
            "left"});
  tk_.call({"pack", current_label, "-anchor", "w", "-padx", px(20)});

  const std::string row = p + ".progress";
  tk_.call({"frame", row, "-background", BG_PAGE});
  tk_.call({"pack", row, "-fill", "x", "-padx", px(20), "-pady", px(6, 0)});
  tk_.call({"label", row + ".label", "-text", "全体:", "-font", ui_font(9), "-foreground",
            TEXT_SECONDARY, "-background", BG_PAGE});
  tk_.call({"pack", row + ".label", "-side", "left"});
  // clam is the ttk theme whose progress bar takes every colour given here.
  tk_.call({"ttk::style", "theme", "use", "clam"});
  tk_.call({"ttk::style", "configure", "Arkvane.Horizontal.TProgressbar", "-troughcolor", BORDER,
            "-bordercolor", BORDER, "-background", ACCENT, "-lightcolor", ACCENT, "-darkcolor",
            ACCENT});
  progress_total = row + ".bar";
  tk_.call({"ttk::progressbar", progress_total, "-orient", "horizontal", "-mode", "determinate",
            "-length", px(380), "-value", 0, "-style", "Arkvane.Horizontal.TProgressbar"});
  progress_total_text = row + ".count";
  tk_.call({"label", progress_total_text, "-text", "0/0", "-font", ui_font(9), "-foreground",
            TEXT_SECONDARY, "-background", BG_PAGE, "-width", 6, "-anchor", "center"});
  // The row is narrower than label + 380 px + counter: the counter is
  // packed first so that it always shows, and the bar yields the difference.
  tk_.call({"pack", progress_total_text, "-side", "right", "-padx", px(6, 0)});
  tk_.call({"pack", progress_total, "-side", "left", "-fill", "x", "-expand", 1, "-padx",
            px(8, 0)});

  // The button row is packed before the log panel so that the panel, which
  // takes all the height left, never pushes the buttons out of the window.
  const std::string buttons = p + ".buttons";
  tk_.call({"frame", buttons, "-background", BG_PAGE});
  tk_.call({"pack", buttons, "-side", "bottom", "-pady", px(4, 14)});
  cancel_button = buttons + ".cancel";
  tk_.call({"button", cancel_button, "-text", "キャンセル", "-font", ui_font(10), "-background",
            ERROR_BG, "-foreground", ERROR, "-activebackground", ERROR_BG, "-activeforeground",
            ERROR, "-relief", "solid", "-borderwidth", 1, "-highlightthickness", 1,
            "-highlightbackground", ERROR_BORDER, "-width", 14, "-height", 1, "-cursor", "hand2",
            "-state", "disabled", "-command", make_command([this] { _on_cancel(); })});
  tk_.call({"pack", cancel_button, "-side", "left", "-padx", px(6)});
  const std::string close = buttons + ".close";
  tk_.call({"button", close, "-text", "閉じる", "-font", ui_font(10), "-background", BG_CARD,
            "-foreground", TEXT_PRIMARY, "-activebackground", BG_CARD, "-activeforeground",
            TEXT_PRIMARY, "-relief", "solid", "-borderwidth", 1, "-highlightthickness", 1,
            "-highlightbackground", BORDER_STRONG, "-width", 14, "-height", 1, "-cursor", "hand2",
            "-command", make_command([this] { _on_close_request(); })});
  tk_.call({"pack", close, "-side", "left", "-padx", px(6)});

  const std::string frame = p + ".logframe";
  tk_.call({"frame", frame, "-background", BORDER_STRONG, "-borderwidth", 0});
  tk_.call({"pack", frame, "-fill", "both", "-expand", 1, "-padx", px(20), "-pady", px(12, 6)});
  log = frame + ".text";
  const std::string scroll = frame + ".scroll";
  // A themed bar in the log's own colours instead of Tk's grey classic one
  // with its 3-D arrows: no arrows, a thumb in BORDER_STRONG on the log's
  // white that darkens under the pointer. The border colour, which clam
  // draws around the trough and the thumb alike, is the log's white: the
  // thumb stands a pixel clear of the bar's edges.
  const char* scroll_style = "Arkvane.Vertical.TScrollbar";
  tk_.call({"ttk::style", "layout", scroll_style,
            Word("Vertical.Scrollbar.trough -sticky ns -children "
                 "{Vertical.Scrollbar.thumb -expand 1 -sticky nswe}")});
  tk_.call({"ttk::style", "configure", scroll_style, "-arrowsize", px(11), "-gripcount", 0,
            "-troughcolor", BG_CARD, "-bordercolor", BG_CARD, "-background", BORDER_STRONG,
            "-lightcolor", BORDER_STRONG, "-darkcolor", BORDER_STRONG});
  for (const char* option : {"-background", "-lightcolor", "-darkcolor"})
    tk_.call({"ttk::style", "map", scroll_style, option,
              Word(std::string("pressed ") + TEXT_SECONDARY + " active " + TEXT_SECONDARY)});
  tk_.call({"ttk::scrollbar", scroll, "-orient", "vertical", "-style", scroll_style,
            "-command", Word(log + " yview")});
  tk_.call({"text", log, "-width", 60, "-height", 10, "-font", font(FONT_LOG, 9), "-background",
            BG_CARD, "-foreground", TEXT_PRIMARY, "-insertbackground", TEXT_PRIMARY,
            "-borderwidth", 0, "-relief", "flat", "-highlightthickness", 0, "-wrap", "char",
            "-yscrollcommand", Word(scroll + " set")});
  tk_.call({"pack", scroll, "-side", "right", "-fill", "y", "-padx", Word("0 1"), "-pady", 1});
  tk_.call({"pack", log, "-side", "left", "-fill", "both", "-expand", 1, "-padx", Word("1 0"),
            "-pady", 1});
  tk_.call({log, "tag", "configure", "success", "-foreground", SUCCESS});
  tk_.call({log, "tag", "configure", "error", "-foreground", ERROR});
  tk_.call({log, "tag", "configure", "warn", "-foreground", WARN});
  tk_.call({log, "configure", "-state", "disabled"});
}

void ArkvaneApp::show_page(const std::string& page) {
  if (page == page_settings) _sync_settings_vars();
  tk_.call({"raise", page});
}

void ArkvaneApp::show_status(const std::string& text) {
  // A name may hold line breaks; the status line has room for one line.
  std::string line = text;
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::replace(line.begin(), line.end(), '\r', ' ');
  const Word font = tk_.call_obj({current_label, "cget", "-font"});
  auto pixels = [&](const char* option) {
    const std::string value = tk_.call({current_label, "cget", option});
    return std::stoi(tk_.call({"winfo", "pixels", current_label, value}));
  };
  // The label's own padding, border and focus ring sit around its text.
  const int frame = 2 * (pixels("-padx") + pixels("-borderwidth") + pixels("-highlightthickness"));
  const int room = content_width() - 2 * px(20) - frame;
  auto width = [&](const std::string& t) {
    return std::stoi(tk_.call({"font", "measure", font, "-displayof", current_label, t}));
  };
  tk_.call({current_label, "configure", "-text", fit_in_middle(line, room, width)});
}

void ArkvaneApp::_log(const std::string& msg, const std::string& tag) {
  tk_.call({log, "configure", "-state", "normal"});
  if (tag.empty())
    tk_.call({log, "insert", "end", msg + "\n"});
  else
    tk_.call({log, "insert", "end", msg + "\n", tag});
  tk_.call({log, "see", "end"});
  tk_.call({log, "configure", "-state", "disabled"});
}

}  // namespace arkvane::ui
