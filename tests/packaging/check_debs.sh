#!/bin/sh
# Checks the Debian packages that packaging/debian/build-debs.sh made in DEBS.
#
#   tests/packaging/check_debs.sh lintian DEBS
#     lintian reports no error and no warning for any of them (overrides in
#     the packages carry their reason), each package that holds a program
#     or library Depends on a libc6 of at least the version its binaries
#     need, and libzolt0 tells how to depend on it (shlibs and symbols
#     files) and has ldconfig update its cache (the trigger);
#   tests/packaging/check_debs.sh reproducible DEBS SOURCE WORK
#     a second build, in another folder of another depth, gives the same
#     bytes: both SHA256SUMS agree.
set -eu
mode=$1
debs=$2

if [ "$mode" = reproducible ]; then
  source=$3
  work=$4
  rm -rf "$work"
  "$source/packaging/debian/build-debs.sh" "$work/again/elsewhere/debs" "$work/again/build" >/dev/null
  if ! diff "$debs/SHA256SUMS" "$work/again/elsewhere/debs/SHA256SUMS" >&2; then
    echo "two builds of the same source gave different packages" >&2
    exit 1
  fi
  cat "$debs/SHA256SUMS"
  exit 0
fi

status=0
for deb in "$debs"/*.deb; do
  name=$(dpkg-deb -f "$deb" Package)
  if dpkg-deb -c "$deb" | grep -v '^l' | grep -Eq '/(lib[^/]*\.so[^/]*|bin/[^/]+)$'; then
    depends=$(dpkg-deb -f "$deb" Depends)
    if ! printf '%s\n' "$depends" | grep -Eq '(^|, )libc6 \(>= [0-9.]+\)'; then
      echo "$name holds binaries but its Depends names no versioned libc6: '$depends'" >&2
      status=1
    fi
  fi
done
control=$(mktemp -d)
trap 'rm -rf "$control"' EXIT
dpkg-deb -e "$debs"/libzolt0_*.deb "$control"
# FILE|LINE: a control file of libzolt0, and a line it must hold.
while IFS='|' read -r file line; do
  if ! grep -qxF -- "$line" "$control/$file" 2>/dev/null; then
    echo "libzolt0's control file $file does not hold the line '$line'" >&2
    status=1
  fi
done <<'LINES'
shlibs|libzolt 0 libzolt0 (>= 0.1.0)
symbols|libzolt.so.0 libzolt0 #MINVER#
symbols| ZOLT@Base 0.1.0
triggers|activate-noawait ldconfig
LINES
# Every tag is shown, overridden ones with their reason; errors and
# warnings fail the test.
report=$(lintian --fail-on none --display-info --show-overrides --tag-display-limit 0 "$debs"/*.deb) || status=1
printf '%s\n' "$report"
if printf '%s\n' "$report" | grep -q '^[EW]: '; then
  status=1
fi
exit $status
