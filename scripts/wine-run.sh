#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own 32-bit Wine prefix,
# quietly and without the .NET (mono) and HTML (gecko) add-on prompts.  It is
# the win32 build's CMAKE_CROSSCOMPILING_EMULATOR, so ctest runs every test
# program through it, several at once.
#
#   wine-run.sh PROGRAM.exe [ARGS...]   run a program (exit code is its own)
#   wine-run.sh --init                  only make sure the prefix is ready
#
# The prefix is created once, under a lock, before any program runs in it:
# parallel callers on a fresh machine wait for the first one to finish the
# set-up instead of racing wineboot.  A prefix whose set-up was interrupted
# (no marker) or that an older Wine made is set up again.
#
# Environment: MBOX_WINEPREFIX (default ~/.cache/mboxfilter-wine) chooses
# the prefix; WINEDEBUG and WINEDLLOVERRIDES are kept when already set.
set -euo pipefail

export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win32
export WINEPREFIX=${MBOX_WINEPREFIX:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/mboxfilter-wine}
# Test programs are console programs: never try to reach a display.
unset DISPLAY WAYLAND_DISPLAY

command -v wine >/dev/null 2>&1 || {
  echo "wine-run.sh: wine is not installed (scripts/setup.sh installs it)" >&2
  exit 127
}

marker="$WINEPREFIX/.mboxfilter-ready"
want="$(wine --version 2>/dev/null || echo unknown)"

prefix_ready() { [ -f "$marker" ] && [ "$(cat "$marker" 2>/dev/null)" = "$want" ]; }

if ! prefix_ready; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  # One caller sets the prefix up; the others wait on the lock, then see
  # the marker and go on.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if ! prefix_ready; then
    if [ -d "$WINEPREFIX" ] && [ ! -f "$marker" ]; then
      rm -rf "$WINEPREFIX"  # half made: start again
    fi
    wineboot --init </dev/null >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "wine-run.sh: could not create the Wine prefix $WINEPREFIX" >&2
      exit 1
    fi
    printf '%s\n' "$want" >"$marker"
  fi
  flock -u 9
  exec 9>&-
fi

if [ "${1:-}" = "--init" ]; then
  # Wine starts a server for a program that ends with it, so a program run
  # alone pays about a second to start the next one (a test that runs the
  # host hundreds of times in a row, say).  One server that outlives its last
  # program by a minute serves the whole test run; it daemonizes itself, and
  # when one is already running this does nothing.
  #
  # The first program of a server also starts Wine's own background
  # programs (services.exe, winedevice.exe, plugplay.exe, svchost.exe,
  # rpcss.exe), which inherit its descriptors and live as long as the
  # server: started by a test, they would hold that test's output pipe, and
  # ctest would wait for them until the server ends, about a minute after
  # the last program, long after the test itself.  So a program of our own
  # starts them here, with every descriptor on /dev/null; the tests' programs
  # then find them running.  "-p60" keeps all of them until a minute after
  # the last test, and then they end by themselves.
  wineserver -p60 </dev/null >/dev/null 2>&1 || true
  wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
  exit 0
fi

# No test program reads its standard input; give it one that exists even
# when the caller has none (CI runs without standard input).  Copying
# descriptor 0 fails when it is closed ('true <&0' would not: a copy onto
# itself is no copy).
if { exec 3<&0; } 2>/dev/null; then exec 3<&-; else exec </dev/null; fi
exec wine "$@"
