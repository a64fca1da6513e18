// Colours, fonts and fixed texts shared by every page.
#pragma once

namespace arkvane::ui {

inline constexpr const char* BG_PAGE = "#F5F8FC";
inline constexpr const char* BG_CARD = "#FFFFFF";
inline constexpr const char* SIDEBAR_BG = "#EAF1FB";
inline constexpr const char* BORDER = "#E3ECF6";
inline constexpr const char* BORDER_STRONG = "#D7E3F0";
inline constexpr const char* TEXT_PRIMARY = "#253444";
inline constexpr const char* TEXT_SECONDARY = "#7A8B9A";
inline constexpr const char* ACCENT = "#3B82F6";
inline constexpr const char* ACCENT_HOVER = "#2E6FDB";
inline constexpr const char* SUCCESS = "#22C55E";
inline constexpr const char* ERROR = "#EF4444";
inline constexpr const char* ERROR_BG = "#FDF1F1";
inline constexpr const char* ERROR_BORDER = "#F3C2C2";
inline constexpr const char* WARN = "#D97706";          // log tag "warn"
inline constexpr const char* SAVE_TEXT = "#ffffff";     // text of the Save button

inline constexpr const char* FONT_UI = "Yu Gothic UI";
inline constexpr const char* FONT_LOG = "Consolas";

inline constexpr const char* APP_VERSION = "1.0.1";
inline constexpr const char* APP_TITLE = "Arkvane 変換ツール";
/// The main window's WM_CLASS (name, class); the launcher's StartupWMClass
/// names the class.
inline constexpr const char* WINDOW_NAME = "arkvane";
inline constexpr const char* WINDOW_CLASS = "Arkvane";
inline constexpr const char* SUPPORT_URL = "https://arkvane.example.org/support";

inline constexpr int WINDOW_SIZE = 520;
inline constexpr int SIDEBAR_WIDTH = 44;
inline constexpr int CONTENT_WIDTH = 475;

}  // namespace arkvane::ui
