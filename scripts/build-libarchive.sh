#!/usr/bin/env bash
# Builds the libarchive that res/7z links on both systems: Debian 13's source
# package (fetched once into build/libarchive/src by scripts/fetch-sources.sh),
# with the patches of third_party/libarchive/patches applied in the order of
# their names, as a static library with what RAR reading needs and nothing
# else. Installs lib/libarchive.a, include/archive.h and
# include/archive_entry.h into PREFIX.
#
#   scripts/build-libarchive.sh linux [PREFIX]   PREFIX: build/libarchive/linux (scripts/setup.sh)
#   scripts/build-libarchive.sh windows PREFIX   cross-built with MinGW-w64 (scripts/windows.sh,
#                                                which installs the cross compilers)
#
# Once: PREFIX/.libarchive names the source's Debian version, each patch with
# its SHA-256, and the build's options; the library is built again when any
# of them changes. The pristine source stays as Debian ships it; the patched
# copy and the build are in build/libarchive/work-TARGET.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
target=${1:-}
case $target in
  linux) prefix=${2:-$ROOT/build/libarchive/linux} ;;
  windows) [ -n "${2:-}" ] || { echo "usage: $0 windows PREFIX" >&2; exit 2; }; prefix=$2 ;;
  *) echo "usage: $0 linux [PREFIX] | windows PREFIX" >&2; exit 2 ;;
esac
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
work=$ROOT/build/libarchive/work-$target
patches=$ROOT/third_party/libarchive/patches

# dpkg-dev unpacks the source package (and brings patch); xz-utils reads it.
bash scripts/install-missing.sh gcc make cmake dpkg-dev xz-utils patch
[ "$target" = windows ] || bash scripts/install-missing.sh zlib1g-dev libb2-dev
source scripts/fetch-sources.sh
src=$(libarchive_source "$ROOT/build/libarchive/src")

# RAR reading is what the archiver takes from libarchive: every optional
# compression and crypto library, the XML readers and the command-line tools
# stay out. RAR needs no Deflate, but checks every file with CRC32, and
# RAR5 with BLAKE2sp too (below).
options=(-DBUILD_SHARED_LIBS=OFF -DENABLE_OPENSSL=OFF -DENABLE_CNG=OFF
  -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_LZ4=OFF
  -DENABLE_LZO=OFF -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF
  -DENABLE_PCREPOSIX=OFF -DENABLE_PCRE2POSIX=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF
  -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_COVERAGE=OFF
  -DENABLE_WERROR=OFF -DENABLE_INSTALL=OFF)
if [ "$target" = linux ]; then
  # CRC32 from zlib, which res/7z links anyway: without it libarchive takes
  # its own byte-at-a-time copy, and a 312 MB stored set took 1.09 s to
  # extract instead of 0.38 s (bench/archiver_bench.sh). BLAKE2sp from
  # Debian's libb2, which res/7z links for its own checks: libarchive's
  # built-in copy defines the same functions (blake2sp_init...) over a
  # smaller state, and would take the archiver's calls over. iconv is
  # glibc's own: it turns RAR4's legacy names from the packing machine's
  # code page (the hdrcharset option). The compiler flags are Debian's own
  # package build's (hardening included), as Debian 12's shared libarchive
  # had them.
  options+=(-DENABLE_ZLIB=ON -DENABLE_LIBB2=ON -DENABLE_ICONV=ON -DCMAKE_BUILD_TYPE=None -DCMAKE_POSITION_INDEPENDENT_CODE=ON
    "-DCMAKE_C_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)")
else
  # No libb2 is built for Windows before the program's own CMake compiles
  # it: libarchive's own BLAKE2sp (the BLAKE2 reference code) serves, and
  # the archiver's calls bind to it too (its state is the smaller of the two,
  # so the archiver's libb2-sized one holds it). zlib's and iconv's configure
  # checks run a program, which CMake cannot do when cross-building:
  # libarchive's own CRC32 serves, and Windows' own code-page conversions.
  options+=(-DENABLE_ZLIB=OFF -DENABLE_LIBB2=OFF -DENABLE_ICONV=OFF -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake")
fi

# What the built library is made of: the source's Debian version, the
# patches (by name and content) and the options.
stamp() {
  echo "libarchive $(dpkg-parsechangelog -l "$src/debian/changelog" -S Version) (Debian's $LIBARCHIVE_SUITE source package)"
  local p
  for p in "$patches"/*.patch; do
    [ -e "$p" ] || continue
    echo "patch $(basename "$p") $(sha256sum <"$p" | cut -d' ' -f1)"
  done
  echo "options ${options[*]}" | sed "s:$ROOT:<checkout>:g"
}
want=$(stamp)
if [ "$(cat "$prefix/.libarchive" 2>/dev/null)" = "$want" ] && [ -f "$prefix/lib/libarchive.a" ]; then
  exit 0
fi

echo "== building libarchive for $target ($(basename "$src") with $(ls "$patches"/*.patch 2>/dev/null | wc -l) patches)"
rm -f "$prefix/.libarchive"
rm -rf "$work"
mkdir -p "$work"
cp -a "$src" "$work/src"
for p in "$patches"/*.patch; do
  [ -e "$p" ] || continue
  # Exactly as written (no fuzz), or not at all: a patch that no longer
  # fits a newer Debian revision must be looked at, not half applied.
  if ! patch -d "$work/src" -p1 --batch --forward --fuzz=0 --no-backup-if-mismatch -s -i "$p"; then
    echo "$(basename "$p") does not apply to $(basename "$src"); nothing was built" >&2
    exit 1
  fi
done
cmake -S "$work/src" -B "$work/build" "${options[@]}" >"$work/configure.log" 2>&1 ||
  { tail -30 "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" -j"$(nproc)" --target archive_static >"$work/build.log" 2>&1 ||
  { grep -E "error|Error" "$work/build.log" >&2 || tail -30 "$work/build.log" >&2; exit 1; }
mkdir -p "$prefix/lib" "$prefix/include"
# 3.7 names the static library libarchive.a (3.6: libarchive_static.a).
cp "$(ls "$work"/build/libarchive/libarchive{_static,}.a 2>/dev/null | head -1)" "$prefix/lib/libarchive.a"
cp "$work/src/libarchive/archive.h" "$work/src/libarchive/archive_entry.h" "$prefix/include/"
echo "$want" >"$prefix/.libarchive"
