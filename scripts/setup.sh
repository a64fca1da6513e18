#!/usr/bin/env bash
# Installs what is missing from Debian's packages, builds, and lays out the
# program folder in build/dist: the executable, res/7z, readme.txt,
# arkvane.png (the launcher's icon) and license/. res/7z links libarchive
# statically: Debian 13's source with the patches of
# third_party/libarchive/patches, built once into build/libarchive/linux
# (scripts/build-libarchive.sh, which the Windows build shares).
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  g++ make cmake pkg-config
  tcl8.6-dev tk8.6-dev tcl-dev tk-dev tkdnd
  zlib1g-dev libb2-dev libdeflate-dev libminizip-dev 7zip libarchive-tools
  unzip python3 time
  libglib2.0-dev libglib2.0-bin libx11-dev
  libgtest-dev
  xvfb xauth xdotool imagemagick procps
  fonts-noto-cjk fonts-noto-color-emoji
  desktop-file-utils xdg-user-dirs
  clamav clamav-daemon clamdscan libclamav-dev
)

bash scripts/install-missing.sh "${PACKAGES[@]}"

bash scripts/build-libarchive.sh linux
source scripts/fetch-sources.sh
libarchive_src=$(libarchive_source build/libarchive/src)

echo "== building"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARKVANE_LIBARCHIVE_DIR="$(pwd)/build/libarchive/linux" >/dev/null
cmake --build build -j"$(nproc)" 2>&1 | grep -E "error|warning:|Error" || true
cmake --build build -j"$(nproc)" >/dev/null   # fails loudly when the build is broken

DIST=build/dist
# readme.txt holds the texts of both programs; lines marked @linux or
# @windows belong to one of them.
sed -e "/^@windows /d" -e "s/^@linux //" assets/readme.txt > "$DIST/readme.txt"
install -m 0644 assets/arkvane.png "$DIST/arkvane.png"
rm -rf "$DIST/license"
bash scripts/lay-out-licenses.sh "$DIST/license" "$(dirname "$libarchive_src")" >/dev/null
echo "== program folder: $(pwd)/$DIST"
