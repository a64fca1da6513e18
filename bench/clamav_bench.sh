#!/usr/bin/env bash
# What ClamAV's scan costs, every figure measured in this one run:
#
# 1. the scan of the 312 MB data set of archiver_bench.sh: clamdscan --fdpass
#    (a clamd of this script's own, its signatures loaded once), clamscan
#    (loads them for every scan) and the program's scanner helper
#    (res/arkvane-scan, every core), against reading every file with `cat`;
#    and each one's share of a whole conversion (res/7z x + scan + res/7z a),
#    which weights the bar's scan step (src/engine/item_progress.cpp);
# 2. the signatures at scale: a generated database of 2,000,000 hash and
#    200,000 body signatures (bench/make_signatures.py, kept in
#    ~/.cache/arkvane-bench between runs), one bare clamscan load of it, and
#    a batch of 7 small archives through the window with no clamd answering,
#    with a one-signature database and with the large one (the helper, and
#    clamscan per archive as the program scanned before it);
# 3. the whole conversion of a 287 MB generated set (bench/zip_corpus.py,
#    stored RAR5) through the window with ClamAV present, no clamd and a
#    one-signature database, against bsdtar's streaming conversion
#    (`bsdtar --format zip -cf out.zip @in.rar`): medians of 3 alternating runs.
#
#   bench/clamav_bench.sh [BUILD_DIR]     (default: build)
#   RUNS=N      part 1: best of N (default 3)
#   PARTS="1 2 3"  which parts to run
#
# The window parts need a display: without one the script runs itself again
# under xvfb-run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build"
fi
z7="$build/dist/res/7z"
helper="$build/dist/res/arkvane-scan"
make_rar="$build/tests/archiver/arkvane_make_rar"
scan_bench="$build/bench/scan_bench"
runs=${RUNS:-3}
parts=${PARTS:-1 2 3}
for f in "$z7" "$helper" "$make_rar" "$scan_bench" /usr/bin/clamscan /usr/bin/clamdscan /usr/sbin/clamd; do
  [ -x "$f" ] || { echo "missing $f: build first and run scripts/setup.sh"; exit 2; }
done
command -v bsdtar >/dev/null || { echo "missing bsdtar: run scripts/setup.sh"; exit 2; }
cache=${XDG_CACHE_HOME:-$HOME/.cache}/arkvane-bench
work=$(mktemp -d "${TMPDIR:-/tmp}/clamav_bench.XXXXXX")
clamd_pid=
cleanup() {
  [ -n "$clamd_pid" ] && kill "$clamd_pid" 2>/dev/null && wait "$clamd_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

source "$here/lib.sh"
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ms_of() { awk -v s="$1" 'BEGIN { printf "%d", s * 1000 }'; }

echo "== databases: two test signatures, one signature"
mkdir -p "$work/db" "$work/db1"
echo "44d88612fea8a8f36de82e1278abb02f:68:Arkvane.Test.EICAR" | tee "$work/db1/one.hdb" > "$work/db/arkvane.hdb"
echo "Arkvane.Test.Marker:0:*:$(printf 'ARKVANE-TEST-MARKER-7f3c9e0d' | od -An -tx1 | tr -d ' \n')" \
  > "$work/db/arkvane.ndb"

if [[ " $parts " == *" 1 "* ]]; then
  echo "== 1. the scan of the data set, best of $runs"
  src="$work/set"
  make_data_set "$src"
  "$make_rar" "$src" "$work/set" rar5 >/dev/null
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
  helper_cmd=("$helper" --database "$work/db" --scan "$src")
  for c in clamscan_cmd clamdscan_cmd helper_cmd; do
    declare -n cmd=$c
    "${cmd[@]}" >/dev/null 2>&1 && echo "${c%_cmd}: no threat (exit 0)" || echo "${c%_cmd}: exit $?"
  done
  read_ms=$(best_ms : sh -c "find '$src' -type f -exec cat {} + >/dev/null")
  clamd_ms=$(best_ms : "${clamdscan_cmd[@]}")
  clamscan_ms=$(best_ms : "${clamscan_cmd[@]}")
  helper_ms=$(best_ms : "${helper_cmd[@]}")
  x_ms=$(best_ms 'rm -rf "$work/x"; mkdir -p "$work/x"' "$z7" x "$work/set.rar" "-o$work/x" -y)
  a_ms=$(best_ms 'rm -f "$work/p.zip"' "$z7" a -tzip -y "$work/p.zip" "$src/*")
  echo "reading every file (cat): ${read_ms} ms"
  echo "clamdscan --fdpass:   ${clamd_ms} ms   ratio to cat $(ratio "$clamd_ms" "$read_ms")"
  echo "clamscan:             ${clamscan_ms} ms   ratio to cat $(ratio "$clamscan_ms" "$read_ms")"
  echo "helper (every core):  ${helper_ms} ms   ratio to cat $(ratio "$helper_ms" "$read_ms")"
  echo "res/7z x: ${x_ms} ms   res/7z a: ${a_ms} ms"
  for s in clamdscan:$clamd_ms clamscan:$clamscan_ms helper:$helper_ms; do
    t=${s#*:}
    echo "${s%%:*}: $(share "$t" $((x_ms + t + a_ms))) of the whole conversion (x + scan + a);" \
      "x: $(share "$x_ms" $((x_ms + t + a_ms)))"
  done
  kill "$clamd_pid" 2>/dev/null && wait "$clamd_pid" 2>/dev/null || true
  clamd_pid=
  rm -rf "$src" "$work/set.rar" "$work/x" "$work/p.zip"
fi

if [[ " $parts " == *" 2 "* ]]; then
  echo "== 2. the signatures at scale"
  big="$cache/large-db"
  if [ ! -f "$big/.complete" ]; then
    echo "generating 2,000,000 hash and 200,000 body signatures into $big (kept for later runs)"
    rm -rf "$big" && mkdir -p "$big"
    python3 "$here/make_signatures.py" "$big"
    touch "$big/.complete"
  fi
  echo "database: $(du -sm "$big" | cut -f1) MB"
  : > "$work/empty"
  for n in 1 2 3 4 5 6 7; do
    mkdir -p "$work/small$n/docs"
    seq 1 20000 | sed "s/^/archive $n line /" > "$work/small$n/docs/text.txt"
    head -c 200000 /dev/urandom > "$work/small$n/data.bin"
    for k in 1 2 3 4 5; do echo "note $k of $n" > "$work/small$n/docs/note$k.txt"; done
    "$make_rar" "$work/small$n" "$work/small$n" rar5 >/dev/null
  done
  smalls=("$work"/small?.rar)
  load=() one=() large=()
  for _ in 1 2 3; do
    s=$(now); /usr/bin/clamscan --no-summary "--database=$big" "$work/empty" >/dev/null 2>&1 || true
    load+=($(( ($(now) - s) / 1000000 )))
    one+=($(ms_of "$("$scan_bench" "$build/dist" "$work/db1" helper "${smalls[@]}")"))
    large+=($(ms_of "$("$scan_bench" "$build/dist" "$big" helper "${smalls[@]}")"))
  done
  load_ms=$(printf '%s\n' "${load[@]}" | median)
  one_ms=$(printf '%s\n' "${one[@]}" | median)
  large_ms=$(printf '%s\n' "${large[@]}" | median)
  echo "one bare clamscan load of the large database: ${load_ms} ms (median of 3: ${load[*]})"
  echo "7 small archives through the window, helper, one signature:    ${one_ms} ms (${one[*]})"
  echo "7 small archives through the window, helper, large database:   ${large_ms} ms (${large[*]})"
  echo "  the large database's batch / one bare load: $(ratio "$large_ms" "$load_ms") (goal <= 1.5);" \
    "what it adds / one bare load: $(ratio $((large_ms - one_ms)) "$load_ms")"
  one_cs=$(ms_of "$("$scan_bench" "$build/dist" "$work/db1" clamscan "${smalls[@]}")")
  large_cs=$(ms_of "$("$scan_bench" "$build/dist" "$big" clamscan "${smalls[@]}")")
  echo "the same with clamscan per archive (no helper), once each: one signature ${one_cs} ms," \
    "large database ${large_cs} ms ($(ratio "$large_cs" "$load_ms") bare loads)"
  rm -rf "$work"/small?*
fi

if [[ " $parts " == *" 3 "* ]]; then
  echo "== 3. the whole conversion of the 287 MB set through the window, against bsdtar"
  python3 "$here/zip_corpus.py" "$work/c"
  "$make_rar" "$work/c" "$work/c" rar5 >/dev/null
  rm -rf "$work/c"
  echo "set: RAR $(( $(stat -c %s "$work/c.rar") / 1048576 )) MB (stored RAR5)"
  ours=() bsd=()
  for _ in 1 2 3; do
    ours+=($(ms_of "$("$scan_bench" "$build/dist" "$work/db1" helper "$work/c.rar")"))
    rm -f "$work/b.zip"
    s=$(now); bsdtar --format zip -cf "$work/b.zip" "@$work/c.rar"; bsd+=($(( ($(now) - s) / 1000000 )))
    rm -f "$work/b.zip"
  done
  ours_ms=$(printf '%s\n' "${ours[@]}" | median)
  bsd_ms=$(printf '%s\n' "${bsd[@]}" | median)
  echo "the window (extraction, helper scan, packing): ${ours_ms} ms (${ours[*]})"
  echo "bsdtar --format zip -cf out.zip @in.rar:       ${bsd_ms} ms (${bsd[*]})"
  echo "  ratio $(ratio "$ours_ms" "$bsd_ms") (goal <= 1.0; medians of 3 alternating runs)"
fi
