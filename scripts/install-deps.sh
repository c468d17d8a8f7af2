#!/usr/bin/env bash
# Installs the Debian packages that building zolt needs, or, when not run as
# root, prints the line that would. The base set builds the library and the
# command; scripts/test.sh names what the tests need besides.
#
#   scripts/install-deps.sh [PACKAGE...]   the base set, plus any named
set -euo pipefail

packages=(
  cmake make g++ binutils libcli11-dev libfast-float-dev
  "$@"
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "zolt needs these Debian packages; install them with:" >&2
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
    echo "  sudo dpkg --add-architecture i386 && sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  else
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  fi
  exit 1
fi
echo "installing: ${missing[*]}"
# Packages for 32-bit x86 (wine32:i386) need that architecture enabled first.
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
