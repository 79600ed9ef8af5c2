#!/usr/bin/env bash
# Installs what the builds and tests need on Debian 12 (bookworm):
#   native build      cmake, ninja-build, g++, googletest (sources, built by
#                     the project), python3 (test data tools)
#   win32 build       the mingw-w64 i686 compilers with posix threads and
#                     their binutils; wine and wine32 (i386) to run the tests
#   sanitize preset   clang with its sanitizer runtimes (libclang-rt-14-dev)
#   bench preset      libbenchmark-dev
# Nothing is done, and apt-get is not run at all, when every package is
# already installed.  Otherwise it needs root (or sudo) and works without
# questions; the i386 architecture is added, and the package lists updated,
# only when that is needed.
#
#   scripts/setup.sh           install what is missing
#   scripts/setup.sh --check   only report what is missing (exit 1 if any)
#   scripts/setup.sh --native  only what the native build needs
set -euo pipefail

check=0
native_only=0
for arg in "$@"; do
  case "$arg" in
    --check) check=1 ;;
    --native) native_only=1 ;;
    *) echo "setup.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

packages=(cmake ninja-build g++ python3 googletest)
if [ "$native_only" -eq 0 ]; then
  packages+=(
    gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix binutils-mingw-w64-i686
    wine wine32:i386
    clang libclang-rt-14-dev
    libbenchmark-dev
    libgmime-3.0-dev
  )
fi

installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = "installed" ]
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup.sh: every package is installed"
  exit 0
fi
echo "setup.sh: missing: ${missing[*]}"
[ "$check" -eq 1 ] && exit 1

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "setup.sh: installing needs root" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt_get() {
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q \
    -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "$@" </dev/null
}

need_update=0
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
  ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup.sh: adding the i386 architecture (for wine32)"
  "${as_root[@]}" dpkg --add-architecture i386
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
  apt_get update
fi

apt_get install --no-install-recommends "${missing[@]}"

still=()
for p in "${packages[@]}"; do
  installed "$p" || still+=("$p")
done
if [ ${#still[@]} -ne 0 ]; then
  echo "setup.sh: still missing after installing: ${still[*]}" >&2
  exit 1
fi
echo "setup.sh: installed ${missing[*]}"
