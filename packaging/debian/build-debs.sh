#!/bin/sh
# Builds the Debian packages libzolt0, libzolt-dev, zolt and python3-zolt
# into OUT, with SHA256SUMS of the .deb files beside them.
#
#   packaging/debian/build-debs.sh OUT [WORK]
#
# It does what debhelper would for a CMake project, with dpkg's own tools:
# a Release build installed into /usr under WORK/debian/tmp, split by the
# PACKAGE.install lists of this folder (every installed file must land in a
# package or be named in not-installed), then per package: the copyright
# file, the gzipped changelogs and man page, stripped binaries, Debian's
# file modes, shlibs/symbols and the ldconfig trigger for the library,
# Depends from dpkg-shlibdeps, the control file from dpkg-gencontrol, md5sums,
# and every time stamp set to the changelog's date, so that the same source
# gives the same packages. WORK defaults to OUT/work; ZOLT_JOBS (4) is the
# number of parallel compile jobs.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 OUT [WORK]" >&2; exit 2; }
mkdir -p "$1"
out=$(cd "$1" && pwd)
work=${2:-$out/work}
umask 022

version=$(dpkg-parsechangelog -l "$here/changelog" -SVersion)
upstream=${version%-*}
project=$(sed -n 's/^project(zolt VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
if [ "$upstream" != "$project" ]; then
  echo "packaging/debian/changelog is for $upstream, the project is $project: add a changelog entry" >&2
  exit 1
fi
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$here/changelog" -STimestamp)
export SOURCE_DATE_EPOCH
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
packages="libzolt0 libzolt-dev zolt python3-zolt"

rm -rf "$work"
mkdir -p "$work/debian"
cp "$here/control" "$here/changelog" "$work/debian/"
cd "$work"

# The build: GNUInstallDirs gives lib/<multiarch> under /usr, and zolt.pc
# names /usr.
cmake -S "$source" -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DZOLT_PKGCONFIG_RELOCATABLE=OFF -DZOLT_BUILD_TESTS=OFF -DZOLT_BUILD_BENCHMARKS=OFF >build.log
cmake --build build -j "${ZOLT_JOBS:-4}" >>build.log
DESTDIR="$work/debian/tmp" cmake --install build >>build.log
DESTDIR="$work/debian/tmp" cmake --install build --component python >>build.log

# Split the installation.
for package in $packages; do
  mkdir -p "debian/$package"
  grep -v '^#' "$here/$package.install" | while read -r pattern; do
    [ -n "$pattern" ] || continue
    found=
    for path in debian/tmp/$pattern; do
      [ -e "$path" ] || [ -L "$path" ] || continue
      found=yes
      target="debian/$package/${path#debian/tmp/}"
      mkdir -p "$(dirname "$target")"
      mv "$path" "$target"
    done
    # Only the man page may be missing: lintian's no-manual-page says so.
    if [ -z "$found" ] && [ "${pattern#usr/share/man/}" = "$pattern" ]; then
      echo "$package.install: nothing installed matches $pattern" >&2
      exit 1
    fi
  done
done
grep -v '^#' "$here/not-installed" | while read -r path; do
  [ -n "$path" ] && rm -f "debian/tmp/$path"
done
left=$(find debian/tmp ! -type d | sort)
if [ -n "$left" ]; then
  echo "installed but in no package (add it to a PACKAGE.install or to not-installed):" >&2
  echo "$left" >&2
  exit 1
fi

for package in $packages; do
  root="debian/$package"
  doc="$root/usr/share/doc/$package"
  mkdir -p "$doc" "$root/DEBIAN"
  cp "$here/copyright" "$doc/copyright"
  if [ -n "$(find "$root" -name sp500-2000.csv)" ]; then
    printf '\n' >>"$doc/copyright"
    cat "$here/copyright-sample" >>"$doc/copyright"
  fi
  gzip -9n <"$here/changelog" >"$doc/changelog.Debian.gz"
  gzip -9n <"$source/CHANGELOG.md" >"$doc/changelog.gz"
  [ ! -d "$root/usr/share/man" ] || find "$root/usr/share/man" -type f ! -name '*.gz' -exec gzip -9n {} +
  if [ -f "$here/$package.lintian-overrides" ]; then
    mkdir -p "$root/usr/share/lintian/overrides"
    cp "$here/$package.lintian-overrides" "$root/usr/share/lintian/overrides/$package"
  fi

  # Strip as dh_strip does; shared libraries are not executable.
  find "$root" -type f | while read -r file; do
    type=$(readelf -h "$file" 2>/dev/null | sed -n 's/^ *Type: *//p')
    case $type in
      DYN*Shared*)
        strip --remove-section=.comment --remove-section=.note --strip-unneeded "$file"
        chmod 0644 "$file" ;;
      DYN* | EXEC*) strip --remove-section=.comment --remove-section=.note "$file" ;;
    esac
  done
  find "$root" -type d -exec chmod 0755 {} +
  find "$root" -type f ! -path "$root/usr/bin/*" ! -path "$root/DEBIAN/*" -exec chmod 0644 {} +
  [ ! -d "$root/usr/bin" ] || chmod 0755 "$root"/usr/bin/*
done

# The library's control files: how other packages depend on it, and the
# trigger that has ldconfig update its cache.
lib=debian/libzolt0
cp "$here/libzolt0.shlibs" "$lib/DEBIAN/shlibs"
cp "$here/libzolt0.triggers" "$lib/DEBIAN/triggers"
cp "$here/libzolt0.symbols" debian/libzolt0.symbols
# -c4: fail if the library exports anything the symbols file does not list,
# or lacks anything it does.
dpkg-gensymbols -c4 -plibzolt0 -P"$lib" -v"$version" >/dev/null
chmod 0644 "$lib/DEBIAN/shlibs" "$lib/DEBIAN/triggers" "$lib/DEBIAN/symbols"

rm -f debian/files
for package in $packages; do
  root="debian/$package"
  : >"debian/$package.substvars"
  elves=$(find "$root" -type f -exec sh -c 'readelf -h "$1" >/dev/null 2>&1' sh {} \; -print)
  if [ -n "$elves" ]; then
    # The libraries our binaries were linked to name the versions they need.
    # shellcheck disable=SC2086
    dpkg-shlibdeps -T"debian/$package.substvars" $elves
  fi
  dpkg-gencontrol -p"$package" -T"debian/$package.substvars" -P"$root" -Vmisc:Depends=
  (cd "$root" && find . -type f ! -path './DEBIAN/*' | sed 's|^\./||' | LC_ALL=C sort | xargs -r md5sum) \
    >"$root/DEBIAN/md5sums"
  chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
  find "$root" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
done

rm -f "$out"/*.deb "$out/SHA256SUMS"
for package in $packages; do
  if [ "$package" = python3-zolt ]; then package_arch=all; else package_arch=$arch; fi
  dpkg-deb --root-owner-group -Zxz --build "debian/$package" "$out/${package}_${version}_${package_arch}.deb" >/dev/null
done
(cd "$out" && sha256sum ./*.deb | sed 's|  \./|  |' >SHA256SUMS)
ls "$out"/*.deb
