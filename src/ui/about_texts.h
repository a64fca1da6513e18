// What the About page says about the libraries in the program folder. Both
// systems' lines are here, so that either build can be held to what the
// other ships.
#pragma once

namespace arkvane::ui {

struct AboutLibraries {
  const char* archiver;  ///< the program's own archiver and what it is built from
  const char* trash;     ///< what moves files into the trash
  const char* drops;     ///< what takes dropped files
};

/// res/7z, the program's own archiver, speaks 7-Zip's command line; it
/// decodes RAR with libarchive and libunarr, checks BLAKE2sp with
/// libb2 and writes ZIP with libdeflate, minizip and zlib. The trash is
/// GIO's, drops come through tkdnd. (The line has to fit the page at 100
/// DPI too.)
inline constexpr AboutLibraries LINUX_LIBRARIES = {
    "res/7z (libarchive, libunarr, libdeflate, minizip, zlib, libb2)",
    "GLib GIO (g_file_trash)",
    "tkdnd",
};

/// res\7z.exe is the same command built for Windows (no 7-Zip and no
/// 7z.dll ship); the recycle bin is the shell's and drops come through OLE.
inline constexpr AboutLibraries WINDOWS_LIBRARIES = {
    "res\\7z.exe (libarchive, libunarr, libdeflate, minizip, zlib, libb2)",
    "Windows Shell (shell32.dll)",
    "OLE ドラッグ&ドロップ (ole32.dll)",
};

/// The license folder holds the licences of every library above.
inline constexpr const char* LICENSE_NOTE = "同梱ライブラリのライセンスについては license フォルダ内をご確認ください。";

}  // namespace arkvane::ui
