#!/usr/bin/env bash
# Makes the release archives with CPack, each from its build's install tree:
#   build/dist/mboxfilter-<version>-win32.zip          (win32 preset)
#   build/dist/mboxfilter-<version>-linux-x86_64.tar.gz (release preset)
#   build/dist/mboxfilter_<version>_amd64.deb           (release preset; needs dpkg-dev)
# The file lists are those that tests/package/package_test.py checks.
# Build logs go to build/logs/release-*.log.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
dist="$root/build/dist"
logs="$root/build/logs"
mkdir -p "$dist" "$logs"

for preset in win32 release; do
  log="$logs/release-$preset.log"
  echo "release: $preset"
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset" &&
    cpack --config "build/$preset/CPackConfig.cmake" -B "$dist"; } >"$log" 2>&1 </dev/null; then
    echo "release: $preset failed; the end of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
done
rm -rf "$dist/_CPack_Packages"
ls -1 "$dist"/mboxfilter-* "$dist"/mboxfilter_*.deb
