#!/bin/bash
# Builds the archiver's libFuzzer targets with clang (ASan + UBSan) and runs
# them, seeded with the shared sample archives and the fixture writer's
# archives:
#   headers  the RAR header reader and the extraction plan
#   unarr    libunarr decoding RAR4 archives (and whole sets) through our
#            one-stream view of the set, as res/7z x drives it
#   tests/archiver/fuzz/build_and_run.sh [SECONDS] [WORK_DIR]
#   TARGET=headers|unarr|both (default both)
# SECONDS defaults to 600; WORK_DIR to /tmp/arkvane-rar-fuzz. With both
# targets the time is shared: two thirds to the header reader, one third to
# unarr (CI runs it for 60 s: 40 + 20). Not part of ctest: it needs clang
# and time. clang and its runtime libraries are installed when missing. Any
# crash, leak, hang or sanitizer report ends the run with a non-zero exit
# code; the input that caused it is kept in WORK_DIR/crashes (header reader)
# or WORK_DIR/unarr/crashes.
set -euo pipefail

seconds=${1:-600}
work=${2:-/tmp/arkvane-rar-fuzz}
target=${TARGET:-both}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
arch=$root/archiver
unarr=$root/third_party/unarr
shared=$(cd "$root/.." && pwd)/shared
case "$target" in
  headers) header_seconds=$seconds ;;
  unarr) header_seconds=0 ;;
  # Each run starts from the seeds, so a short run mostly replays them
  # under the sanitizers: the header reader, cheap per input and fuzzed
  # the longest, gets the larger share; unarr's third is enough to run its
  # seeds (a few seconds) and mutate them for the rest.
  both) header_seconds=$((seconds * 2 / 3)) ;;
  *) echo "TARGET must be headers, unarr or both" >&2; exit 2 ;;
esac
unarr_seconds=$((seconds - header_seconds))
mkdir -p "$work/corpus" "$work/crashes"

bash "$root/scripts/install-missing.sh" clang libclang-rt-14-dev zlib1g-dev libb2-dev libdeflate-dev

flags=(-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined)
clang++ -std=c++20 "${flags[@]}" -I"$here/.." "$here/make_seeds.cpp" "$here/../rar_writer.cpp" -lz -lb2 \
  -o "$work/make_seeds"

# The seeds: the fixture writer's archives, the shared samples, and the
# shared set of volumes joined as the fuzzers split their input.
seed() {
  "$work/make_seeds" "$1"
  for dir in "$shared/rar-samples" "$shared/more-samples"; do
    if [ -d "$dir" ]; then cp "$dir"/*.rar "$1/"; fi
  done
  local parts=("$shared"/rar-samples/rar_multivolume.part*.rar)
  if [ -f "${parts[0]}" ]; then
    local i
    for i in "${!parts[@]}"; do
      if [ "$i" -gt 0 ]; then printf '\n<ARKVANE-NEXT-VOLUME>\n'; fi
      cat "${parts[$i]}"
    done >"$1/rar_multivolume.seed"
  fi
}

if [ "$header_seconds" -gt 0 ]; then
  clang++ -std=c++20 "${flags[@]}" -fsanitize=fuzzer -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION -I"$arch" \
    "$here/rar_headers_fuzzer.cpp" "$arch"/{rar_headers,checksum,code_page_posix,native_file_posix,extraction_plan}.cpp \
    -lz -lb2 -ldeflate -o "$work/rar_headers_fuzzer"
  seed "$work/corpus"
  "$work/rar_headers_fuzzer" "$work/corpus" \
    -max_total_time="$header_seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/crashes/" -print_final_stats=1 ${FUZZ_OPTIONS:-}
fi

if [ "$unarr_seconds" -gt 0 ]; then
  u=$work/unarr
  mkdir -p "$u/obj" "$u/corpus" "$u/crashes"
  # unarr's own sources as its build lists them, instrumented for coverage,
  # with the same two macros that keep it silent in res/7z.
  sed -n '/^add_library(unarr/,/^)/p' "$unarr/CMakeLists.txt" | grep -o '[A-Za-z0-9/_.-]*\.c$' |
    xargs -P2 -I{} sh -c 'clang -std=c99 "$@" -w -c "$0/{}" -o "$1/$(echo {} | tr / _).o"' \
      "$unarr" "$u/obj" "${flags[@]}" -fsanitize=fuzzer-no-link -DNDEBUG -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  clang++ -std=c++20 "${flags[@]}" -fsanitize=fuzzer -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION -I"$arch" -I"$unarr" \
    "$here/unarr_fuzzer.cpp" \
    "$arch"/{rar_headers,checksum,code_page_posix,native_file_posix,extraction_plan,rar4_stream,unarr_reader}.cpp \
    "$u"/obj/*.o -lz -lb2 -ldeflate -o "$u/unarr_fuzzer"
  seed "$u/corpus"
  # Inputs that once crashed it.
  cp "$here"/unarr-regressions/* "$u/corpus/" 2>/dev/null || true
  # Longer inputs than the header reader's: a cut archive is refused before
  # unarr sees it, and the samples that exercise its PPMd and filter code
  # run to 180 KB.
  "$u/unarr_fuzzer" "$u/corpus" \
    -max_total_time="$unarr_seconds" -max_len=262144 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$u/crashes/" -print_final_stats=1 ${FUZZ_OPTIONS:-}
fi
