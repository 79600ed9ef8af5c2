#!/usr/bin/env bash
# Runs the reference host from the native build, building it first when
# needed (and installing what the native build needs with scripts/setup.sh).
#
#   scripts/mboxhost.sh list samples/sample.mbox
#   scripts/mboxhost.sh extract samples/sample.mbox 2
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
{
  "$root/scripts/setup.sh" --native
  (cd "$root" && cmake --preset native && cmake --build --preset native --target mboxhost mboxfilter hostutil)
} >"${TMPDIR:-/tmp}/mboxhost-build.$$.log" 2>&1 || {
  echo "mboxhost.sh: building the reference host failed; see ${TMPDIR:-/tmp}/mboxhost-build.$$.log" >&2
  exit 1
}
rm -f "${TMPDIR:-/tmp}/mboxhost-build.$$.log"
exec "$root/build/native/bin/mboxhost" "$@"
