#!/usr/bin/env bash
# Runs the reference host from the native build, building it first when
# needed (and installing what the native build needs with scripts/setup.sh).
#
#   scripts/mboxhost.sh list samples/sample.mbox
#   scripts/mboxhost.sh extract samples/sample.mbox 2
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
log="${TMPDIR:-/tmp}/mboxhost-build.$$.log"
build="$root/build/native"
# One line on standard error when there is work to do, so that a first run
# (packages, then a whole build: minutes) does not look like a hang; an
# up-to-date build says nothing.
if [ ! -x "$build/bin/mboxhost" ] || [ ! -f "$build/build.ninja" ]; then
  echo "mboxhost.sh: first run: installing what the build needs (scripts/setup.sh) and building mboxhost into build/native (log: $log)" >&2
elif command -v ninja >/dev/null 2>&1 && ninja -C "$build" -n mboxhost mboxfilter hostutil 2>/dev/null | grep -q '^\['; then
  echo "mboxhost.sh: sources changed: rebuilding mboxhost in build/native (log: $log)" >&2
fi
{
  "$root/scripts/setup.sh" --native
  (cd "$root" && cmake --preset native && cmake --build --preset native --target mboxhost mboxfilter hostutil)
} >"$log" 2>&1 || {
  echo "mboxhost.sh: building the reference host failed; see $log" >&2
  exit 1
}
rm -f "$log"
exec "$root/build/native/bin/mboxhost" "$@"
