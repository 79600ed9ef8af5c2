#!/bin/sh
# 'mboxhost list -j N' against '-j 1' on a page-cached generated mailbox,
# beside the machine's memory bandwidth measured in the same run; the
# listings must be identical.
#   bench/parallel_list.sh [SIZE (default 3G)] [THREADS (default 8)]
# Needs the release build (cmake --preset release && cmake --build --preset
# release).  The mailbox is written to $TMPDIR (or /tmp) and removed.
set -eu
size=${1:-3G}
threads=${2:-8}
here=$(cd "$(dirname "$0")/.." && pwd)
exe=$here/build/release/bin/mboxhost
work=$(mktemp -d "${TMPDIR:-/tmp}/parallel_list.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$here/bench/gen_mailbox.py" --size "$size" --seed 11 "$work/box.mbox"
cc -O2 -pthread -o "$work/membw" "$here/bench/membw.c"
cat "$work/box.mbox" > /dev/null  # into the page cache
bytes=$(wc -c < "$work/box.mbox")
best() {  # best of three runs, in seconds
    b=
    for i in 1 2 3; do
        s=$(date +%s.%N)
        "$exe" list --json -j "$1" "$work/box.mbox" > "$work/out$1.json"
        e=$(date +%s.%N)
        b=$(echo "$e $s $b" | awk '{t = $1 - $2; if ($3 == "" || t < $3) print t; else print $3}')
    done
    echo "$b"
}
t1=$(best 1)
tn=$(best "$threads")
cmp "$work/out1.json" "$work/out$threads.json"
echo "mailbox: $bytes bytes, $(wc -l < "$work/out1.json") messages; listings identical"
echo "$t1 $tn $bytes $threads" | awk '{printf "-j 1: %.3f s, %.2f GB/s\n-j %d: %.3f s, %.2f GB/s (%.1fx)\n", $1, $3 / $1 / 1e9, $4, $2, $3 / $2 / 1e9, $1 / $2}'
"$work/membw" "$work/box.mbox" "$threads"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
