#!/usr/bin/env bash
# The fuzz step of the test command: builds the libFuzzer targets natively
# (preset fuzz) and as 32-bit x86 (preset fuzz32), replays the checked-in
# seeds (fuzz/seeds) through every target, then runs every target for a
# while, all at once, with a time limit for each input.  Any finding (a
# sanitizer report, a failed check, an input over the time or memory limit)
# fails the step; the input is kept in build/fuzz-findings/.
#
#   scripts/fuzz.sh                          about two minutes per target
#   MBOX_FUZZ_SECONDS=3600 scripts/fuzz.sh   a long run
#
# Environment:
#   MBOX_FUZZ_SECONDS   how long each target runs (default 120; 0: replay only)
#   MBOX_FUZZ_TIMEOUT   seconds one input may take (default 10)
#   MBOX_FUZZ_PRESETS   the presets to build and run (default "fuzz fuzz32")
# The working corpora live in build/fuzz-corpus/ and grow from run to run;
# fuzz/seeds is only read.  Ends with one line "fuzz: ..." and exits nonzero
# on any finding or failed build.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds=${MBOX_FUZZ_SECONDS:-120}
timeout=${MBOX_FUZZ_TIMEOUT:-10}
read -r -a presets <<<"${MBOX_FUZZ_PRESETS:-fuzz fuzz32}"
targets=(list_fuzzer extract_fuzzer)
# The host's round trips (split and back) run in the native build only.
targets_of() {
  if [ "$1" = fuzz ]; then echo "${targets[*]} host_roundtrip_fuzzer"; else echo "${targets[*]}"; fi
}
logs="$root/build/logs"
findings="$root/build/fuzz-findings"
mkdir -p "$logs" "$findings"

failed=()

for preset in "${presets[@]}"; do
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset" -j6; } >"$logs/fuzz-$preset-build.log" 2>&1; then
    echo "fuzz.sh: building $preset failed; the end of $logs/fuzz-$preset-build.log:"
    tail -n 40 "$logs/fuzz-$preset-build.log"
    failed+=("$preset: build")
  fi
done
[ ${#failed[@]} -ne 0 ] && { echo "fuzz: build failed (${failed[*]})"; exit 1; }

# Every seed once through every target: the reproducers of earlier
# findings among them must stay fixed.
seeds=("$root"/fuzz/seeds/*)
for preset in "${presets[@]}"; do
  for target in $(targets_of "$preset"); do
    log="$logs/fuzz-$preset-$target-replay.log"
    if ! "build/$preset/bin/$target" -timeout="$timeout" -rss_limit_mb=2048 \
        -artifact_prefix="$findings/$preset-$target-" "${seeds[@]}" >"$log" 2>&1; then
      echo "fuzz.sh: $preset $target fails on a seed; the end of $log:"
      grep -E 'Running:|ERROR|SUMMARY|_fuzzer: ' "$log" | tail -n 20
      failed+=("$preset $target: seeds")
    fi
  done
done
[ ${#failed[@]} -ne 0 ] && { echo "fuzz: a seed fails (${failed[*]})"; exit 1; }
if [ "$seconds" -eq 0 ]; then
  echo "fuzz: ${#seeds[@]} seeds pass in ${#presets[@]} builds; no fuzzing run (MBOX_FUZZ_SECONDS=0)"
  exit 0
fi

# Every target at once, each in its own corpus.
pids=()
names=()
for preset in "${presets[@]}"; do
  for target in $(targets_of "$preset"); do
    corpus="$root/build/fuzz-corpus/$preset/$target"
    mkdir -p "$corpus"
    cp -n "${seeds[@]}" "$corpus/" 2>/dev/null
    log="$logs/fuzz-$preset-$target.log"
    "build/$preset/bin/$target" -dict=fuzz/mbox.dict -max_total_time="$seconds" -timeout="$timeout" \
      -rss_limit_mb=3072 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="$findings/$preset-$target-" "$corpus" >"$log" 2>&1 &
    pids+=($!)
    names+=("$preset $target")
  done
done

runs=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}"
  rc=$?
  preset=${names[$i]% *}
  target=${names[$i]#* }
  log="$logs/fuzz-$preset-$target.log"
  n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  runs=$((runs + ${n:-0}))
  if [ $rc -ne 0 ]; then
    echo "fuzz.sh: ${names[$i]} found a fault (exit $rc); from $log:"
    grep -E 'ERROR|SUMMARY|_fuzzer: |Test unit written|#[0-9]+ 0x[0-9a-f]+ in ' "$log" | head -n 30
    failed+=("${names[$i]}")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: FOUND faults in ${failed[*]}; inputs in $findings"
  exit 1
fi
echo "fuzz: ${#seeds[@]} seeds pass; ${#pids[@]} targets ran ${seconds} s each, $runs inputs, no finding"
