#!/usr/bin/env bash
# The side-by-side benchmark: builds the optimised native filter and the
# 32-bit DLL with the lean scan host and the reference host, the peers (the
# floor: 64 KB reads with an SSE2 count of the line ends over every byte;
# the reads alone; a memchr call per line; GMime), generates a 300 MB mixed,
# a 100 MB small-message, a 200 MB second-generator, a 30 MB tiny-message
# and a 50 MB one-message mailbox into a temporary folder, runs everything
# in alternating rounds, timed alike by the wall time of its process, and
# writes the table of medians into bench/README.md.
#
#   bench/run.sh [--rounds N] [--mixed-mb N] [--small-mb N] [--second-mb N] [--tiny-mb N]
#                [--single-mb N] [--no-win32]      (a size of 0 leaves that mailbox out)
#   bench/run.sh --many [--rounds N] [--no-win32]   time per message, 0.5 to 2 million messages
#
# Needs libgmime-3.0-dev and pkg-config (scripts/setup.sh installs them).
# MBOX_BENCH_JOBS sets the build parallelism (default 6).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="${MBOX_BENCH_JOBS:-6}"

win32=1
args=()
for a in "$@"; do
  if [ "$a" = "--no-win32" ]; then win32=0; else args+=("$a"); fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/mboxfilter-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

cmake --preset bench >/dev/null
cmake --build --preset bench -j"$jobs" --target mbox_scanhost mboxhost
if [ "$win32" -eq 1 ]; then
  cmake --preset win32 >/dev/null
  cmake --build --preset win32 -j"$jobs" --target mbox_scanhost mboxhost
  scripts/wine-run.sh --init
fi

peers="$work/peers"
mkdir -p "$peers"
cc -O2 -o "$peers/gmime_list" bench/peers/gmime_list.c $(pkg-config --cflags --libs gmime-3.0)
cc -O2 -o "$peers/memchr_lines" bench/peers/memchr_lines.c
cc -O2 -msse2 -o "$peers/sse2_lines" bench/peers/sse2_lines.c
cc -O2 -o "$peers/read_blocks" bench/peers/read_blocks.c

win_args=()
[ "$win32" -eq 1 ] && win_args=(--win32 "$root/build/win32")
python3 bench/run.py --build "$root/build/bench" "${win_args[@]}" --peers "$peers" --work "$work" "${args[@]}"
