#!/usr/bin/env bash
# Builds the Debian package build/arkvane_VERSION_ARCH.deb, VERSION being the
# program's own (CMake's project version), with Debian's own tools:
# dpkg-shlibdeps finds the libraries' packages, dpkg-gencontrol writes the
# control file, dpkg-deb builds the archive; lintian, appstreamcli and
# desktop-file-validate then check it, and any error fails the build.
#
#   bash scripts/package.sh
#
# It runs scripts/setup.sh first (packages, build, build/dist), then lays the
# package's tree out in build/package/root:
#   /usr/lib/arkvane/       the program folder as build/dist has it, with the
#                           marker that tells the program it is installed
#   /usr/bin/arkvane        a link to the executable there
#   /usr/share/applications/arkvane.desktop, hicolor icons made from
#   assets/arkvane.png, AppStream metadata, the manual page, and in
#   /usr/share/doc/arkvane/ the copyright file and the changelog.
# The metadata lives in packaging/.
set -euo pipefail
cd "$(dirname "$0")/.."

me=$(basename "$0")
die() { echo "$me: $*" >&2; exit 1; }

TOOLS=(dpkg-dev lintian appstream imagemagick desktop-file-utils)
bash scripts/install-missing.sh "${TOOLS[@]}"

bash scripts/setup.sh

# --- versions and the metadata that must agree with them ----------------------
version=$(sed -n 's/^project(arkvane VERSION \([0-9][0-9.]*\)[ )].*/\1/p' CMakeLists.txt)
[ -n "$version" ] || die "no project version in CMakeLists.txt"
arch=$(dpkg --print-architecture)
meta=packaging
changelog_version=$(dpkg-parsechangelog -l "$meta/changelog" -S Version)
[ "$changelog_version" = "$version" ] ||
  die "$meta/changelog begins with $changelog_version, the program is $version: add an entry for $version"
metainfo=$meta/org.example.arkvane.metainfo.xml
release=$(grep -o -m1 '<release version="[^"]*"' "$metainfo" | cut -d'"' -f2)
[ "$release" = "$version" ] || die "$metainfo names release $release first, the program is $version"
# Time stamps inside the package are those of the changelog's entry, so that
# the same sources give the same package.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$meta/changelog" -S Timestamp)
export SOURCE_DATE_EPOCH

dist=build/dist
for f in arkvane res/7z res/libunarr.so.1 res/arkvane-scan readme.txt arkvane.png license/README.txt; do
  [ -e "$dist/$f" ] || die "$dist/$f is missing: scripts/setup.sh did not lay the program folder out"
done

# --- the tree -----------------------------------------------------------------
work=build/package
root=$work/root
rm -rf "$work"
mkdir -p "$root/DEBIAN" "$work/debian"

prog=$root/usr/lib/arkvane
install -d "$prog"
# What build/dist holds beside these (a config.json of a run) is no part of
# the package.
cp -R "$dist/arkvane" "$dist/res" "$dist/readme.txt" "$dist/arkvane.png" "$dist/license" "$prog/"
install -m 0644 "$meta/installed-by-package" "$prog/installed-by-package"
# As dh_strip strips executables; the debugging symbols stay in build/dist.
for exe in "$prog/arkvane" "$prog/res/7z" "$prog/res/arkvane-scan"; do
  strip --remove-section=.comment --remove-section=.note "$exe"
done
# libunarr (third_party/unarr) is built here and shipped beside res/7z; the
# link name a build leaves beside it is no part of the program.
rm -f "$prog/res/libunarr.so"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$prog/res/libunarr.so.1"
# A shared library is loaded, not run (Debian's policy: 0644).
chmod 0644 "$prog/res/libunarr.so.1"

install -d "$root/usr/bin"
ln -s ../lib/arkvane/arkvane "$root/usr/bin/arkvane"

install -D -m 0644 "$meta/arkvane.desktop" "$root/usr/share/applications/arkvane.desktop"
install -D -m 0644 "$metainfo" "$root/usr/share/metainfo/$(basename "$metainfo")"
for size in 16 22 24 32 48 64 128 256; do
  icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/arkvane.png
  install -d "$(dirname "$icon")"
  # Without time chunks, so that the same image gives the same icon.
  convert assets/arkvane.png -resize "${size}x${size}" -strip -define png:exclude-chunks=date,time \
    "PNG32:$icon"
done

doc=$root/usr/share/doc/arkvane
install -D -m 0644 "$meta/copyright" "$doc/copyright"
# A native package (its version has no Debian revision) keeps its changelog
# as changelog.gz; gzip -n as dh_compress does, so no name or time goes in.
gzip -9n <"$meta/changelog" >"$doc/changelog.gz"
install -d "$root/usr/share/man/man1"
gzip -9n <"$meta/arkvane.1" >"$root/usr/share/man/man1/arkvane.1.gz"

# The copyright file must name every licence text the folder ships.
for f in "$prog"/license/*.txt; do
  grep -qx "Files: usr/lib/arkvane/license/$(basename "$f")" "$meta/copyright" ||
    die "$meta/copyright has no stanza for license/$(basename "$f")"
done
for f in "$prog"/license/common-licenses/*.txt; do
  name=$(basename "$f" .txt)
  grep -qw -- "$name" "$meta/copyright" || die "$meta/copyright does not name $name (license/common-licenses)"
done

# As dh_fixperms leaves them: nothing writable but by root, everything readable.
chmod -R u+rwX,go+rX,go-w "$root"
find "$root" -newermt "@$SOURCE_DATE_EPOCH" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +

# --- control files, by Debian's tools -----------------------------------------
cp "$meta/control" "$work/debian/control"
cp "$meta/changelog" "$work/debian/changelog"
(
  cd "$work"
  dpkg-shlibdeps -Tdebian/arkvane.substvars root/usr/lib/arkvane/arkvane root/usr/lib/arkvane/res/7z \
    root/usr/lib/arkvane/res/arkvane-scan
  dpkg-gencontrol -parkvane -v"$version" -Tdebian/arkvane.substvars -Proot -fdebian/files
)
(cd "$root" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) \
  >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

deb=build/arkvane_${version}_${arch}.deb
rm -f "$deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null

# --- checks -------------------------------------------------------------------
desktop-file-validate "$root/usr/share/applications/arkvane.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/$(basename "$metainfo")"
echo "== lintian"
lintian_out=$(lintian --display-info "$deb" 2>&1 | grep -v "^running with root privileges") || true
[ -n "$lintian_out" ] && echo "$lintian_out"
if grep -q '^E: ' <<<"$lintian_out"; then die "lintian reports errors"; fi

echo "== package: $(pwd)/$deb ($(stat -c %s "$deb") bytes)"
dpkg-deb -f "$deb" Depends Recommends Suggests Installed-Size
