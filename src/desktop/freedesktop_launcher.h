// The desktop shortcut on Linux: a freedesktop launcher (.desktop file).
#pragma once

#include <string>
#include <string_view>

#include "desktop/desktop_shortcut.h"

namespace arkvane {

/// Places "Arkvane 変換ツール.desktop" in a desktop folder. Its Exec line ends
/// in %F, so files dropped on the launcher start the program with their
/// paths as arguments, which is how archives reach the program where the
/// window itself takes no drops.
///
/// The file is written beside its final place and renamed over it, so a
/// launcher that exists is always whole, and a second call replaces the
/// first in one step.
class FreedesktopLauncher {
 public:
  /// The launcher's file name.
  static std::string file_name();

  /// The user's desktop folder as `xdg-user-dir DESKTOP` reports it (the
  /// desktop may be renamed or moved, e.g. "デスクトップ" in a Japanese
  /// session), else ~/Desktop.
  static std::string desktop_dir();

  /// One argument of an Exec line: always quoted, with '"', '`', '$' and
  /// '\' escaped inside the quotes and '%' doubled, so no path is ever read
  /// as two arguments, a shell expansion or a field code.
  static std::string exec_argument(std::string_view arg);

  /// A value of type string as a key file stores it: '\' and control
  /// characters escaped, a leading blank kept.
  static std::string key_file_value(std::string_view value);

  /// The whole launcher file.
  static std::string entry_text(const ShortcutTarget& target);

  /// Puts `text` in place as the executable file `launcher` inside `folder`:
  /// written beside it, then renamed over it. Throws std::runtime_error
  /// with the reason and the path on failure.
  static void write_launcher(const std::string& text, const std::string& folder,
                             const std::string& launcher);
  using Writer = void (*)(const std::string& text, const std::string& folder,
                          const std::string& launcher);

  /// Writes the launcher into `desktop_dir` (created when missing) with
  /// `write` (tests give a writer of their own), makes sure it is there,
  /// and marks it trusted where the desktop keeps such a mark. Never
  /// throws.
  static ShortcutResult create(const ShortcutTarget& target, const std::string& desktop_dir,
                               Writer write = write_launcher);
};

}  // namespace arkvane
