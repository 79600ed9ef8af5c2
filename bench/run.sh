#!/usr/bin/env bash
# The side-by-side benchmark: builds the optimised native filter and the
# 32-bit DLL with the lean scan host, the GMime and memchr peers, generates
# a 300 MB mixed, a 100 MB small-message and a 50 MB one-message mailbox
# into a temporary folder,
# runs everything in alternating rounds and writes the table of medians
# into bench/README.md.
#
#   bench/run.sh [--rounds N] [--mixed-mb N] [--small-mb N] [--single-mb N] [--no-win32]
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
cmake --build --preset bench -j"$jobs" --target mbox_scanhost
if [ "$win32" -eq 1 ]; then
  cmake --preset win32 >/dev/null
  cmake --build --preset win32 -j"$jobs" --target mbox_scanhost
  scripts/wine-run.sh --init
fi

peers="$work/peers"
mkdir -p "$peers"
cc -O2 -o "$peers/gmime_list" bench/peers/gmime_list.c $(pkg-config --cflags --libs gmime-3.0)
cc -O2 -o "$peers/memchr_lines" bench/peers/memchr_lines.c

win_args=()
[ "$win32" -eq 1 ] && win_args=(--win32 "$root/build/win32")
python3 bench/run.py --build "$root/build/bench" "${win_args[@]}" --peers "$peers" --work "$work" "${args[@]}"
