#!/usr/bin/env bash
# Cross-builds the Windows program (64-bit) and lays out its folder:
#   build/windows/dist/        arkvane.exe, tcl86.dll, tk86.dll, zlib1.dll,
#                              lib/ (Tcl/Tk script libraries), res\7z.exe,
#                              readme.txt, license\
#   build/windows/Arkvane-win64.zip
# Installs what is missing from Debian's packages; the libraries (Tcl/Tk,
# libarchive, libdeflate, libb2, minizip) come from Debian's source packages
# and are built once into build/windows/deps.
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

# --- Sources: Debian's source packages, through a private sources list so
# that the machine's own apt configuration stays as it is.
fetch_sources() {
  local apt=$SRC/apt
  mkdir -p "$apt/lists/partial" "$apt/parts"
  # The machine's own list names the mirror; its deb lines become deb-src.
  local mirror
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/* 2>/dev/null \
           | grep -E '^(URIs:|deb )' | grep -oE 'https?://[^ ]*' | grep -v security | head -1 || true)
  # Every library from bookworm but libarchive, which comes from trixie (below).
  printf 'deb-src %s bookworm main\ndeb-src %s trixie main\n' \
    "${mirror:-http://deb.debian.org/debian}" "${mirror:-http://deb.debian.org/debian}" > "$apt/sources.list"
  local opts=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/parts"
              -o Dir::State::Lists="$apt/lists" -o APT::Sandbox::User=root)
  apt-get "${opts[@]}" update -qq
  (cd "$SRC" && apt-get "${opts[@]}" source -qq tcl8.6/bookworm tk8.6/bookworm libb2/bookworm \
     libdeflate/bookworm minizip/bookworm "libarchive/$LIBARCHIVE_SUITE" >/dev/null)
}
# libarchive is the Windows program's only RAR decoder (there is no unar for
# Windows), so it takes Debian 13's 3.7: 3.6.2 fails RAR 2.9/3.x data that
# switches between PPMd and LZSS, and data of several LZSS blocks, which 3.7
# reads. The Linux program keeps Debian 12's shared library (unar backs it).
LIBARCHIVE_SUITE=trixie
LIBARCHIVE_VERSION=3.7
src_dir() { ls -d "$SRC"/"$1"-[0-9]*/ 2>/dev/null | head -1 | sed 's:/$::'; }
archive_src_dir() { ls -d "$SRC"/libarchive-"$LIBARCHIVE_VERSION".*/ 2>/dev/null | head -1 | sed 's:/$::'; }
if [ -z "$(src_dir minizip)" ] || [ -z "$(src_dir tk8.6)" ] || [ -z "$(archive_src_dir)" ]; then
  echo "== fetching the library sources"
  # An older libarchive's source would be taken for the new one's licence.
  rm -rf "$SRC"/libarchive[-_]*
  fetch_sources
fi
TCL_SRC=$(src_dir tcl8.6); TK_SRC=$(src_dir tk8.6); ARCHIVE_SRC=$(archive_src_dir)
B2_SRC=$(src_dir libb2); DEFLATE_SRC=$(src_dir libdeflate); MINIZIP_SRC=$(src_dir minizip)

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
# The stamp names the version built, so that a folder built from another
# libarchive is built again.
ARCHIVE_BUILT=$(basename "$ARCHIVE_SRC")
if [ "$(cat "$DEPS/.libarchive" 2>/dev/null)" != "$ARCHIVE_BUILT" ]; then
  echo "== building libarchive ($ARCHIVE_BUILT)"
  rm -rf "$W/libarchive-build"
  # RAR reading is what the archiver takes from it: every optional
  # compression library and the command-line tools stay out (zlib too: its
  # configure check runs a program, which CMake cannot do when cross-building).
  cmake -S "$ARCHIVE_SRC" -B "$W/libarchive-build" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$DEPS" -DBUILD_SHARED_LIBS=OFF -DENABLE_ZLIB=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_CNG=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF \
    -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_BZip2=OFF \
    -DENABLE_LIBB2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF \
    -DENABLE_ICONV=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF \
    -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_COVERAGE=OFF \
    -DENABLE_WERROR=OFF -DENABLE_INSTALL=ON >/dev/null
  cmake --build "$W/libarchive-build" -j"$JOBS" --target archive_static >/dev/null
  mkdir -p "$DEPS/lib" "$DEPS/include"
  # 3.7 names the static library libarchive.a (3.6: libarchive_static.a).
  cp "$(ls "$W"/libarchive-build/libarchive/libarchive{_static,}.a 2>/dev/null | head -1)" "$DEPS/lib/libarchive.a"
  cp "$ARCHIVE_SRC/libarchive/archive.h" "$ARCHIVE_SRC/libarchive/archive_entry.h" "$DEPS/include/"
  echo "$ARCHIVE_BUILT" > "$DEPS/.libarchive"
fi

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
bash scripts/lay-out-licenses.sh --windows "$DIST/license" "$SRC" >/dev/null
rm -f "$W/Arkvane-win64.zip"
(cd "$DIST" && zip -qr -X "$W/Arkvane-win64.zip" . -x config.json)
echo "== program folder: $DIST"
echo "== archive: $W/Arkvane-win64.zip"
