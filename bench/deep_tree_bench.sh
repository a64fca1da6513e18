#!/usr/bin/env bash
# The fewest open files `res/7z` needs for a tree 1,024 levels deep (1,023
# folders and a file, stored RAR5): extraction, packing, and a damaged copy
# whose extraction must leave the folder empty. A walk that held a
# descriptor per level would need more than 1,024.
#
#   bench/deep_tree_bench.sh [BUILD_DIR]     (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
z7="$build/dist/res/7z"
make_rar="$build/tests/archiver/arkvane_make_rar"
for f in "$z7" "$make_rar"; do
  [ -x "$f" ] || { echo "missing $f: build the targets arkvane_7z and arkvane_make_rar first"; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/deep_tree_bench.XXXXXX")
# The tree is deeper than rm -rf's own limits allow on some systems: empty
# it with the archiver's help (extraction of a damaged copy removes what it
# wrote), then by find, which walks by name.
trap 'find "$work" -depth -delete 2>/dev/null || rm -rf "$work"' EXIT

python3 - "$work/src" <<'EOF'
import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY) if os.path.isdir(sys.argv[1]) else (os.mkdir(sys.argv[1]), os.open(sys.argv[1], os.O_RDONLY))[1]
for _ in range(1023):
    os.mkdir("d", dir_fd=fd)
    sub = os.open("d", os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd = sub
with open(os.open("f.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "w") as f:
    f.write("at the bottom of it all")
EOF
# The fixture writer itself holds a descriptor per level.
(ulimit -n 4096 && "$make_rar" "$work/src" "$work/deep" rar5)
python3 - "$work/deep.rar" "$work/bad.rar" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(data.replace(b"at the bottom", b"At the bottom"))
EOF

# fewest LIMIT for which CHECK succeeds
fewest() {
  local check=$1
  for n in 4 5 6 7 8 9 10 12 16 24 32 64 128 256 512 1024 2048; do
    if "$check" "$n"; then echo "$n"; return; fi
  done
  echo "more than 2048"
}
x_ok() {
  rm -rf "$work/x" 2>/dev/null || find "$work/x" -depth -delete; mkdir -p "$work/x"
  (ulimit -n "$1" && exec "$z7" x "$work/deep.rar" "-o$work/x" -y) >/dev/null 2>&1
}
a_ok() {
  rm -f "$work/deep.zip"
  (ulimit -n "$1" && exec "$z7" a -tzip -y "$work/deep.zip" "$work/src/*") >/dev/null 2>&1
}
# A damaged copy: the extraction fails (exit 2) and what it wrote must go;
# where something stays, an ERROR: NOT_REMOVED line must say so.
bad_x_left() {
  rm -rf "$work/x" 2>/dev/null || find "$work/x" -depth -delete; mkdir -p "$work/x"
  (ulimit -n "$1" && exec "$z7" x "$work/bad.rar" "-o$work/x" -y) >/dev/null 2>"$work/err" && echo "exit 0!"
  local left; left=$(find "$work/x" -mindepth 1 | wc -l)
  if [ "$left" -gt 0 ]; then
    grep -q "^ERROR: NOT_REMOVED: " "$work/err" && echo "$left entries left, said" || echo "$left entries left, unsaid"
  fi
}
echo "== fewest open files (ulimit -n) for 1,024 levels, stdin/out/err included"
echo "res/7z x:  $(fewest x_ok)"
echo "res/7z a:  $(fewest a_ok)"
echo "== res/7z x of a damaged copy: what stays, by limit (nothing shown: the folder is empty)"
for n in 4 6 7 8 16 64 1024 2048; do echo "ulimit -n $n: $(bad_x_left "$n")"; done
