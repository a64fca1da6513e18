#!/usr/bin/env bash
# The main job: set up, then convert RAR archives through the real window
# (on a virtual display when there is none) and end by itself, saying where
# the ZIPs and a screenshot of the window went.
#   bash scripts/run.sh                 converts a generated sample archive
#   bash scripts/run.sh a.rar b.rar     converts those (sources go to the trash,
#                                       as the program's default settings say)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash scripts/main-job.sh "$@"
fi
exec bash scripts/main-job.sh "$@"
