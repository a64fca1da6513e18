#!/usr/bin/env bash
# The Debian package as a user gets it: built here (scripts/package.sh), then
# installed with apt into a fresh minimal Debian 12 root (a debootstrap base)
# that has nothing else, used there by an ordinary user on a virtual display,
# and purged again.
#
#   bash tests/package/install_test.sh
#
# It shows, each checked here from outside the root:
# - apt installs the package with what it declares, and the program runs;
# - the first start writes the settings into ~/.config/arkvane/ (a 0700
#   folder of the user's), never into /usr/lib/arkvane;
# - `arkvane FILE` converts a real RAR archive: the ZIP beside it with the
#   archive's content, the source in the user's trash, the settings read
#   from ~/.config/arkvane/config.json (auto_close: the window closes itself);
# - the menu entry started as a file manager starts it, with two archives,
#   runs one process that converts both;
# - `gio mime` names arkvane.desktop for the RAR types, and a .rar file is
#   typed as application/vnd.rar ("Open with");
# - after `apt-get purge` (and the removal of what came with it) the root's
#   file list is the one before the install, apt's and dpkg's records aside,
#   and nothing outside the users' folders names the program.
#
# Needs root (debootstrap, chroot, mounts in a private mount namespace) and
# Debian's archive on the network. The base system and apt's downloads are
# kept between runs in $FRESH_CACHE (default /var/cache/fresh-machine, shared
# with ../shared/tools/fresh-machine); the root itself is made anew each run
# in a temporary folder and removed afterwards (ARKVANE_KEEP_ROOT=1 keeps it).
# With ../shared/rar-samples present (or ARKVANE_RAR_SAMPLES naming the
# folder), two of its archives are converted too, both by libarchive; with
# ../shared/more-samples present (ARKVANE_MORE_SAMPLES), a solid RAR 3.x
# archive too, which only libunarr (res/libunarr.so.1, found beside res/7z)
# reads.
set -euo pipefail
cd "$(dirname "$0")/../.."
project=$(pwd)
here=$project/tests/package
me=install_test

fail() { echo "$me: FAIL: $*" >&2; failures=$((failures + 1)); }
die() { echo "$me: $*" >&2; exit 1; }
step() { echo "== $me $(date +%T): $*"; }
failures=0
started=$EPOCHREALTIME

[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot and mounts)"

# --- the package -------------------------------------------------------------
step "building the package"
bash scripts/package.sh
arch=$(dpkg --print-architecture)
# shellcheck disable=SC2012  # names the script made: no odd characters
deb=$(ls -t build/arkvane_*_"$arch".deb | head -n 1)
[ -f "$deb" ] || die "scripts/package.sh left no build/arkvane_*_$arch.deb"

# --- the archives --------------------------------------------------------------
work=build/package-test
rm -rf "$work"
mkdir -p "$work/in" "$work/ref"
make_rar=build/tests/support/make_sample_rar
[ -x "$make_rar" ] || die "$make_rar is missing (scripts/setup.sh builds it)"
"$make_rar" "$work/in/資料 2026.rar"
cp "$work/in/資料 2026.rar" "$work/in/typed.rar"
printf '%s\n' "資料 2026.rar" >"$work/direct.list"
samples=${ARKVANE_RAR_SAMPLES:-$project/../shared/rar-samples}
if [ -f "$samples/rar5_compressed.rar" ] && [ -f "$samples/rar_ppmd_lzss_conversion.rar" ]; then
  cp "$samples/rar5_compressed.rar" "$samples/rar_ppmd_lzss_conversion.rar" "$work/in/"
  printf '%s\n' rar5_compressed.rar rar_ppmd_lzss_conversion.rar >"$work/launch.list"
  more=${ARKVANE_MORE_SAMPLES:-$project/../shared/more-samples}
  if [ -f "$more/rar3_solid.rar" ]; then
    cp "$more/rar3_solid.rar" "$work/in/"
    printf '%s\n' rar3_solid.rar >>"$work/launch.list"
  fi
else
  "$make_rar" "$work/in/one [a].rar"
  "$make_rar" "$work/in/two 'b'.rar"
  printf '%s\n' "one [a].rar" "two 'b'.rar" >"$work/launch.list"
fi
# What each archive holds, as the program folder's own archiver extracts it
# here: the ZIPs made inside the root are held against it.
while IFS= read -r name; do
  build/dist/res/7z x "$work/in/$name" -o"$work/ref/${name%.rar}" -y >/dev/null ||
    die "res/7z cannot extract $name here"
done < <(cat "$work/direct.list" "$work/launch.list")

# --- the base system (cached) ----------------------------------------------------
cache=${FRESH_CACHE:-/var/cache/fresh-machine}
base=$cache/bookworm-minbase.tar
apt_cache=$cache/arkvane-install-test
mkdir -p "$cache" "$apt_cache/archives/partial" "$apt_cache/lists/partial"
if [ ! -s "$base" ]; then
  step "making a minimal Debian 12 base once (debootstrap)"
  command -v debootstrap >/dev/null || { apt-get update -qq && apt-get install -y -qq debootstrap >/dev/null; }
  # the Debian archive this machine already uses
  mirror=$(grep -rhoE '^(URIs:|deb) +[^ ]+' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null |
    grep -v security | awk '{print $2}' | grep -i debian | head -n 1 || true)
  [ -n "$mirror" ] || die "no Debian archive found in the apt sources"
  sec=$(grep -rhoE '^(URIs:|deb) +[^ ]+' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null |
    awk '{print $2}' | grep -i security | head -n 1 || true)
  tmp=$(mktemp -d)
  debootstrap --variant=minbase bookworm "$tmp" "$mirror" >/dev/null
  { echo "deb $mirror bookworm main"; echo "deb $mirror bookworm-updates main"
    [ -n "$sec" ] && echo "deb $sec bookworm-security main"; } >"$tmp/etc/apt/sources.list"
  tar -C "$tmp" -cf "$base.part" .
  mv "$base.part" "$base"
  rm -rf "$tmp"
fi

# --- the root --------------------------------------------------------------------
root=$(mktemp -d /tmp/arkvane-install-test.XXXXXX)
stop_inside() {   # ends what is left running inside the root (a display, the program)
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -KILL "${p#/proc/}" 2>/dev/null
  done
  true
}
cleanup() {
  stop_inside
  if [ -n "${ARKVANE_KEEP_ROOT:-}" ]; then echo "$me: kept $root"; else rm -rf --one-file-system "$root"; fi
}
trap cleanup EXIT
tar -C "$root" -xf "$base"
# The base's top folder keeps the mode of the temporary folder it was made in
# (0700): the root's "/" must let ordinary users through.
chmod 755 "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
echo 'APT::Sandbox::User "root";' >"$root/etc/apt/apt.conf.d/00sandbox"
mkdir -p "$root/srv/test/in"
cp "$deb" "$root/srv/test/"
cp "$work"/in/* "$root/srv/test/in/"
cp "$work/direct.list" "$work/launch.list" "$here/inside_root.sh" "$root/srv/test/"

step "installing, using and purging the package in $root"
inner=0
# A private mount namespace: the mounts end with it even when this script is
# killed; the trap unmounts them first all the same.
unshare --mount --propagation private bash -c '
  set -e
  r=$1 cache=$2
  unmount() {
    for m in var/lib/apt/lists var/cache/apt/archives tmp sys dev proc; do
      mountpoint -q "$r/$m" && { umount -R "$r/$m" 2>/dev/null || umount -R -l "$r/$m"; }
    done
    true
  }
  trap unmount EXIT
  mount -t proc proc "$r/proc"
  mount --rbind /sys "$r/sys"
  mount --rbind /dev "$r/dev"
  mkdir -p "$r/dev/shm"
  mountpoint -q "$r/dev/shm" || mount -t tmpfs -o mode=1777 tmpfs "$r/dev/shm"
  mount -t tmpfs -o mode=1777 tmpfs "$r/tmp"
  mount --bind "$cache/archives" "$r/var/cache/apt/archives"
  mount --bind "$cache/lists" "$r/var/lib/apt/lists"
  chroot "$r" /bin/bash /srv/test/inside_root.sh </dev/null
' _ "$root" "$apt_cache" || inner=$?
stop_inside
out=$root/srv/test/out
if [ "$inner" -ne 0 ] || [ ! -f "$out/finished" ]; then
  tail -n 30 "$out/apt.log" >&2 2>/dev/null || true
  die "the run inside the root stopped (status $inner)"
fi

# --- what it shows -----------------------------------------------------------------
home=$root/home/tester
# The archiver tests' independent reader of ZIPs, which also holds modes,
# times and the UTF-8 flag against the folder; its line per entry is not needed.
check_zip=$here/../archiver/check_zip.py

new_packages=$(comm -13 "$out/packages.before" "$out/packages.with-arkvane" | wc -l)
echo "$me: apt installed arkvane with $((new_packages - 1)) packages it needs"
grep -qx arkvane "$out/packages.with-arkvane" || fail "apt did not install arkvane"

# The first start: the defaults written into the user's own folder.
printf '{\r\n  "after_convert": "trash",\r\n  "output_mode": "same_folder",\r\n  "output_folder": "",\r\n  "auto_close": false\r\n}' \
  >"$work/default.json"
cmp -s "$out/first-start.config.json" "$work/default.json" ||
  fail "the first start did not write the default settings to ~/.config/arkvane/config.json"
grep -qx "700 tester /home/tester/.config/arkvane" "$out/config-folders" ||
  fail "the settings folder ~/.config/arkvane is not the user's, 0700: $(cat "$out/config-folders")"
expected_folder=$(printf '%s\n' arkvane arkvane.png installed-by-package license readme.txt res)
[ "$(LC_ALL=C sort "$out/program-folder")" = "$expected_folder" ] ||
  fail "/usr/lib/arkvane holds other files after the runs: $(tr '\n' ' ' <"$out/program-folder")"

# Each converted archive: its ZIP beside it with its content, its source in
# the user's trash, unchanged.
converted() {   # converted NAME
  local name=$1 stem=${1%.rar}
  python3 "$check_zip" "$home/$stem.zip" "$work/ref/$stem" >/dev/null || fail "$stem.zip does not hold what $name holds"
  [ ! -e "$home/$name" ] || fail "$name is still beside its ZIP"
  cmp -s "$home/.local/share/Trash/files/$name" "$work/in/$name" || fail "$name is not in the user's trash"
  [ -f "$home/.local/share/Trash/info/$name.trashinfo" ] || fail "the trash has no record of $name"
}
[ "$(cat "$out/convert.status")" = 0 ] ||
  fail "arkvane FILE ended with status $(cat "$out/convert.status") (124: its window did not close by itself)"
while IFS= read -r name; do converted "$name"; done <"$work/direct.list"
cmp -s "$out/after-runs.config.json" <(sed 's/"auto_close": false/"auto_close": true/' "$work/default.json") ||
  fail "the runs changed the user's settings"

[ "$(cat "$out/launch.status")" = 0 ] ||
  fail "the menu entry's run ended with status $(cat "$out/launch.status") (124: it did not end by itself)"
[ "$(cat "$out/user/launch.processes" 2>/dev/null)" = 1 ] ||
  fail "the menu entry started $(cat "$out/user/launch.processes" 2>/dev/null) processes for two archives, not one"
while IFS= read -r name; do converted "$name"; done <"$work/launch.list"

# "Open with"
for type in vnd.rar x-rar x-rar-compressed; do
  awk '/^Registered applications:/ { on = 1; next } /^[^\t]/ { on = 0 } on && $1 == "arkvane.desktop" { found = 1 }
       END { exit !found }' "$out/user/mime.$type" ||
    fail "gio mime application/$type does not list arkvane.desktop: $(cat "$out/user/mime.$type")"
done
grep -q "standard::content-type: application/vnd.rar" "$out/user/content-type" ||
  fail "a .rar file is not typed as application/vnd.rar: $(cat "$out/user/content-type")"

# Clean removal
grep -qx arkvane "$out/packages.after" && fail "arkvane is still installed after the purge"
if ! diff -u "$out/before.list" "$out/after.list" >"$work/left-behind.diff"; then
  fail "the root's files after the purge differ from those before the install:"
  grep '^[-+]/' "$work/left-behind.diff" | head -n 40 >&2
fi
[ ! -s "$out/mentions" ] || fail "files still name the program after the purge: $(tr '\n' ' ' <"$out/mentions")"
[ -d "$home/.config/arkvane" ] || fail "the purge took the user's ~/.config/arkvane"

echo "$me: times inside the root (s): $(tr '\n' ',' <"$out/times" | sed 's/,$//; s/,/, /g')"
awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "install_test: whole test %.0f s\n", b - a }'
if ((failures)); then
  echo "$me: $failures check(s) failed" >&2
  exit 1
fi
echo "$me: passed"
