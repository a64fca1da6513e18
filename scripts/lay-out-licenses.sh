#!/usr/bin/env bash
# Lays the licence texts of everything the program folder ships and relies on
# into DEST (the program folder's license/ folder), taken from the Debian
# packages' copyright files, with a README.txt that says which file covers what.
#
#   scripts/lay-out-licenses.sh DEST [SRC_ROOT...]
#   scripts/lay-out-licenses.sh --windows DEST [SRC_ROOT...]
#
# A library built from a Debian source package (libarchive on both systems,
# linked into res/7z; on Windows every library) takes its licence from that
# package's debian/copyright, unpacked in one of the SRC_ROOT folders (the
# first that has it); the rest come from the installed packages (on Windows
# the C/C++ runtimes and zlib, from the MinGW-w64 packages). --windows lays
# out the Windows program folder's licences.
#
# Every source file is checked before anything is written, so a missing one
# leaves DEST as it was. Full licence texts that the copyright files only point
# to (/usr/share/common-licenses/...) are copied too: the folder travels to
# machines that have no such directory.
#
# ARKVANE_SHARE_DIR (default /usr/share) lets a test point the script at a
# tree of its own; the set-up never sets it.
set -euo pipefail

me=$(basename "$0")
share=${ARKVANE_SHARE_DIR:-/usr/share}
doc_dir=$share/doc
common_dir=$share/common-licenses

die() { echo "$me: $*" >&2; exit 1; }

windows=0
if [ "${1:-}" = "--windows" ]; then
  windows=1
  shift
fi
if [ $# -lt 1 ] || [ -z "$1" ]; then
  echo "usage: $me [--windows] DEST [SRC_ROOT...]" >&2
  exit 2
fi
dest=$1
shift
src_roots=("$@")
for root in "${src_roots[@]}"; do
  [ -d "$root" ] || die "$root (SRC_ROOT) is not a folder"
done

# One row per component: where its copyright file is | file in DEST | name |
# use (ja) | use (en). The place is a Debian package (the one the program
# folder actually loads or runs), src:NAME, the source package NAME
# unpacked in one of the SRC_ROOT folders, or repo:DIR, a library this
# repository carries in DIR (its AUTHORS and COPYING make the file; its
# README.md names the version).
linux_components=(
  "libdeflate0|libdeflate.txt|libdeflate|ZIPファイルの圧縮|ZIP compression (Deflate)"
  "libminizip1|minizip.txt|minizip|ZIPファイルの書き出し|writing the ZIP container"
  "zlib1g|zlib.txt|zlib|大きなファイルの圧縮、CRC の計算|compressing large files, CRC sums"
  "src:libarchive|libarchive.txt|libarchive (res/7z に組み込み / built into res/7z)|RARファイルの展開|RAR extraction"
  "repo:third_party/unarr|unarr.txt|libunarr (res/libunarr.so.1)|ソリッドRARファイルの展開|RAR extraction (solid archives)"
  "libb2-1|BLAKE2.txt|libb2 (BLAKE2)|展開した内容の検証|checking extracted content"
  "libtcl8.6|Tcl.txt|Tcl 8.6|画面の表示(Tk の土台)|user interface (Tk's base)"
  "libtk8.6|Tk.txt|Tk 8.6|ウィンドウと画面の表示|window and widgets"
  "tkdnd|tkdnd.txt|tkdnd|ドラッグ&ドロップの受け付け|drag and drop"
  "libglib2.0-0|GLib.txt|GLib / GIO|ゴミ箱への移動、readme とリンクを開く|moving to the trash, opening the readme and links"
  "libclamav12|ClamAV.txt|ClamAV (libclamav, in res/arkvane-scan)|ウイルスチェック|threat scan"
)
windows_components=(
  "src:libdeflate|libdeflate.txt|libdeflate|ZIPファイルの圧縮|ZIP compression (Deflate)"
  "src:minizip|minizip.txt|minizip|ZIPファイルの書き出し|writing the ZIP container"
  "libz-mingw-w64|zlib.txt|zlib (zlib1.dll)|大きなファイルの圧縮、CRC の計算|compressing large files, CRC sums"
  "src:libarchive|libarchive.txt|libarchive (res\\7z.exe に組み込み / built into res\\7z.exe)|RARファイルの展開|RAR extraction"
  "repo:third_party/unarr|unarr.txt|libunarr (res\\unarr.dll)|ソリッドRARファイルの展開|RAR extraction (solid archives)"
  "src:libb2|BLAKE2.txt|libb2 (BLAKE2)|展開した内容の検証|checking extracted content"
  "src:tcl8.6|Tcl.txt|Tcl 8.6 (tcl86.dll, lib\\tcl8.6)|画面の表示(Tk の土台)|user interface (Tk's base)"
  "src:tk8.6|Tk.txt|Tk 8.6 (tk86.dll, lib\\tk8.6)|ウィンドウと画面の表示|window and widgets"
  "mingw-w64-common|mingw-w64.txt|MinGW-w64 runtime (winpthreads included)|Windows 用 C ランタイム、スレッド|the C runtime for Windows, threads"
  "gcc-mingw-w64-base|libstdc++.txt|GCC runtime (libstdc++, libgcc)|C++ ランタイム|the C++ runtime"
)
if ((windows)); then
  components=("${windows_components[@]}")
  sevenzip='res\7z.exe'
else
  components=("${linux_components[@]}")
  sevenzip=res/7z
fi

repo_root=$(cd "$(dirname "$0")/.." && pwd)

# The copyright file of a row's place, and the version it describes.
copyright_of() {
  case $1 in
    repo:*) echo "$repo_root/${1#repo:}/COPYING" ;;
    src:*)
      local root found=""
      for root in "${src_roots[@]}"; do
        found=$(ls -d "$root/${1#src:}"-[0-9]*/ 2>/dev/null | head -1)
        [ -z "$found" ] || break
      done
      # Not found: a path that says what was looked for, reported missing.
      echo "${found:-SRC_ROOT/${1#src:}-VERSION/}debian/copyright" ;;
    *) echo "$doc_dir/$1/copyright" ;;
  esac
}
version_of() {
  case $1 in
    repo:*) sed -n 's/^- Version: \([^ ]*\).*/\1/p' "$repo_root/${1#repo:}/README.md" | head -1 ;;
    src:*) dpkg-parsechangelog -l "$(dirname "$(copyright_of "$1")")/changelog" -S Version 2>/dev/null || echo "?" ;;
    *) dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "?" ;;
  esac
}

# --- check everything first ---------------------------------------------------
missing=()
for row in "${components[@]}"; do
  IFS='|' read -r pkg _ <<<"$row"
  src=$(copyright_of "$pkg")
  [ -f "$src" ] && [ -r "$src" ] || missing+=("$src (package $pkg)")
done
if [ ${#missing[@]} -gt 0 ]; then
  {
    echo "$me: licence text missing, nothing was written to $dest:"
    printf '  %s\n' "${missing[@]}"
    echo "  Install the packages named above (apt-get install PACKAGE) and run this again."
  } >&2
  exit 1
fi

# Full texts the copyright files point to ("... can be found in
# /usr/share/common-licenses/GPL-2."): the sentence's full stop is not part of
# the name.
mapfile -t common_names < <(
  for row in "${components[@]}"; do
    IFS='|' read -r pkg _ <<<"$row"
    grep -o '/usr/share/common-licenses/[A-Za-z0-9.+_-]*' "$(copyright_of "$pkg")" || true
  done | sed -e 's|.*/||' -e 's/\.*$//' | sort -u
)
for name in "${common_names[@]}"; do
  [ -f "$common_dir/$name" ] ||
    die "licence text $common_dir/$name, named by a copyright file, is missing (package base-files); nothing was written to $dest"
done

# --- write ---------------------------------------------------------------------
if [ -e "$dest" ] && [ ! -d "$dest" ]; then
  die "$dest exists and is not a folder"
fi
mkdir -p -- "$dest" 2>/dev/null || die "cannot create the folder $dest"
trap 'rm -f -- "$dest/README.txt.tmp"' EXIT

{
  echo "Arkvane 変換ツール — 使用しているソフトウェアのライセンス"
  echo "Arkvane — licences of the software that the program uses"
  echo
  echo "名前 / name — 用途 / used for — ファイル / file (Debian package)"
  echo
  for row in "${components[@]}"; do
    IFS='|' read -r pkg file name use_ja use_en <<<"$row"
    case $pkg in
      repo:*) cat -- "$repo_root/${pkg#repo:}/AUTHORS" - "$(copyright_of "$pkg")" <<<"" >"$dest/$file" ;;
      *) cp -- "$(copyright_of "$pkg")" "$dest/$file" ;;
    esac
    echo "$name — $use_ja / $use_en — $file ($pkg $(version_of "$pkg"))"
  done
  echo
  echo "$sevenzip を 7-Zip に置き換えた場合は、その 7-Zip に付属するライセンス(RAR 対応版であれば unRAR"
  echo "ライセンスの制限を含む)が適用されます。"
  echo "If you replace $sevenzip with a 7-Zip build, the licence that comes with that build applies (for a"
  echo "build that supports RAR, the unRAR licence restriction included)."
  if [ ${#common_names[@]} -gt 0 ]; then
    mkdir -p "$dest/common-licenses"
    for name in "${common_names[@]}"; do
      cp -- "$common_dir/$name" "$dest/common-licenses/$name.txt"
    done
    echo
    echo "上のファイルが /usr/share/common-licenses/NAME と書いているライセンスの全文は common-licenses/NAME.txt にあります。"
    echo "The full licence texts that the files above refer to as /usr/share/common-licenses/NAME are in common-licenses/NAME.txt."
  fi
} >"$dest/README.txt.tmp"
mv -f -- "$dest/README.txt.tmp" "$dest/README.txt"

echo "$me: licences of ${#components[@]} components laid out in $dest"
