#!/usr/bin/env bash
# Runs the program from a copy of the program folder whose settings close
# the window after a clean run; called by run.sh with a display.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
# Beside the build rather than in /tmp: the desktop's trash refuses files
# on system mounts such as a tmpfs /tmp.
mkdir -p "$ROOT/build/runs"
OUT=$(mktemp -d "$ROOT/build/runs/arkvane-run.XXXXXX")
cp -r "$ROOT/build/dist" "$OUT/program"
printf '{\r\n  "after_convert": "trash",\r\n  "output_mode": "same_folder",\r\n  "output_folder": "",\r\n  "auto_close": true\r\n}' \
  > "$OUT/program/config.json"

archives=("$@")
if ((${#archives[@]} == 0)); then
  "$ROOT/build/tests/support/make_sample_rar" "$OUT/サンプル sample.rar"
  archives=("$OUT/サンプル sample.rar")
fi
# The trash of a run goes where the desktop's trash is; say so at the end.
"$OUT/program/arkvane" "${archives[@]}" &
pid=$!
shot="$OUT/window.png"
idle=0
while kill -0 "$pid" 2>/dev/null; do
  sleep 0.5
  # A shot of an empty screen is not kept: the program may still be ending
  # for a moment after its window has closed.
  if import -window root "png:$shot.new" 2>/dev/null &&
     [ "$(convert "$shot.new" -format '%[fx:maxima]' info: 2>/dev/null)" != 0 ]; then
    mv "$shot.new" "$shot"
  fi
  rm -f "$shot.new"
  # A run with failures does not close the window: end it once no archiver
  # has run for a few seconds.
  if pgrep -P "$pid" >/dev/null; then idle=0; else idle=$((idle + 1)); fi
  if ((idle > 16)); then
    kill "$pid" 2>/dev/null || true
    break
  fi
done
wait "$pid" 2>/dev/null || true

echo
for a in "${archives[@]}"; do
  dir=$(dirname "$a"); base=$(basename "$a"); stem=${base%.*}
  # A set's ZIP is named after the set: film.zip for film.part1.rar.
  set_stem=$(printf '%s' "$stem" | sed -E 's/\.[Pp][Aa][Rr][Tt][0-9]+$//')
  # An existing ZIP is never replaced: the new one may be "NAME (2).zip".
  zip=$(ls -t "$dir/$stem.zip" "$dir/$stem ("*").zip" "$dir/$set_stem.zip" "$dir/$set_stem ("*").zip" \
        2>/dev/null | head -n 1 || true)
  if [ -n "$zip" ] && [ "$zip" -nt "$OUT/program/config.json" ]; then echo "ZIP:        $zip"; else echo "not converted: $a"; fi
done
echo "screenshot: $shot"
