#!/bin/bash
# Checks the settings store's reader and writer against Python's json module
# on generated texts (see python_reference.py). Needs python3; not part of
# ctest.   tests/settings/fuzz/compare_with_python.sh [SEED] [COUNT]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../../src" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -O1 -I"$src" "$here/settings_text_filter.cpp" \
  "$src"/settings/{json_value,json_reader,json_writer,settings_record,settings_text,settings_store}.cpp \
  -o "$out/settings_text_filter"
python3 "$here/python_reference.py" "$out/settings_text_filter" "${1:-1}" "${2:-3000}"
