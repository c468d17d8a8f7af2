#!/bin/sh
# Builds the Debian packages libzolt0, libzolt-dev, zolt and python3-zolt
# from debian/ into OUT, with SHA256SUMS of the .deb files beside them.
#
#   packaging/debian/build-debs.sh OUT [WORK]
#
# The source tree as git sees it (tracked files as they are in the working
# tree, and new files it does not ignore; not OUT or WORK) is copied to
# WORK/zolt-VERSION and built there with dpkg-buildpackage, which writes its
# results beside that copy rather than beside the source tree. WORK defaults
# to OUT/work and its log is WORK/build.log; ZOLT_JOBS (4) is the number of
# parallel jobs. Time stamps are the changelog's date, so the same source
# gives the same bytes. Nothing is downloaded: the Build-Depends of
# debian/control must be installed.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 OUT [WORK]" >&2; exit 2; }
mkdir -p "$1"
out=$(cd "$1" && pwd)
mkdir -p "${2:-$out/work}"
work=$(cd "${2:-$out/work}" && pwd)
umask 022
# WORK is emptied first: never the source tree or a folder around it.
case $source/ in
  "$work"/*) echo "WORK ($work) holds the source tree: give a folder of its own" >&2; exit 2 ;;
esac

if ! git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "$source is not a git checkout: run dpkg-buildpackage -us -uc -b in it" >&2
  exit 1
fi
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -SVersion)
tree=$work/zolt-${version%-*}
# OUT and WORK may lie inside the source tree; they are not copied.
inside() { case $1/ in "$source"/*) printf '%s' "${1#"$source"/}" ;; esac; }
skip_out=$(inside "$out")
skip_work=$(inside "$work")
rm -rf "$work"
mkdir -p "$tree"
list=$work/files.list
git -C "$source" ls-files -z --cached --others --exclude-standard >"$list"
# Files deleted in the working tree but not yet in git's index are left out.
# shellcheck disable=SC2016 # the inner shell expands its own variables
(cd "$source" && xargs -0 sh -c '
  out=$1 work=$2
  shift 2
  for f; do
    case $f in "$out"/* | "$work"/*) continue ;; esac
    if [ -e "$f" ] || [ -L "$f" ]; then printf "%s\0" "$f"; fi
  done' sh "${skip_out:-/}" "${skip_work:-/}" <"$list") \
  | tar -C "$source" --null -T - -cf - | tar -C "$tree" -xf -

SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$tree/debian/changelog" -STimestamp)
# The packages go out without the -dbgsym ones beside them.
DEB_BUILD_OPTIONS="noautodbgsym ${DEB_BUILD_OPTIONS:-}"
export SOURCE_DATE_EPOCH DEB_BUILD_OPTIONS
# A make that runs this script (the target debs) keeps its jobs to itself.
unset MAKEFLAGS MFLAGS MAKELEVEL
if ! (cd "$tree" && dpkg-buildpackage -us -uc -b -J"${ZOLT_JOBS:-4}") >"$work/build.log" 2>&1; then
  # debhelper follows a failed configure with CMake's cache and logs: the
  # first errors say more than the log's end.
  grep -n -m 5 -A 8 -E 'CMake Error|error:' "$work/build.log" >&2 || tail -n 40 "$work/build.log" >&2
  echo "dpkg-buildpackage failed; its whole log is $work/build.log" >&2
  exit 1
fi

rm -f "$out"/*.deb "$out/SHA256SUMS"
mv "$work"/*.deb "$out/"
(cd "$out" && sha256sum ./*.deb | sed 's|  \./|  |' >SHA256SUMS)
ls "$out"/*.deb
