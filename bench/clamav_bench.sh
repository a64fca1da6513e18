#!/usr/bin/env bash
# How long ClamAV's scan of a working folder takes, with clamdscan (a clamd
# of this script's own, its signatures loaded once) and with clamscan (loads
# them for every scan), set against reading the same files with `cat` and
# against the other steps of a whole conversion (res/7z x, res/7z a), all
# measured in this one run on the same data set as archiver_bench.sh.
#
#   bench/clamav_bench.sh [BUILD_DIR]     (default: build)
#
# No real signature database can be had here (no network): both scanners
# run with a test database of two signatures. A full database makes the
# pattern matching slower and makes clamscan load it first (tens of
# seconds on a user's machine); neither is measured here.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
z7="$build/dist/res/7z"
make_rar="$build/tests/archiver/arkvane_make_rar"
runs=${RUNS:-3}
for f in "$z7" "$make_rar" /usr/bin/clamscan /usr/bin/clamdscan /usr/sbin/clamd; do
  [ -x "$f" ] || { echo "missing $f: build first and run scripts/setup.sh"; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/clamav_bench.XXXXXX")
clamd_pid=
cleanup() {
  [ -n "$clamd_pid" ] && kill "$clamd_pid" 2>/dev/null && wait "$clamd_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

source "$here/lib.sh"

echo "== generating the data set in $work (as archiver_bench.sh)"
src="$work/set"
make_data_set "$src"
"$make_rar" "$src" "$work/set" rar5

echo "== test database and a private clamd"
mkdir -p "$work/db"
echo "44d88612fea8a8f36de82e1278abb02f:68:Arkvane.Test.EICAR" > "$work/db/arkvane.hdb"
echo "Arkvane.Test.Marker:0:*:$(printf 'ARKVANE-TEST-MARKER-7f3c9e0d' | od -An -tx1 | tr -d ' \n')" \
  > "$work/db/arkvane.ndb"
cat > "$work/clamd.conf" <<CONF
LocalSocket $work/clamd.sock
DatabaseDirectory $work/db
Foreground yes
LogFile $work/clamd.log
MaxFileSize 2000M
MaxScanSize 2000M
CONF
/usr/sbin/clamd -c "$work/clamd.conf" >/dev/null 2>&1 &
clamd_pid=$!
for _ in $(seq 300); do
  /usr/bin/clamdscan -c "$work/clamd.conf" --ping 1 >/dev/null 2>&1 && break
  sleep 0.1
done

# The engine's own command lines (src/engine/clamav_scan.cpp).
clamscan_cmd=(/usr/bin/clamscan --no-summary --infected --recursive=yes --follow-dir-symlinks=0
  --follow-file-symlinks=0 --max-filesize=2147483647 --max-scansize=2147483647
  --max-dir-recursion=2147483647 "--database=$work/db" "$src")
clamdscan_cmd=(/usr/bin/clamdscan "--config-file=$work/clamd.conf" --fdpass --no-summary
  --infected "$src")
"${clamscan_cmd[@]}" >/dev/null 2>&1 && echo "clamscan: no threat (exit 0)"
"${clamdscan_cmd[@]}" >/dev/null 2>&1 && echo "clamdscan: no threat (exit 0)"

echo "== best of $runs"
read_ms=$(best_ms : sh -c "find '$src' -type f -exec cat {} + >/dev/null")
clamd_ms=$(best_ms : "${clamdscan_cmd[@]}")
clamscan_ms=$(best_ms : "${clamscan_cmd[@]}")
x_ms=$(best_ms 'rm -rf "$work/x"; mkdir -p "$work/x"' "$z7" x "$work/set.rar" "-o$work/x" -y)
a_ms=$(best_ms 'rm -f "$work/p.zip"' "$z7" a -tzip -y "$work/p.zip" "$src/*")
echo "reading every file (cat): ${read_ms} ms"
echo "clamdscan --fdpass: ${clamd_ms} ms   ratio to cat $(ratio "$clamd_ms" "$read_ms")"
echo "clamscan:           ${clamscan_ms} ms   ratio to cat $(ratio "$clamscan_ms" "$read_ms")"
echo "res/7z x: ${x_ms} ms   res/7z a: ${a_ms} ms"
for s in clamdscan:$clamd_ms clamscan:$clamscan_ms; do
  t=${s#*:}
  echo "${s%%:*}: $(share "$t" $((x_ms + t + a_ms))) of the whole conversion (x + scan + a)"
done
