// The Windows shortcut, made by PowerShell through the WScript.Shell object.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "desktop/desktop_shortcut.h"

namespace arkvane {

/// Writes a small PowerShell script into the temp folder, runs
/// "powershell" (found on PATH) on it and turns its outcome into a
/// ShortcutResult. The commands travel in a UTF-8 file with a byte-order
/// mark rather than on the command line so that the Japanese shortcut name
/// reaches PowerShell intact.
///
/// The script file exists only while create() runs. It is always written as
/// a new file (an old one, or a link planted under that name, is removed
/// first, never written through), so nobody else's file is overwritten and
/// nothing can slip its own commands into it before PowerShell reads it.
class PowerShellShortcut {
 public:
  static constexpr std::string_view SCRIPT_NAME = "arkvane_make_shortcut.ps1";

  /// A hung PowerShell must not freeze the window for good: after this
  /// long it is ended and the attempt reported as failed.
  static constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{std::chrono::minutes(2)};

  /// Makes text safe inside a single-quoted PowerShell string by doubling
  /// every character PowerShell reads as a single quote: U+0027, U+2018,
  /// U+2019, U+201A and U+201B. Nothing else changes ("$" and "`" are not
  /// expanded inside single quotes).
  static std::string _ps_escape(std::string_view utf8);

  /// The script's bytes: byte-order mark, nine lines, each ending in CR LF.
  static std::string script_text(const ShortcutTarget& target);

  /// Full path of the script inside `temp_dir`.
  static std::string script_path(const std::string& temp_dir);

  /// Makes the shortcut. Never throws. PowerShell's success counts only
  /// when the shortcut is then on the desktop: at the path it printed, or
  /// under its name in `desktop_dir` (a printed name outside the ANSI code
  /// page comes back with "?" in it; wine's PowerShell does nothing at all).
  static ShortcutResult create(const ShortcutTarget& target, const std::string& temp_dir,
                               const std::string& desktop_dir,
                               std::chrono::milliseconds timeout = DEFAULT_TIMEOUT);

#ifdef _WIN32
  /// The user's desktop folder as the shell knows it (FOLDERID_Desktop,
  /// also when redirected); empty when the shell cannot say.
  static std::string desktop_dir();
#endif
};

}  // namespace arkvane
