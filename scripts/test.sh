#!/usr/bin/env bash
# Sets up (packages, build, program folder) and runs every test. Tests that
# show windows get a virtual display of their own when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cd build
run() { ctest --output-on-failure -j2 --timeout 600 "$@"; }
if [ -n "${DISPLAY:-}" ]; then
  run "$@"
else
  export -f run
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c 'run "$@"' run "$@"
fi
