#!/usr/bin/env bash
# The project's test command: installs what is missing (scripts/setup.sh),
# then configures, builds and tests each preset in turn:
#   native    Linux x86_64 with debug checks
#   win32     the 32-bit Windows product, tests under Wine
#   sanitize  clang with AddressSanitizer and UndefinedBehaviorSanitizer
# Works on a fresh clone and runs again on an existing build.  Prints ctest's
# summary for each preset (its full output when something failed), ends with
# one line "tests: N passed, N failed", and exits nonzero when any step of any
# preset failed.
#
#   scripts/test.sh                 all three presets
#   scripts/test.sh native win32    only these
# Environment: MBOX_SKIP_SETUP=1 skips scripts/setup.sh; MBOX_SKIP_FUZZ=1
# skips the fuzz step (scripts/fuzz.sh, which also reads MBOX_FUZZ_SECONDS).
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
failed_steps=()
start_all=$SECONDS

# Runs one step quietly into its log; on failure shows the log's end.
step() {
  local name=$1 log=$2
  shift 2
  if "$@" >"$log" 2>&1; then
    return 0
  fi
  echo "test.sh: $name failed; the end of $log:"
  tail -n 60 "$log"
  failed_steps+=("$name")
  return 1
}

for preset in "${presets[@]}"; do
  start=$SECONDS
  echo "== $preset"
  step "$preset: configure" "$logs/$preset-configure.log" cmake --preset "$preset" || continue
  step "$preset: build" "$logs/$preset-build.log" cmake --build --preset "$preset" || continue

  log="$logs/$preset-ctest.log"
  ctest --preset "$preset" </dev/null >"$log" 2>&1
  rc=$?
  if [ $rc -ne 0 ]; then
    # Failing tests' output (outputOnFailure) and the summary.
    sed -n '/tests passed\|tests failed\|\*\*\*Failed\|\*\*\*Timeout\|\*\*\*Exception/,$p' "$log" |
      grep -vE '^ *Start |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$' | tail -n 400
    failed_steps+=("$preset: ctest")
  else
    grep -E '^[0-9]+% tests passed|^Total Test time|did not run|^[[:space:]]+[0-9]+ - .*\((Disabled|Skipped)\)' "$log"
  fi
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [[ $summary =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=${BASH_REMATCH[1]}
    total=${BASH_REMATCH[2]}
    total_passed=$((total_passed + total - failed))
    total_failed=$((total_failed + failed))
  elif [ $rc -ne 0 ]; then
    total_failed=$((total_failed + 1))
  fi
  echo "== $preset: $((SECONDS - start)) s"
done

# Fuzzing (scripts/fuzz.sh: seeds, then each target for a while); one line.
if [ "${MBOX_SKIP_FUZZ:-0}" != "1" ]; then
  step "fuzz" "$logs/fuzz.log" scripts/fuzz.sh && tail -n 1 "$logs/fuzz.log"
fi

echo "== all presets: $((SECONDS - start_all)) s"
if [ ${#failed_steps[@]} -ne 0 ]; then
  printf 'test.sh: failed: %s\n' "${failed_steps[@]}"
  [ "$total_failed" -eq 0 ] && total_failed=1
fi
echo "tests: $total_passed passed, $total_failed failed"
[ ${#failed_steps[@]} -eq 0 ]
