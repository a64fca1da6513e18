// A shortcut to the running program on the user's desktop.
#pragma once

#include <string>
#include <vector>

namespace arkvane {

/// What create_desktop_shortcut() reports: the flag and a message that the
/// settings page shows unchanged ("✓ ..." on success, "⚠ ..." on failure).
struct ShortcutResult {
  bool ok = false;
  std::string message;
};

/// What a shortcut starts. Normally the running program; tests point it at
/// programs and folders of their own.
struct ShortcutTarget {
  std::string executable;   ///< full path of the program
  std::string program_dir;  ///< its folder: working folder and home of the icon

  /// The program `executable` in `program_dir`; for the package's program
  /// folder the command the package puts on PATH stands in for the
  /// executable (platform/installation.h).
  static ShortcutTarget for_program(const std::string& executable, const std::string& program_dir);

  static ShortcutTarget running_program();
};

inline constexpr const char* SHORTCUT_NAME = "Arkvane 変換ツール";
inline constexpr const char* SHORTCUT_CREATED_AT = "✓ 作成しました: ";
inline constexpr const char* SHORTCUT_CREATED = "✓ デスクトップにショートカットを作成しました";
inline constexpr const char* SHORTCUT_FAILED = "⚠ 作成に失敗しました: ";
inline constexpr const char* SHORTCUT_NOT_THERE = "作成したはずのショートカットがデスクトップにありません: ";

/// A writer's word is not taken for it: a success stands only when a file
/// is at one of `places` (the path the writer reported, the desktop's own
/// name for the shortcut; an empty text is no place). Otherwise the result
/// is a failure that names the first place. A failure is returned as it is.
ShortcutResult confirm_on_desktop(ShortcutResult reported, const std::vector<std::string>& places);

/// Places a shortcut to the running program on the current user's desktop:
/// a freedesktop launcher on Linux, a Windows shortcut made by PowerShell
/// on Windows. Blocks until done; never throws.
ShortcutResult create_desktop_shortcut();

}  // namespace arkvane
