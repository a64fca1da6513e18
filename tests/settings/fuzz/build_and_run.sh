#!/bin/bash
# Builds the settings loader's libFuzzer target with clang and runs it.
#   tests/settings/fuzz/build_and_run.sh [SECONDS] [WORK_DIR]
# SECONDS defaults to 600; WORK_DIR (binary, corpus, crash files) to
# /tmp/arkvane-settings-fuzz. Extra libFuzzer options may follow in
# FUZZ_OPTIONS. Not part of the CMake build nor of ctest: it needs clang.
set -euo pipefail

seconds=${1:-600}
work=${2:-/tmp/arkvane-settings-fuzz}
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../../src" && pwd)
mkdir -p "$work/corpus" "$work/crashes"

clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src" \
  "$here/load_settings_fuzzer.cpp" \
  "$src"/settings/{json_value,json_reader,json_writer,settings_record,settings_text,settings_store}.cpp \
  -o "$work/load_settings_fuzzer"

# A few seeds so the search starts from real settings files.
printf '{\r\n  "after_convert": "trash",\r\n  "output_mode": "same_folder",\r\n  "output_folder": "",\r\n  "auto_close": false\r\n}' > "$work/corpus/seed_defaults"
printf '{"extra": [1, {"a": NaN, "a": -1e400}], "after_convert": "keep", "output_folder": "D:\\\\\xe5\xa4\x89\\ud83d"}' > "$work/corpus/seed_mixed"
printf '[["auto_close", true], ["x", 123456789012345678901234567890]]' > "$work/corpus/seed_pairs"

# -rss_limit_mb: the loader must not need much memory for a small file.
"$work/load_settings_fuzzer" "$work/corpus" \
  -dict="$here/json.dict" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=1024 \
  -artifact_prefix="$work/crashes/" -print_final_stats=1 ${FUZZ_OPTIONS:-}
