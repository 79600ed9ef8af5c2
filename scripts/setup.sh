#!/usr/bin/env bash
# Installs what the builds and tests need on Debian 12 (bookworm), quietly:
# one line per step on the terminal, the package manager's full output in a
# log file that it names (build/logs/setup.log), and the end of that log
# when a step fails.
#
# Nothing is done, and apt-get is not run at all, when every package is
# already installed.  Otherwise it needs root (or sudo) and works without
# questions; the i386 architecture is added, and the package lists updated,
# only when that is needed.
#
#   scripts/setup.sh           install what is missing
#   scripts/setup.sh --check   only report what is missing (exit 1 if any)
#   scripts/setup.sh --native  only what the native build needs
#
# Environment: MBOX_SETUP_LOG names another log file.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

check=0
native_only=0
for arg in "$@"; do
  case "$arg" in
    --check) check=1 ;;
    --native) native_only=1 ;;
    *) echo "setup.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

# The packages, one per line: add yours with a word on what needs it.
native_packages=(
  cmake ninja-build g++     # the native build
  googletest                # GoogleTest sources, built by the project
  python3                   # test data tools, end-to-end and package tests
  pkgconf                   # the pkg-config package test
  zlib1g-dev                # mboxhost reads gzip mailboxes
  dpkg-dev                  # the Debian package: CPack runs dpkg-shlibdeps
  python3-setuptools python3-pytest  # the Python package: pip install ./python, its tests
  python3-pandas            # the Python package's Mailbox.to_pandas (its tests skip without it)
  python3-dask python3-distributed  # mboxfilter.dask, the reader for clusters (its tests skip without them)
)
other_packages=(
  gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix binutils-mingw-w64-i686  # win32 build
  wine wine32:i386          # runs the win32 tests
  clang libclang-rt-14-dev  # sanitize preset
  libbenchmark-dev          # bench preset
  lib32stdc++-12-dev lib32gcc-12-dev libc6-dev-i386 linux-libc-dev:i386  # fuzz32 preset (clang -m32)
  libz-mingw-w64-dev        # zlib for the win32 mboxhost, linked statically
  libgmime-3.0-dev          # bench/run.sh: the GMime peer
)
packages=("${native_packages[@]}")
[ "$native_only" -eq 0 ] && packages+=("${other_packages[@]}")

installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = "installed" ]
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: every package is installed"
  exit 0
fi
if [ "$check" -eq 1 ]; then
  echo "setup: missing: ${missing[*]}"
  exit 1
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "setup: installing ${missing[*]} needs root (or sudo)" >&2
  exit 1
fi

log=${MBOX_SETUP_LOG:-$root/build/logs/setup.log}
mkdir -p "$(dirname "$log")"
: >"$log"
count="${#missing[@]} packages"
[ ${#missing[@]} -eq 1 ] && count="1 package"
echo "setup: installing $count; the package manager's output goes to $log"

# One step: a line saying what it does, its output into the log, and on
# failure the end of the log.
step() {
  local what=$1
  shift
  echo "setup: $what"
  printf '\n==== %s: %s\n' "$what" "$*" >>"$log"
  if ! "$@" >>"$log" 2>&1 </dev/null; then
    echo "setup: failed: $what; the end of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
}

apt_get() {
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q \
    -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "$@"
}

need_update=0
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
  ! dpkg --print-foreign-architectures | grep -qx i386; then
  step "adding the i386 architecture (for wine32)" "${as_root[@]}" dpkg --add-architecture i386
  need_update=1
fi
# Lists that were never fetched (a fresh image) or that do not know a
# missing package (or its i386 variant) must be updated first.
if [ "$need_update" -eq 0 ]; then
  for p in "${missing[@]}"; do
    if ! apt-cache show "$p" >/dev/null 2>&1; then
      need_update=1
      break
    fi
  done
fi
if [ "$need_update" -eq 1 ]; then
  step "updating the package lists" apt_get update
fi

step "installing ${missing[*]}" apt_get install --no-install-recommends "${missing[@]}"

still=()
for p in "${packages[@]}"; do
  installed "$p" || still+=("$p")
done
if [ ${#still[@]} -ne 0 ]; then
  echo "setup: still missing after installing: ${still[*]} (see $log)" >&2
  exit 1
fi
echo "setup: done"
