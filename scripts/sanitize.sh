#!/usr/bin/env bash
# Builds the engine and its tests under ThreadSanitizer and under
# AddressSanitizer (+ UndefinedBehaviorSanitizer), each in a build folder of
# its own (build-tsan, build-asan), and runs the engine's tests in both;
# under AddressSanitizer also res/7z itself and its tests (the header
# reader, the planner and the tree check meet hostile archives). No window
# code is built: Tcl/Tk is not instrumented. Any report fails the run.
# CI runs it after the README's test command (.ci/run).
#   bash scripts/sanitize.sh            # both
#   bash scripts/sanitize.sh thread     # one of them
#   SANITIZE_TESTS=REGEX bash scripts/sanitize.sh address
#                                        # only the tests whose names match
set -euo pipefail
cd "$(dirname "$0")/.."
kinds=("$@")
((${#kinds[@]})) || kinds=(thread address)

# Every instrumented process (the tests and the res/7z they start) writes
# its reports into one folder as well: a report from a child whose exit
# code nobody reads still fails the run.
reports=$(pwd)/build-sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 log_path=$reports/tsan ${TSAN_OPTIONS:-}"
export ASAN_OPTIONS="halt_on_error=1 detect_leaks=1 detect_stack_use_after_return=1 log_path=$reports/asan ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 log_path=$reports/ubsan ${UBSAN_OPTIONS:-}"
# Full stacks for leaks, so that the suppressions can tell GIO's own.
export LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan.supp print_suppressions=0 fast_unwind_on_malloc=0 ${LSAN_OPTIONS:-}"

reports_found() {
  local found=0 f
  for f in "$reports"/*; do
    # A log holds a report when a sanitizer says so; anything else (such
    # as a count of suppressed leaks) is not one.
    [ -f "$f" ] && grep -qE "ERROR: [A-Za-z]+Sanitizer|WARNING: ThreadSanitizer|runtime error:" "$f" || continue
    found=1
    echo "== sanitizer report: $f" >&2
    cat "$f" >&2
  done
  return $((!found))
}

# res/7z links the static libarchive that the set-up builds (once).
bash scripts/build-libarchive.sh linux

for kind in "${kinds[@]}"; do
  case "$kind" in
    thread) dir=build-tsan; targets=(engine_tests arkvane_7z); skip='^$' ;;
    # The two ZIP64 size tests (65,536 entries, 5 GB) add nothing under the
    # sanitizer that the plain suite does not show, and take minutes there.
    address) dir=build-asan; targets=(engine_tests arkvane_7z arkvane_archiver_tests arkvane_zip_writer_tests)
             skip='^ZipWriter\.(ManyEntriesGetAZip64Count|FivegigabyteFileGetsZip64Sizes)$' ;;
    *) echo "unknown sanitizer: $kind (thread or address)" >&2; exit 2 ;;
  esac
  echo "== $kind sanitizer: building ${targets[*]} in $dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARKVANE_SANITIZE="$kind" >/dev/null
  if ! cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}" >"$dir/build.log" 2>&1; then
    grep -E "error|Error" "$dir/build.log" >&2 || tail -40 "$dir/build.log" >&2
    exit 1
  fi
  echo "== $kind sanitizer: running the tests"
  status=0
  (cd "$dir" && ctest --output-on-failure -j2 --timeout 900 -E "$skip" -R "${SANITIZE_TESTS:-.}") || status=$?
  if reports_found; then status=1; fi
  ((status == 0)) || exit "$status"
done
