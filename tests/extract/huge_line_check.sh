#!/usr/bin/env bash
# Manual check, not part of the test run: a message whose body is one line
# of about 1.1 GB is extracted by the reference host to a file, byte-exact,
# while the host process stays far below the line's size.  The filter copies
# a line longer than MBOX_EXTRACT_LINE_MAX to the writer in pieces, so its
# line buffer, the reader's block and the host's writer each hold only a
# piece at a time.
#
#   tests/extract/huge_line_check.sh [MBOXHOST] [LINE_BYTES]
#
# MBOXHOST defaults to the 32-bit product's host, build/win32/bin/mboxhost.exe,
# run under Wine; a native build/native/bin/mboxhost works too.  The
# mailbox and the copy live in a temporary folder that is removed at the end.
# Prints the peak resident size of the host process (VmHWM, sampled) and
# fails when the copy differs or the peak reaches a tenth of the line.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
host=${1:-$root/build/win32/bin/mboxhost.exe}
bytes=${2:-1100000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

separator='From a@b Mon Jan  1 00:00:00 2024'
{
  printf '%s\nSubject: one long line\n\n' "$separator"
  head -c "$bytes" /dev/zero | tr '\0' 'x'
  printf '\nlast\n'
} > "$work/big.mbox"

if [[ $host == *.exe ]]; then
  run=("$root/scripts/wine-run.sh" "$host" extract -o "Z:${work//\//\\}\\big.out" "Z:${work//\//\\}\\big.mbox" 0)
else
  run=("$host" extract -o "$work/big.out" "$work/big.mbox" 0)
fi

start=$(date +%s.%N)
"${run[@]}" &
pid=$!
peak=0
while kill -0 "$pid" 2>/dev/null; do
  for p in $(pgrep -f "mboxhost(.exe)? extract -o" || true); do
    hwm=$(awk '/VmHWM/ {print $2}' "/proc/$p/status" 2>/dev/null || true)
    [[ -n $hwm && $hwm -gt $peak ]] && peak=$hwm
  done
  sleep 0.05
done
wait "$pid"
end=$(date +%s.%N)

# The message starts after its separator line and its line end.
if cmp -s <(tail -c +$((${#separator} + 2)) "$work/big.mbox") "$work/big.out"; then
  verdict="byte-exact"
else
  verdict="DIFFERS"
fi
printf 'line %d bytes: copy %s in %.1f s; host peak resident %d KB\n' \
  "$bytes" "$verdict" "$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')" "$peak"
[[ $verdict == byte-exact ]] && (( peak * 1024 < bytes / 10 ))
