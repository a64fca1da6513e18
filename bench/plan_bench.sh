#!/usr/bin/env bash
# Cost of `res/7z x` on archives whose shape, not their bytes, is large: the
# time and peak memory (/usr/bin/time -v) of planning and extracting many
# entries and deep paths, beside `bsdtar -xf` on the same archive where it
# reads it (a reference that walks the same names).
#
#   bench/plan_bench.sh [BUILD_DIR]     (default: build; Z7=path overrides res/7z)
#
# Archives (arkvane_make_rar --empty-files ENTRIES LEVELS [same]): ENTRIES
# empty files inside one chain of LEVELS folders, with names of their own
# or all one name (each then kept under a free name, "f (N)"). Targets:
# 1,000,000 entries under 300 MB; 1,000 entries 1,000 levels deep under
# 2 s and 100 MB; a name beyond 4,096 bytes or 1,024 levels refused at once
# (TOO_LARGE). The reference reads the archive with overwriting, and keeps
# one file for a repeated name.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
z7=${Z7:-"$build/dist/res/7z"}
make_rar="$build/tests/archiver/arkvane_make_rar"
for f in "$z7" "$make_rar"; do
  [ -x "$f" ] || { echo "missing $f: build the targets arkvane_7z and arkvane_make_rar first"; exit 2; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time: run scripts/setup.sh"; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/plan_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# run_timed OUT_PREFIX COMMAND...: exit code, wall seconds and max RSS (MB)
run_timed() {
  local out=$1; shift
  local rc=0
  /usr/bin/time -v -o "$out.time" "$@" >/dev/null 2>"$out.err" </dev/null || rc=$?
  local secs rss
  secs=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.2f", s }' "$out.time")
  rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$out.time")
  echo "$rc $secs $rss"
}

printf '%-10s %-7s %-5s %-9s | %-5s %-8s %-8s %-14s | %-8s %-8s\n' \
  entries levels names "rar (KB)" exit seconds "RSS MB" "error key" "bsdtar s" "RSS MB"
for shape in "1 5000" "1 20000" "1 1023" "1 1024" "1000 1000" "100000 0" "100000 0 same" "1000000 0"; do
  set -- $shape
  base="$work/e$1_l$2_${3:-own}"
  "$make_rar" --empty-files "$1" "$2" "$base" ${3:-}
  read -r rc secs rss <<<"$(run_timed "$base.ours" "$z7" x "$base.rar" "-o$base.x" -y)"
  key=$(grep -o '^ERROR: [A-Z_]*' "$base.ours.err" | head -n 1 | cut -c8- || true)
  rm -rf "$base.x"; mkdir -p "$base.b"
  read -r _ bsecs brss <<<"$(run_timed "$base.bsdtar" bsdtar -xf "$base.rar" -C "$base.b")"
  rm -rf "$base.b"
  printf '%-10s %-7s %-5s %-9s | %-5s %-8s %-8s %-14s | %-8s %-8s\n' \
    "$1" "$2" "${3:-own}" $(( $(stat -c %s "$base.rar") / 1024 )) "$rc" "$secs" "$rss" "${key:--}" "$bsecs" "$brss"
  rm -f "$base.rar"
done
