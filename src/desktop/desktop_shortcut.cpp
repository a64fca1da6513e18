/*
 * Makes a desktop shortcut to the running program through the platform's writer, and turns any
 * exception into a failed result that carries the failure prefix. confirm_on_desktop then lets a
 * reported success stand only if a regular file exists at one of the given places.
 */
#include "desktop/desktop_shortcut.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "platform/installation.h"
#include "platform/paths.h"
#include "platform/utf16.h"

#ifdef _WIN32
#include "desktop/powershell_shortcut.h"
#else
#include "desktop/freedesktop_launcher.h"
#endif

namespace arkvane {

ShortcutTarget ShortcutTarget::for_program(const std::string& executable, const std::string& program_dir) {
  if (platform::installed_from_package(program_dir)) return {std::string(platform::PACKAGE_COMMAND), program_dir};
  return {executable, program_dir};
}

ShortcutTarget ShortcutTarget::running_program() {
  return for_program(platform::executable_path(), platform::get_base_dir());
}

ShortcutResult confirm_on_desktop(ShortcutResult reported, const std::vector<std::string>& places) {
  if (!reported.ok) return reported;
  for (const std::string& place : places) {
    std::error_code ec;
    // The error_code overload makes a place that cannot be checked count as absent instead of
    // throwing.
    if (!place.empty() && std::filesystem::is_regular_file(platform::fs_path(place), ec)) return reported;
  }
  std::string shown;
  // Keeps the first non-empty place, so {"", "/d/x.desktop"} names "/d/x.desktop".
  for (const std::string& place : places)
    if (shown.empty()) shown = place;
  return {false, std::string(SHORTCUT_FAILED) + SHORTCUT_NOT_THERE + shown};
}

ShortcutResult create_desktop_shortcut() {
  try {
    ShortcutTarget target = ShortcutTarget::running_program();
    if (target.executable.empty())
      return {false, std::string(SHORTCUT_FAILED) + "実行ファイルの場所がわかりません"};
#ifdef _WIN32
    return PowerShellShortcut::create(target, platform::temp_dir(), PowerShellShortcut::desktop_dir());
#else
    return FreedesktopLauncher::create(target, FreedesktopLauncher::desktop_dir());
#endif
  } catch (const std::exception& e) {
    return {false, std::string(SHORTCUT_FAILED) + e.what()};
  } catch (...) {
    return {false, std::string(SHORTCUT_FAILED) + "unknown error"};
  }
}

}  // namespace arkvane
