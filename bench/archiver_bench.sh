#!/usr/bin/env bash
# Benchmark of res/7z against Debian's reference commands, as ratios
# (ours / reference; target <= 1.10), all measured in this one run.
#
#   bench/archiver_bench.sh [BUILD_DIR]     (default: build)
#
# SAMPLES_ONLY=1 skips the generated set (parts 1, 2 and 4); BEFORE=PATH
# names another res/7z (an earlier build's) timed beside this one on the
# samples, so a change to the decoders is measured before and after in one
# run.
#
# 1. extraction of a generated stored RAR5 (>= 300 MB: many small files and
#    a few large ones, text-like and random) against `bsdtar -xf`;
# 2. packing of the same folder against `7zz a -tzip`;
# 3. decoding of the compressed real samples against the fastest Debian
#    decoder that reads them (bsdtar or unar);
# 4. how long SIGTERM takes to end an extraction in the middle of a file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
z7="$build/dist/res/7z"
make_rar="$build/tests/archiver/arkvane_make_rar"
samples="$here/../../shared/rar-samples"
runs=${RUNS:-3}
for f in "$z7" "$make_rar"; do
  [ -x "$f" ] || { echo "missing $f: build the targets arkvane_7z and arkvane_make_rar first"; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/archiver_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$here/lib.sh"

if [ -z "${SAMPLES_ONLY:-}" ]; then
echo "== generating the data set in $work"
src="$work/set"
make_data_set "$src"
"$make_rar" "$src" "$work/set" rar5
echo "archive: $(( $(stat -c %s "$work/set.rar") >> 20 )) MB (stored RAR5)"

echo "== extraction (stored RAR5) — best of $runs"
ours=$(best_ms 'rm -rf "$work/x"; mkdir -p "$work/x"' "$z7" x "$work/set.rar" "-o$work/x" -y)
ref=$(best_ms 'rm -rf "$work/x"; mkdir -p "$work/x"' bsdtar -xf "$work/set.rar" -C "$work/x")
echo "res/7z x: ${ours} ms   bsdtar -xf: ${ref} ms   ratio $(ratio "$ours" "$ref")"

echo "== packing (ZIP) — best of $runs"
ours=$(best_ms 'rm -f "$work/p.zip"' "$z7" a -tzip -y "$work/p.zip" "$src/*")
ref=$(best_ms 'rm -f "$work/p.zip"' 7zz a -tzip -y -snl "$work/p.zip" "$src/*")
echo "res/7z a: ${ours} ms   7zz a -tzip: ${ref} ms   ratio $(ratio "$ours" "$ref")"

fi

more="$here/../../shared/more-samples"
if [ -d "$samples" ]; then
  echo "== decoding compressed real samples — best of $runs"
  for s in rar_ppmd_lzss_conversion.rar rar_multivolume.part0001.rar rar_binary_data.rar rar_filter.rar rar5_solid.rar \
           rar3_solid.rar; do
    if [ -f "$samples/$s" ]; then s="$samples/$s"; elif [ -f "$more/$s" ]; then s="$more/$s"; else continue; fi
    prep='rm -rf "$work/d"; mkdir -p "$work/d"'
    ours=$(best_ms "$prep" "$z7" x "$s" "-o$work/d" -y)
    eval "$prep"
    "$z7" x "$s" "-o$work/d" -y >/dev/null 2>&1 || ours="$ours (fails)"
    if [ -n "${BEFORE:-}" ]; then
      before=$(best_ms "$prep" "$BEFORE" x "$s" "-o$work/d" -y)
      eval "$prep"
      "$BEFORE" x "$s" "-o$work/d" -y >/dev/null 2>&1 || before="$before (fails)"
      echo "$(basename "$s"): before ${before} ms, after ${ours} ms"
    fi
    # the reference: whichever Debian decoder reads this archive, the faster
    refs=""
    eval "$prep"; if bsdtar -xf "$s" -C "$work/d" >/dev/null 2>&1; then
      refs="$refs bsdtar:$(best_ms "$prep" bsdtar -xf "$s" -C "$work/d")"; fi
    eval "$prep"; if command -v unar >/dev/null && unar -q -nr -f -D -o "$work/d" "$s" >/dev/null 2>&1 </dev/null; then
      refs="$refs unar:$(best_ms "$prep" unar -q -nr -f -D -o "$work/d" "$s")"; fi
    best_ref=$(for r in $refs; do echo "${r#*:} ${r%%:*}"; done | sort -n | head -n 1)
    echo "$(basename "$s"): res/7z ${ours} ms   fastest reference ${best_ref#* } ${best_ref%% *} ms   ratio $(ratio "${ours%% *}" "${best_ref%% *}")"
  done
fi

[ -n "${SAMPLES_ONLY:-}" ] && exit 0
echo "== SIGTERM in the middle of a large file"
for i in 1 2 3; do
  rm -rf "$work/t"
  "$z7" x "$work/set.rar" "-o$work/t" -y >/dev/null 2>&1 &
  pid=$!
  while [ ! -s "$work/t/large/random.bin" ]; do sleep 0.002; done
  s=$(now); kill -TERM "$pid"; wait "$pid" || rc=$?; e=$(now)
  echo "exit ${rc:-0} after $(( (e - s) / 1000 )) µs"
done
