#!/usr/bin/env bash
# Benchmark of `res/7z a` (the ZIP writer), all reference commands measured
# in this same run:
#
#   bench/zip_bench.sh [BUILD_DIR]     (default: build; RUNS=N best of N, default 2)
#
# Data set (bench/zip_corpus.py): four 50 MB text files, two 40 MB random
# files, 5,000 small text files, in a stored RAR5 made by arkvane_make_rar.
# 1. conversion RAR → ZIP: `res/7z x` then `res/7z a` (what the engine runs)
#    against bsdtar's streaming conversion `bsdtar -cf out.zip --format zip @in.rar`;
#    target: ratio <= 0.5;
# 2. packing the extracted folder: `res/7z a` against `7zz a -tzip`, and the
#    ZIP sizes (target: ours <= 7zz's);
# 3. peak resident memory of `res/7z a` (/usr/bin/time), on the set and on a
#    single 2 GB text file (target: < 300 MB).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
z7="$build/dist/res/7z"
make_rar="$build/tests/archiver/arkvane_make_rar"
runs=${RUNS:-2}
for f in "$z7" "$make_rar"; do
  [ -x "$f" ] || { echo "missing $f: build the targets arkvane_7z and arkvane_make_rar first"; exit 2; }
done
for c in bsdtar 7zz python3 /usr/bin/time; do
  command -v "$c" >/dev/null || { echo "missing $c: run scripts/setup.sh"; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/zip_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }
ms_since() { echo $(( ($(now) - $1) / 1000000 )); }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
mb() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1048576 }'; }
size_of() { stat -c %s "$1"; }

echo "== generating the data set in $work"
python3 "$here/zip_corpus.py" "$work/set"
"$make_rar" "$work/set" "$work/set" rar5
echo "data set: $(du -sm --apparent-size "$work/set" | cut -f1) MB in $(find "$work/set" -type f | wc -l) files;" \
     "RAR $(mb "$(size_of "$work/set.rar")") MB (stored RAR5)"

echo "== 1. conversion RAR -> ZIP, best of $runs"
best_ours= best_bsd=
for _ in $(seq "$runs"); do
  rm -rf "$work/x" "$work/ours.zip"
  s=$(now)
  "$z7" x "$work/set.rar" "-o$work/x" -y >/dev/null
  "$z7" a -tzip -y "$work/ours.zip" "$work/x/*" >/dev/null
  t=$(ms_since "$s")
  [ -z "$best_ours" ] || [ "$t" -lt "$best_ours" ] && best_ours=$t
  rm -f "$work/bsdtar.zip"
  s=$(now)
  bsdtar -cf "$work/bsdtar.zip" --format zip "@$work/set.rar"
  t=$(ms_since "$s")
  [ -z "$best_bsd" ] || [ "$t" -lt "$best_bsd" ] && best_bsd=$t
done
echo "res/7z x + res/7z a: ${best_ours} ms   bsdtar streaming: ${best_bsd} ms   ratio $(ratio "$best_ours" "$best_bsd") (target <= 0.50)"

echo "== 2. packing the folder, best of $runs (7zz once)"
best_pack=
for _ in $(seq "$runs"); do
  rm -f "$work/ours.zip"
  s=$(now)
  "$z7" a -tzip -y "$work/ours.zip" "$work/x/*" >/dev/null
  t=$(ms_since "$s")
  [ -z "$best_pack" ] || [ "$t" -lt "$best_pack" ] && best_pack=$t
done
s=$(now)
7zz a -tzip -y -snl "$work/7zz.zip" "$work/x/*" >/dev/null
t7=$(ms_since "$s")
echo "res/7z a: ${best_pack} ms   7zz a -tzip: ${t7} ms   ratio $(ratio "$best_pack" "$t7")"
o=$(size_of "$work/ours.zip") r=$(size_of "$work/7zz.zip") b=$(size_of "$work/bsdtar.zip")
echo "ZIP sizes: res/7z $(mb "$o") MB   7zz $(mb "$r") MB   bsdtar $(mb "$b") MB   ours/7zz $(awk -v a="$o" -v b="$r" 'BEGIN { printf "%.4f", a / b }') (target <= 1)"
for f in "$work"/set/text/large_0.txt; do
  rm -f "$work/one.zip" "$work/one7.zip"
  mkdir -p "$work/one" && cp "$f" "$work/one/"
  s=$(now); "$z7" a -tzip -y "$work/one.zip" "$work/one/*" >/dev/null; t1=$(ms_since "$s")
  s=$(now); 7zz a -tzip -y "$work/one7.zip" "$work/one/*" >/dev/null; t2=$(ms_since "$s")
  echo "one 50 MB text file: res/7z ${t1} ms $(mb "$(size_of "$work/one.zip")") MB   7zz ${t2} ms $(mb "$(size_of "$work/one7.zip")") MB"
done

echo "== 3. peak resident memory of res/7z a"
rm -f "$work/ours.zip"
/usr/bin/time -f "%M" -o "$work/rss" "$z7" a -tzip -y "$work/ours.zip" "$work/x/*" >/dev/null
echo "data set: $(( $(cat "$work/rss") / 1024 )) MB"
rm -rf "$work/x" "$work/set" "$work"/*.zip "$work/set.rar" "$work/one"
python3 "$here/zip_corpus.py" "$work/big" --single-gb 2
s=$(now)
/usr/bin/time -f "%M" -o "$work/rss" "$z7" a -tzip -y "$work/big.zip" "$work/big/*" >/dev/null
t=$(ms_since "$s")
echo "single 2 GB text file: $(( $(cat "$work/rss") / 1024 )) MB peak, ${t} ms, ZIP $(mb "$(size_of "$work/big.zip")") MB (target < 300 MB)"
