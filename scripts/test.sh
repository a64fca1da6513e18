#!/usr/bin/env bash
# Sets up (packages, build, program folder) and runs every test. Tests that
# show windows get a virtual display when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cd build
ctest_cmd=(ctest --output-on-failure -j2 --timeout 900 "$@")
if [ -n "${DISPLAY:-}" ]; then
  "${ctest_cmd[@]}"
else
  xvfb-run -a -s "-screen 0 1280x1024x24" "${ctest_cmd[@]}"
fi
