#!/usr/bin/env bash
# Sets up (packages, build, program folders) and runs every test: the Linux
# program's, then the Windows program's under wine. Tests that show windows
# get a virtual display when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/windows.sh
ctest_args=(--output-on-failure -j2 --timeout 900 "$@")
status=0
if [ -n "${DISPLAY:-}" ]; then
  ctest --test-dir build "${ctest_args[@]}" || status=$?
else
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build "${ctest_args[@]}" || status=$?
fi
# The Windows tests bring their own wine prefix and virtual display.
echo "== Windows tests (under wine)"
ctest --test-dir build/windows/build "${ctest_args[@]}" || status=$?
exit $status
