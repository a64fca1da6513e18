#!/usr/bin/env bash
# Builds the engine and its tests under ThreadSanitizer and under
# AddressSanitizer (+ UndefinedBehaviorSanitizer), each in a build folder of
# its own (build-tsan, build-asan), and runs the engine's tests in both. No
# window code is built: Tcl/Tk is not instrumented. Any report fails the run.
# Not part of scripts/test.sh: building twice more takes longer than CI can
# spare (see the README); run it after changes to threads or lifetimes.
#   bash scripts/sanitize.sh            # both
#   bash scripts/sanitize.sh thread     # one of them
set -euo pipefail
cd "$(dirname "$0")/.."
kinds=("$@")
((${#kinds[@]})) || kinds=(thread address)

export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
export ASAN_OPTIONS="halt_on_error=1 detect_leaks=1 detect_stack_use_after_return=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"
# Full stacks for leaks, so that the suppressions can tell GIO's own.
export LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan.supp fast_unwind_on_malloc=0 ${LSAN_OPTIONS:-}"

for kind in "${kinds[@]}"; do
  case "$kind" in
    thread) dir=build-tsan ;;
    address) dir=build-asan ;;
    *) echo "unknown sanitizer: $kind (thread or address)" >&2; exit 2 ;;
  esac
  echo "== $kind sanitizer: building the engine tests in $dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARKVANE_SANITIZE="$kind" >/dev/null
  if ! cmake --build "$dir" -j"$(nproc)" --target engine_tests arkvane_7z >"$dir/build.log" 2>&1; then
    grep -E "error|Error" "$dir/build.log" >&2 || tail -40 "$dir/build.log" >&2
    exit 1
  fi
  echo "== $kind sanitizer: running the engine tests"
  (cd "$dir" && ctest --output-on-failure -j2 --timeout 600)
done
