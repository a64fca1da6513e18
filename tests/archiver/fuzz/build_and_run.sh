#!/bin/bash
# Builds the RAR header reader's libFuzzer target with clang (ASan + UBSan)
# and runs it, seeded with the shared sample archives and the fixture
# writer's archives.
#   tests/archiver/fuzz/build_and_run.sh [SECONDS] [WORK_DIR]
# SECONDS defaults to 600; WORK_DIR to /tmp/arkvane-rar-fuzz. Not part of
# ctest: it needs clang and time (CI runs it for 60 s). clang and its
# runtime libraries are installed when missing. Any crash, leak, hang or
# sanitizer report ends the run with a non-zero exit code; the input that
# caused it is kept in WORK_DIR/crashes.
set -euo pipefail

seconds=${1:-600}
work=${2:-/tmp/arkvane-rar-fuzz}
here=$(cd "$(dirname "$0")" && pwd)
arch=$(cd "$here/../../../archiver" && pwd)
samples=$(cd "$here/../../../.." && pwd)/shared/rar-samples
mkdir -p "$work/corpus" "$work/crashes"

bash "$here/../../../scripts/install-missing.sh" clang libclang-rt-14-dev zlib1g-dev libb2-dev libdeflate-dev

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined)
clang++ "${flags[@]}" -fsanitize=fuzzer -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION -I"$arch" \
  "$here/rar_headers_fuzzer.cpp" "$arch"/{rar_headers,checksum,code_page_posix,native_file_posix,extraction_plan}.cpp \
  -lz -lb2 -ldeflate -o "$work/rar_headers_fuzzer"
clang++ "${flags[@]}" -I"$here/.." "$here/make_seeds.cpp" "$here/../rar_writer.cpp" -lz -lb2 \
  -o "$work/make_seeds"

"$work/make_seeds" "$work/corpus"
if [ -d "$samples" ]; then cp "$samples"/*.rar "$work/corpus/"; fi

"$work/rar_headers_fuzzer" "$work/corpus" \
  -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/crashes/" -print_final_stats=1 ${FUZZ_OPTIONS:-}
