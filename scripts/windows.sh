#!/usr/bin/env bash
# Cross-builds the Windows program (64-bit) and lays out its folder:
#   build/windows/dist/        arkvane.exe, tcl86.dll, tk86.dll, zlib1.dll,
#                              lib/ (Tcl/Tk script libraries), res\7z.exe,
#                              readme.txt, license\
#   build/windows/Arkvane-win64.zip
# Installs what is missing from Debian's packages; the libraries (Tcl/Tk,
# libarchive, libdeflate, libb2, minizip) come from Debian's source packages
# and are built once into build/windows/deps (libarchive with the patches
# of third_party/libarchive/patches, by scripts/build-libarchive.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
W=$ROOT/build/windows
SRC=$W/src
DEPS=$W/deps
DIST=$W/dist
HOST=x86_64-w64-mingw32
JOBS=$(nproc)
mkdir -p "$SRC" "$DEPS"

PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
  libz-mingw-w64-dev wine64 wine cmake make dpkg-dev xz-utils zip
  xvfb xauth xdotool imagemagick fonts-noto-cjk
  locales   # the Japanese locale (ANSI code page 932) that some Windows tests run wine in
)
bash scripts/install-missing.sh "${PACKAGES[@]}"

# --- Sources: Debian's source packages (scripts/fetch-sources.sh). libarchive's
# is fetched with the Linux program's, into build/libarchive/src, by
# scripts/build-libarchive.sh below: both programs build the same one.
source scripts/fetch-sources.sh
if [ -z "$(source_dir "$SRC" minizip)" ] || [ -z "$(source_dir "$SRC" tk8.6)" ]; then
  echo "== fetching the library sources"
  fetch_debian_sources "$SRC" tcl8.6/bookworm tk8.6/bookworm libb2/bookworm libdeflate/bookworm minizip/bookworm
fi
# libarchive's source was kept here before build/libarchive/src took it: an
# old copy must not be taken for the licence of the one built.
rm -rf "$SRC"/libarchive[-_]*
TCL_SRC=$(source_dir "$SRC" tcl8.6); TK_SRC=$(source_dir "$SRC" tk8.6)
B2_SRC=$(source_dir "$SRC" libb2); DEFLATE_SRC=$(source_dir "$SRC" libdeflate); MINIZIP_SRC=$(source_dir "$SRC" minizip)
ARCHIVE_SRC=$(libarchive_source "$ROOT/build/libarchive/src")

# --- Libraries, each once (a stamp file marks a finished build).
if [ ! -f "$DEPS/.tcl" ]; then
  echo "== building Tcl"
  mkdir -p "$W/tcl-build" && cd "$W/tcl-build"
  "$TCL_SRC/win/configure" --host=$HOST --prefix="$DEPS" --enable-64bit --enable-threads \
    --enable-shared >/dev/null
  make -j"$JOBS" >/dev/null 2>&1 || make >/dev/null
  make install >/dev/null
  touch "$DEPS/.tcl"; cd "$ROOT"
fi
if [ ! -f "$DEPS/.tk" ]; then
  echo "== building Tk"
  mkdir -p "$W/tk-build" && cd "$W/tk-build"
  "$TK_SRC/win/configure" --host=$HOST --prefix="$DEPS" --enable-64bit --enable-threads \
    --enable-shared --with-tcl="$W/tcl-build" >/dev/null
  make -j"$JOBS" >/dev/null 2>&1 || make >/dev/null
  make install >/dev/null
  touch "$DEPS/.tk"; cd "$ROOT"
fi
# libarchive: Debian 13's source with third_party/libarchive/patches, as
# on Linux, built once (its stamp, deps/.libarchive, names the version, the
# patches and the options; any change builds it again).
bash scripts/build-libarchive.sh windows "$DEPS"

# --- The program. libdeflate, libb2 and minizip are compiled by the
# project's own CMake from their sources (cmake/windows_libraries.cmake).
echo "== building the program"
cmake -S "$ROOT" -B "$W/build" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DARKVANE_WIN_DEPS="$DEPS" \
  -DARKVANE_DEFLATE_SRC="$DEFLATE_SRC" -DARKVANE_B2_SRC="$B2_SRC" -DARKVANE_MINIZIP_SRC="$MINIZIP_SRC" \
  -DARKVANE_DIST_DIR="$DIST" >/dev/null
cmake --build "$W/build" -j"$JOBS" 2>&1 | grep -E "error|warning:|Error" || true
cmake --build "$W/build" -j"$JOBS" >/dev/null   # fails loudly when the build is broken

# --- The program folder.
echo "== laying out $DIST"
mkdir -p "$DIST/lib"
cp "$DEPS/bin/tcl86.dll" "$DEPS/bin/tk86.dll" "$DIST/"
cp /usr/$HOST/lib/zlib1.dll "$DIST/"
rm -rf "$DIST/lib/tcl8.6" "$DIST/lib/tk8.6" "$DIST/lib/tcl8"
cp -r "$DEPS/lib/tcl8.6" "$DEPS/lib/tk8.6" "$DEPS/lib/tcl8" "$DIST/lib/"
# Windows' own line ends for the readme Notepad opens, after a byte-order
# mark: without it, Notepads before Windows 10 1903 (and wine's) read the
# UTF-8 text in the ANSI code page.
{
  printf '\xEF\xBB\xBF'
  sed -e '/^@linux /d' -e 's/^@windows //' -e 's/$/\r/' assets/readme.txt
} > "$DIST/readme.txt"
rm -rf "$DIST/license"
bash scripts/lay-out-licenses.sh --windows "$DIST/license" "$(dirname "$ARCHIVE_SRC")" "$SRC" >/dev/null
rm -f "$W/Arkvane-win64.zip"
(cd "$DIST" && zip -qr -X "$W/Arkvane-win64.zip" . -x config.json)
echo "== program folder: $DIST"
echo "== archive: $W/Arkvane-win64.zip"
