#!/usr/bin/env bash
# The project's test command: installs what is missing (scripts/setup.sh),
# then configures, builds and tests each preset in turn:
#   native    Linux x86_64 with debug checks
#   win32     the 32-bit Windows product, tests under Wine
#   sanitize  clang with AddressSanitizer and UndefinedBehaviorSanitizer
# Works on a fresh clone and runs again on an existing build.
#
# Output: one line per preset and suite (a GoogleTest program, or the folder
# of a group of script tests) with its counts, one line per preset, and a
# last line "tests: N passed, N failed, N skipped".  Every preset counts
# test cases (scripts/test_summary.py says how), so the numbers of the
# builds compare.  Skipped tests (the shared corpus absent) are counted,
# not listed.  The full output of a failing step or test is shown; every
# log is in build/logs/.  The exit status is nonzero when any step of any
# preset failed.
#
#   scripts/test.sh                 all three presets
#   scripts/test.sh native win32    only these
# Environment: MBOX_SKIP_SETUP=1 skips scripts/setup.sh; MBOX_JOBS=N limits
# the parallel build and test jobs (on a shared machine).
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(native win32 sanitize)

if [ "${MBOX_SKIP_SETUP:-0}" != "1" ]; then
  scripts/setup.sh || { echo "test.sh: scripts/setup.sh failed" >&2; exit 1; }
fi

logs="$root/build/logs"
mkdir -p "$logs"

total_passed=0
total_failed=0
total_skipped=0
failed_steps=()
start_all=$SECONDS

skip_note=""
if [ -z "${MBOX_CORPUS_DIR:-}" ] && [ ! -d "$root/../shared/corpus" ]; then
  skip_note=" (../shared/corpus is absent)"
fi

# Runs one step quietly into its log; on failure shows the log's end.
step() {
  local name=$1 log=$2
  shift 2
  if "$@" >"$log" 2>&1 </dev/null; then
    return 0
  fi
  echo "test.sh: $name failed; the end of $log:"
  tail -n 60 "$log"
  failed_steps+=("$name")
  return 1
}

# A further step of the test command, shown as one line:
# "NAME: ok (N s): <the last line of its output>".
extra_step() {
  local name=$1 start=$SECONDS last
  shift
  if step "$name" "$logs/$name.log" "$@"; then
    last=$(tail -n 1 "$logs/$name.log")
    echo "$name: ok ($((SECONDS - start)) s)${last:+: $last}"
  fi
}

run_preset() {
  local preset=$1 start=$SECONDS
  step "$preset: configure" "$logs/$preset-configure.log" cmake --preset "$preset" || return
  step "$preset: build" "$logs/$preset-build.log" cmake --build --preset "$preset" ${MBOX_JOBS:+-j "$MBOX_JOBS"} || return

  local build="$root/build/$preset" json="$logs/$preset-tests.json" junit="$logs/$preset-junit.xml"
  local gtest_dir="$build/test-results/gtest" log="$logs/$preset-ctest.log"
  ctest --preset "$preset" --show-only=json-v1 >"$json" 2>/dev/null
  rm -rf "$gtest_dir" "$junit"
  mkdir -p "$gtest_dir"
  local gtest_env=()
  if grep -q '"CMAKE_CROSSCOMPILING_EMULATOR"\|wine-run.sh' "$json"; then
    # Windows programs see the folder through Wine's drive Z:.
    gtest_env=(env "GTEST_OUTPUT=xml:Z:$gtest_dir/")
  fi
  "${gtest_env[@]}" ctest --preset "$preset" ${MBOX_JOBS:+-j "$MBOX_JOBS"} --output-junit "$junit" </dev/null >"$log" 2>&1
  local rc=$?
  if [ $rc -ne 0 ]; then
    failed_steps+=("$preset: ctest")
    # Without its results file ctest itself failed: show its own words.
    [ -s "$junit" ] || { echo "test.sh: $preset: ctest failed; the end of $log:"; tail -n 60 "$log"; }
  fi

  local counts="$logs/$preset-counts.txt" passed=0 failed=0 skipped=0
  rm -f "$counts"
  if python3 scripts/test_summary.py --preset "$preset" --tests "$json" --junit "$junit" \
    --gtest-dir "$gtest_dir" --source "$root" --counts "$counts" && [ -s "$counts" ]; then
    read -r passed failed skipped <"$counts"
  fi
  [ $rc -ne 0 ] && [ "$failed" -eq 0 ] && failed=1
  local note=""
  [ "$skipped" -ne 0 ] && note=$skip_note
  echo "$preset: $passed passed, $failed failed, $skipped skipped$note ($((SECONDS - start)) s)"
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped))
}

for preset in "${presets[@]}"; do
  run_preset "$preset"
done

# Further steps go here, one call each, e.g.: extra_step fuzz scripts/fuzz.sh

echo "all: $((SECONDS - start_all)) s"
if [ ${#failed_steps[@]} -ne 0 ]; then
  printf 'test.sh: failed: %s\n' "${failed_steps[@]}"
  [ "$total_failed" -eq 0 ] && total_failed=1
fi
echo "tests: $total_passed passed, $total_failed failed, $total_skipped skipped"
[ ${#failed_steps[@]} -eq 0 ]
